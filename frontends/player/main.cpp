// unchained DEMO.STR: plays a demo on the emulated PC, in real time, with the
// terminal as the DOS console.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/common/terminal_console.h"
#include "host/host.h"
#include "machine/machine.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "Usage: unchained DEMO.STR\n"
        "Plays a demo on an emulated 32-bit DOS PC. The terminal is the DOS console:\n"
        "answer the two prompts with one key each. ULTRASND and GAMMA are read from\n"
        "the environment.\n");
    return 0;
  }
  machine::MachineConfig config;
  for (int i = 1; i < argc; ++i) config.arguments.emplace_back(argv[i]);
  for (char** e = environ; *e != nullptr; ++e) config.environment.emplace_back(*e);
  config.time_source = machine::TimeSource::wall;

  frontends::TerminalConsole console;
  try {
    machine::Machine pc(config, console);
    console.set_key_handler([&pc](uint8_t scan_code, bool release) {
      pc.keyboard().queue_key(machine::KeyboardController::now, scan_code, release);
    });
    int code = pc.run([&pc] {
      host::Host host(pc);
      host.host_main();
    });
    console.set_key_handler(nullptr);
    console.flush();
    return code;
  } catch (const std::invalid_argument& e) {
    console.flush();
    std::fprintf(stderr, "unchained: %s\n", e.what());
    return 1;
  }
}
