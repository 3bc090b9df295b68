// libFuzzer target for ULTRASND and GAMMA: the environment as the machine
// builds it from the input, where the card is placed, the music device
// prompt with its ULTRASND lookup and the GAMMA settings.
//
// Input: byte 0 is the answer to the music prompt ('0' + its low 2 bits),
// then the environment's strings, one per line (NUL bytes left out), e.g.
// "ULTRASND=220,1,1,7,7\nGAMMA=100,100,100".
//
// Checks, beyond the sanitizers: a refused value ends the run with exit
// code 1, its report and a message beginning "ERROR: ".
#include <optional>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "machine/board/machine.h"
#include "machine/board/sound_settings.h"

namespace {

constexpr size_t max_input = 2048;
constexpr const char* target = "fuzz_environment";

std::vector<std::string> environment_of(const uint8_t* data, size_t size) {
  std::vector<std::string> environment(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      environment.emplace_back();
    } else if (data[i] != 0) {
      environment.back().push_back(static_cast<char>(data[i]));
    }
  }
  return environment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > max_input) return 0;
  machine::BufferConsole console(std::string(1, static_cast<char>('0' + (data[0] & 3))));
  machine::MachineConfig config;
  config.environment = environment_of(data + 1, size - 1);
  config.extended_memory_kb = 512;
  config.sound_card = machine::place_sound_card({}, config.environment).config;
  std::optional<machine::Machine> pc;
  try {
    pc.emplace(config, console);
  } catch (const std::invalid_argument&) {
    return 0;  // an environment larger than DOS gives it room for
  }
  host::Host h(*pc);
  bool configured = false;
  int code = pc->run([&] {
    // Each module variable its own word of a scratch block.
    constexpr uint32_t words = host::MusicModule::slots + host::RenderModule::slots;
    uint32_t block = *pc->allocate_high(words * 4);
    for (size_t i = 0; i < host::MusicModule::slots; ++i) {
      h.music.music_exports[i] = block + static_cast<uint32_t>(4 * i);
    }
    for (size_t i = 0; i < host::RenderModule::slots; ++i) {
      h.render.render_exports[i] = block + static_cast<uint32_t>(4 * (host::MusicModule::slots + i));
    }
    h.config.music_device_select();
    h.config.gamma_settings();
    configured = true;
    pc->exit_to_dos(-1);
  });
  if (configured) {
    fuzz_support::check(code == -1, target, "the settings ended the run");
  } else {
    fuzz_support::check(code == 1, target, "a refused setting ended with exit code 0");
    fuzz_support::check(fuzz_support::has_report(console.output()), target,
                        "a refused setting without the report");
    fuzz_support::check(console.output().find("\r\n\r\nERROR: ") != std::string::npos, target,
                        "a refused setting without an error message");
  }
  return 0;
}
