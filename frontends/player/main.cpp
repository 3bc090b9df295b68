// unchained [OPTIONS] DEMO.STR: plays a demo on the emulated PC, in real
// time, with the terminal as the DOS console, a window for the picture and
// the sound card on the audio device.
//
// The machine runs on a thread of its own; the main thread runs the window
// (SDL wants its events there). They meet at three thread-safe edges: the
// picture slot (pictures out, at each vertical refresh), the audio ring
// (sound out, as machine time passes) and the keyboard controller's key
// queue (keys in).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/diagnostics.h"
#include "frontends/common/sound_options.h"
#include "frontends/common/terminal_console.h"
#include "frontends/player/audio.h"
#include "frontends/player/picture_slot.h"
#include "frontends/player/signals.h"
#include "frontends/player/window.h"
#include "host/host.h"
#include "machine/board/machine.h"

extern char** environ;

namespace {
constexpr uint8_t esc_scan_code = 0x01;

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
  std::vector<std::string> words(argv + 1, argv + argc);
  machine::SoundCardOptions sound;
  machine::CpuKind cpu = machine::CpuKind::native;
  bool verbose = false;
  size_t i = 0;
  for (; i < words.size() && (words[i].rfind("--", 0) == 0 || words[i] == "-h"); ++i) {
    std::string error;
    if (words[i] == "--") {
      ++i;
      break;
    }
    if (words[i] == "--help" || words[i] == "-h") {
      std::printf(
          "Usage: unchained [OPTIONS] [--] DEMO.STR [ARGS...]\n"
          "Plays a demo on an emulated 32-bit DOS PC. The terminal is the DOS console:\n"
          "answer the two prompts with one key each. ULTRASND and GAMMA are read from\n"
          "the environment.\n"
          "\n"
          "A window shows the picture while a graphics mode is set, at 4:3 and scaled\n"
          "to the window. Keys in the window: ESC ends the show (so does closing the\n"
          "window), Scroll Lock pauses it, F11 or Alt-Enter toggles full screen. The\n"
          "sound card plays on the default audio device.\n"
          "\n"
          "Options:\n"
          "  --cpu native|emulated\n"
          "                       native (the default) runs the demo's code on this\n"
          "                       computer's own processor, in a locked-down process\n"
          "                       (x86-64 Linux); where that cannot be, the player says\n"
          "                       so once and emulates the processor, as emulated does\n"
          "%s"
          "  --verbose            after the show, the sound's figures on standard error:\n"
          "                       seconds played, times the audio device ran dry (the\n"
          "                       first and last), frames let go when the ring ran\n"
          "                       over, how full the ring was (ms) when the device\n"
          "                       asked, the speed kept to follow the device's clock,\n"
          "                       and the machine's longest wait between two pieces\n"
          "  --help               this text\n",
          frontends::sound_options_help);
      return 0;
    }
    if (words[i] == "--verbose") {
      verbose = true;
    } else if (words[i] == "--cpu" || words[i].rfind("--cpu=", 0) == 0) {
      // --cpu KIND or --cpu=KIND
      std::string kind;
      if (words[i] == "--cpu") {
        if (i + 1 < words.size()) kind = words[++i];
      } else {
        kind = words[i].substr(6);
      }
      if (kind == "native") {
        cpu = machine::CpuKind::native;
      } else if (kind == "emulated") {
        cpu = machine::CpuKind::emulated;
      } else {
        error = "--cpu takes native or emulated";
      }
    } else if (!frontends::parse_sound_option(words, i, sound, error)) {
      error = "unknown option " + words[i];
    }
    if (!error.empty()) {
      std::fprintf(stderr, "unchained: %s (see --help)\n", error.c_str());
      return 2;
    }
  }
  machine::MachineConfig config;
  config.cpu = cpu;
  config.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  for (char** e = environ; *e != nullptr; ++e) config.environment.emplace_back(*e);
  machine::SoundCardPlacement placed = machine::place_sound_card(sound, config.environment);
  config.sound_card = placed.config;
  if (!placed.warning.empty()) std::fprintf(stderr, "unchained: %s\n", placed.warning.c_str());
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
  // interrupt controller when the machine's next event falls due (the timer
  // ticks every 1.85 ms), and at least every 5 ms.
  pc->cpu().set_slicing({machine::SliceMode::timed, 0, 5000});
  auto queue_key = [&pc](uint8_t scan_code, bool release) {
    pc->keyboard().queue_key(machine::KeyboardController::now, scan_code, release);
    pc->cpu().request_window();
  };
  console.set_key_handler(queue_key);
  // SIGINT, SIGTERM, SIGHUP: a prompt's answer never comes (the run ends as
  // for a bad answer) and the show ends as for ESC; either way the host's
  // shutdown restores the machine, and the exit code is 128 + the signal.
  player::SignalWatch signals(
      [&console, &queue_key](int) {
        console.end_input();
        queue_key(esc_scan_code, false);
        queue_key(esc_scan_code, true);
      },
      [] { frontends::restore_terminal_settings(); });
  // Ctrl-C in the terminal is ESC, and so is closing the window; module code
  // that loops before the keyboard service takes it is ended by the watch.
  constexpr int interrupted_exit_code = 128 + SIGINT;
  constexpr int closed_exit_code = 1;
  console.set_interrupt_handler([&signals] { signals.end_within_grace(interrupted_exit_code); });

  player::Window window;
  if (!window.available()) {
    std::fprintf(stderr, "unchained: no display (%s): the picture is not shown\n",
                 window.error().c_str());
  }
  // The card sounds on the audio device, if there is one; its ring is the
  // edge between the machine thread and SDL's audio thread.
  std::unique_ptr<player::Audio> audio;
  if (pc->sound_card()) {
    audio = std::make_unique<player::Audio>();
    if (audio->available()) {
      pc->set_audio_sink([&audio](std::span<const int16_t> stereo) { audio->push(stereo); });
    } else {
      std::fprintf(stderr, "unchained: no audio device (%s): the show plays on silently\n",
                   audio->error().c_str());
    }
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
  if (window.available()) {
    window.run(slot, queue_key, [&signals] { signals.end_within_grace(closed_exit_code); });
  }
  machine_thread.join();
  signals.program_ended();
  console.set_key_handler(nullptr);
  console.set_interrupt_handler(nullptr);
  console.flush();
  if (audio && audio->available()) {
    player::AudioRing::Stats stats = audio->stats();
    auto ms = [](size_t frames) { return 1000.0 * static_cast<double>(frames) / player::Audio::rate_hz; };
    if (verbose) {
      std::fprintf(stderr,
                   "unchained: sound: %.1f s played, %llu underruns, %llu frames dropped, "
                   "ring %.1f to %.1f ms when the device asked (%llu times), speed x%.4f, "
                   "the machine's longest wait %.1f ms",
                   static_cast<double>(stats.frames_played) / player::Audio::rate_hz,
                   static_cast<unsigned long long>(stats.underruns),
                   static_cast<unsigned long long>(stats.frames_dropped), ms(stats.least_frames),
                   ms(stats.most_frames), static_cast<unsigned long long>(stats.requests),
                   stats.ratio, stats.longest_wait_ms);
      if (stats.underruns > 0) {
        std::fprintf(stderr, "; underruns from %.1f s to %.1f s", stats.first_underrun_s,
                     stats.last_underrun_s);
      }
      std::fputc('\n', stderr);
    } else if (stats.underruns > 0) {
      std::fprintf(stderr, "unchained: the sound ran dry %llu times\n",
                   static_cast<unsigned long long>(stats.underruns));
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (signals.received() != 0) return 128 + signals.received();
  return slot.exit_code();
}
