// The sound card's options, the same in the player and the recorder:
//   --sound-card none|gf1|interwave   --sound-card-port HEX
//   --sound-card-irq N                --sound-card-dma N
//   --sound-card-memory KB            --sound-filter on|off
#pragma once

#include <string>
#include <vector>

#include "machine/board/sound_settings.h"

namespace frontends {

// If words[i] is one of the options above: reads it (and its value, moving
// i to it) into `options`, and returns true; `error` says what was wrong
// with it when not empty. Other words: false, nothing read.
bool parse_sound_option(const std::vector<std::string>& words, size_t& i,
                        machine::SoundCardOptions& options, std::string& error);

// The options' lines for --help.
extern const char* const sound_options_help;

}  // namespace frontends
