// The recorder's command line:
//   unchained-record [OPTIONS] [--] DEMO ARGS...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/board/sound_settings.h"

namespace recorder {

// Scan-code bytes (set 1) that the keyboard sends at one virtual time, in
// order: one item of --keys, or the release that follows a press 50 ms later.
struct KeyBytes {
  uint64_t t_ns = 0;
  std::vector<uint8_t> bytes;
};

// A press (its last byte below 80h) is released this much later.
constexpr uint64_t key_release_after_ns = 50'000'000;

struct CalendarTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct Options {
  std::vector<std::string> arguments;  // DEMO ARGS...: the command tail
  std::vector<KeyBytes> keys;  // in time order
  std::optional<std::string> trace_file;
  std::optional<std::string> frames_dir;  // PNG pictures go here
  std::vector<uint64_t> frame_times_ns;   // ascending; empty: a picture at every refresh
  std::optional<CalendarTime> rtc;
  std::vector<std::pair<uint8_t, uint8_t>> cmos;  // register, raw value
  uint32_t system_type = 0;
  std::optional<std::string> wav_file;  // the sound goes here
  std::optional<std::string> wav_voices_prefix;  // each voice to PREFIX00.wav ... PREFIX31.wav
  machine::SoundCardOptions sound;
  std::optional<uint64_t> time_limit_ns;  // the run ends with exit code 1 at this virtual time
  bool help = false;
};

// The options, or an error message for the user.
struct Parsed {
  Options options;
  std::string error;  // empty when the command line is good
};

Parsed parse_options(const std::vector<std::string>& words);

extern const char* const usage;

}  // namespace recorder
