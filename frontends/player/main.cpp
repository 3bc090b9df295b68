// unchained DEMO.STR: plays a demo on the emulated PC, in real time, with the
// terminal as the DOS console and a window for the picture.
//
// The machine runs on a thread of its own; the main thread runs the window
// (SDL wants its events there). They meet at two thread-safe edges: the
// picture slot (pictures out, at each vertical refresh) and the keyboard
// controller's key queue (keys in).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/diagnostics.h"
#include "frontends/common/terminal_console.h"
#include "frontends/player/picture_slot.h"
#include "frontends/player/window.h"
#include "host/host.h"
#include "machine/board/machine.h"

extern char** environ;

namespace {
// The wall clock's present moment in local time, as a PC's CMOS clock keeps it.
std::chrono::sys_seconds local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  using namespace std::chrono;
  sys_days day = year(local.tm_year + 1900) / month(static_cast<unsigned>(local.tm_mon + 1)) /
                 std::chrono::day(static_cast<unsigned>(local.tm_mday));
  return sys_seconds(day) + hours(local.tm_hour) + minutes(local.tm_min) +
         seconds(std::min(local.tm_sec, 59));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "Usage: unchained [--cpu native|emulated] DEMO.STR\n"
        "Plays a demo on an emulated 32-bit DOS PC. The terminal is the DOS console:\n"
        "answer the two prompts with one key each. ULTRASND and GAMMA are read from\n"
        "the environment.\n"
        "\n"
        "--cpu native (the default) runs the demo's code on this computer's own\n"
        "processor, in a locked-down process (x86-64 Linux); where that cannot be,\n"
        "the player says so once and emulates the processor, as --cpu emulated does.\n"
        "\n"
        "A window shows the picture while a graphics mode is set, at 4:3 and scaled\n"
        "to the window. Keys in the window: ESC ends the show (so does closing the\n"
        "window), Scroll Lock pauses it, F11 or Alt-Enter toggles full screen.\n");
    return 0;
  }
  machine::MachineConfig config;
  config.cpu = machine::CpuKind::native;
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--cpu", 5) == 0) {
    // --cpu KIND or --cpu=KIND; what follows goes to the program.
    std::string option = argv[1];
    std::string kind;
    if (option == "--cpu" && argc > 2) {
      kind = argv[2];
      first = 3;
    } else if (option.rfind("--cpu=", 0) == 0) {
      kind = option.substr(6);
      first = 2;
    }
    if (kind == "native") {
      config.cpu = machine::CpuKind::native;
    } else if (kind == "emulated") {
      config.cpu = machine::CpuKind::emulated;
    } else {
      std::fprintf(stderr, "unchained: --cpu takes native or emulated\n");
      return 2;
    }
  }
  for (int i = first; i < argc; ++i) config.arguments.emplace_back(argv[i]);
  for (char** e = environ; *e != nullptr; ++e) config.environment.emplace_back(*e);
  config.time_source = machine::TimeSource::wall;
  config.rtc_start = local_time_now();  // the PC's clock shows this machine's local time

  frontends::TerminalConsole console;
  std::unique_ptr<machine::Machine> pc;
  try {
    pc = std::make_unique<machine::Machine>(config, console);
  } catch (const std::invalid_argument& e) {
    console.flush();
    std::fprintf(stderr, "unchained: %s\n", e.what());
    return 1;
  }
  if (!pc->cpu_fallback().empty()) {
    std::fprintf(stderr, "unchained: the processor is emulated (native: %s)\n",
                 pc->cpu_fallback().c_str());
  }
  frontends::send_diagnostics_to_stderr(*pc, "unchained");
  // In real time, module code runs at full speed and stops for the
  // interrupt controller every half millisecond (the timer ticks every 1.85).
  pc->cpu().set_slicing({machine::SliceMode::timed, 0, 500});
  auto queue_key = [&pc](uint8_t scan_code, bool release) {
    pc->keyboard().queue_key(machine::KeyboardController::now, scan_code, release);
    pc->cpu().request_window();
  };
  console.set_key_handler(queue_key);

  player::Window window;
  if (!window.available()) {
    std::fprintf(stderr, "unchained: no display (%s): the picture is not shown\n",
                 window.error().c_str());
  }
  player::PictureSlot slot;
  if (window.available()) {
    pc->set_refresh_listener([&pc, &slot, picture = machine::Picture{}](uint64_t) mutable {
      pc->vga().picture(picture);
      slot.put(picture);
    });
  }

  std::exception_ptr failure;
  std::thread machine_thread([&] {
    int code = 1;
    try {
      code = pc->run([&pc] {
        host::Host host(*pc);
        host.host_main();
      });
    } catch (...) {
      failure = std::current_exception();
    }
    slot.finish(code);
  });
  if (window.available()) window.run(slot, queue_key);
  machine_thread.join();
  console.set_key_handler(nullptr);
  console.flush();
  if (failure) std::rethrow_exception(failure);
  return slot.exit_code();
}
