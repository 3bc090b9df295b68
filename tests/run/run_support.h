// Whole runs of the program on the test demos, in virtual time.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tests/modules/test_demos.h"
#include "tests/modules/test_modules.h"
#include "tests/support/test_pc.h"

namespace run_support {

struct Run {
  int exit_code = 0;
  std::string output;
  test_modules::ProbeState probe{};
  test_modules::MusicCounters music{};
  uint32_t tick_count = 0;
  uint32_t frames = 0;
};

inline Run run_demo(const char* demo, const std::string& answers,
                    std::vector<std::string> environment = {}) {
  machine::MachineConfig config;
  config.arguments = {demo};
  config.environment = std::move(environment);
  testing_support::TestPc t(config, answers);
  Run run;
  run.exit_code = t.run_program();
  run.output = t.output();
  host::Host& h = *t.host;
  if (h.render.render_exports[0] != 0) {
    t.pc.read_block(h.render.render_exports[0],
                    std::span(reinterpret_cast<uint8_t*>(&run.probe), sizeof run.probe));
  }
  if (h.music.music_exports[1] != 0) {
    t.pc.read_block(h.music.music_exports[1],
                    std::span(reinterpret_cast<uint8_t*>(&run.music), sizeof run.music));
  }
  run.frames = h.frames_drawn;
  return run;
}

constexpr const char* music_prompt =
    "SELECT MUSIC DEVICE:\r\n 0 : No Sound\r\n 1 : Gravis UltraSound or compatible card\r\n"
    " 2 : UltraSound PNP with AMD Interwave chip\r\n > ";
constexpr const char* video_prompt =
    "SELECT VIDEO DEVICE:\r\n 0 : No Video\r\n 1 : 320x240 standard VGA, 64 grayscales\r\n"
    " 2 : 320x240 standard VGA, 3-3-2 solid color\r\n"
    " 3 : 320x480 standard VGA, 4-4-3 dithered color\r\n > ";

}  // namespace run_support
