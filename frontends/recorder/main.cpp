// unchained-record: the host on the deterministic machine. Virtual time,
// answers from standard input, keys from a script, a trace of machine
// events, the picture as PNG files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/common/diagnostics.h"
#include "frontends/common/stream_console.h"
#include "frontends/recorder/options.h"
#include "frontends/recorder/png_file.h"
#include "frontends/recorder/wav_file.h"
#include "host/host.h"
#include "machine/board/machine.h"

extern char** environ;

namespace {

std::chrono::sys_seconds to_sys_seconds(const recorder::CalendarTime& t) {
  using namespace std::chrono;
  sys_days day = year(t.year) / month(static_cast<unsigned>(t.month)) /
                 std::chrono::day(static_cast<unsigned>(t.day));
  return sys_seconds(day) + hours(t.hour) + minutes(t.minute) + seconds(t.second);
}

// Nanoseconds as decimal seconds, with no trailing zeros: 1.5, 30.
std::string seconds_text(uint64_t t_ns) {
  std::string text = std::to_string(t_ns / 1'000'000'000);
  uint64_t fraction = t_ns % 1'000'000'000;
  if (fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(fraction));
    std::string tail = digits;
    tail.erase(tail.find_last_not_of('0') + 1);
    text += "." + tail;
  }
  return text;
}

// Writes the picture on the screen as DIR/NNNNNN.png, numbered from 0.
class FrameWriter {
 public:
  FrameWriter(machine::Vga& vga, std::filesystem::path dir) : vga_(vga), dir_(std::move(dir)) {}

  // File `number` from the picture now on the screen; nothing in text mode.
  void write(uint64_t number) {
    if (!error_.empty() || !vga_.graphics_mode()) return;
    vga_.picture(picture_);
    if (picture_.rgb.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(number));
    error_ = recorder::write_png((dir_ / name).string(), picture_);
  }
  // At each refresh in a graphics mode: the next number.
  void write_next() {
    if (!vga_.graphics_mode()) return;
    write(next_++);
  }
  const std::string& error() const { return error_; }  // the first failure; empty if none

 private:
  machine::Vga& vga_;
  std::filesystem::path dir_;
  machine::Picture picture_;
  uint64_t next_ = 0;
  std::string error_;
};

}  // namespace

int main(int argc, char** argv) {
  recorder::Parsed parsed =
      recorder::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "unchained-record: %s\n%s", parsed.error.c_str(), recorder::usage);
    return 2;
  }
  const recorder::Options& options = parsed.options;
  if (options.help) {
    std::fputs(recorder::usage, stdout);
    return 0;
  }

  machine::MachineConfig config;
  config.arguments = options.arguments;
  for (char** e = environ; *e != nullptr; ++e) config.environment.emplace_back(*e);
  config.system_type = options.system_type;
  config.time_source = machine::TimeSource::virtual_time;
  if (options.rtc) config.rtc_start = to_sys_seconds(*options.rtc);
  config.cmos_registers = options.cmos;
  machine::SoundCardPlacement placed = machine::place_sound_card(options.sound, config.environment);
  config.sound_card = placed.config;
  if (!placed.warning.empty()) std::fprintf(stderr, "unchained-record: %s\n", placed.warning.c_str());

  std::unique_ptr<std::ofstream> trace_file;
  std::unique_ptr<machine::JsonLinesTrace> trace;
  if (options.trace_file) {
    trace_file = std::make_unique<std::ofstream>(*options.trace_file, std::ios::binary);
    if (!*trace_file) {
      std::fprintf(stderr, "unchained-record: cannot write the trace to %s\n",
                   options.trace_file->c_str());
      return 2;
    }
    trace = std::make_unique<machine::JsonLinesTrace>(*trace_file);
  }

  bool capture = options.frames_dir || !options.frame_times_ns.empty();
  std::filesystem::path frames_dir = options.frames_dir.value_or(".");
  if (capture) {
    std::error_code failed;
    std::filesystem::create_directories(frames_dir, failed);
    if (failed) {
      std::fprintf(stderr, "unchained-record: cannot make the directory %s: %s\n",
                   frames_dir.string().c_str(), failed.message().c_str());
      return 2;
    }
  }

  // The sound: the whole in --wav, each voice in --wav-voices.
  std::vector<std::unique_ptr<recorder::WavFile>> wavs;
  auto open_wav = [&wavs](const std::string& path) {
    wavs.push_back(std::make_unique<recorder::WavFile>(path));
    if (wavs.back()->ok()) return wavs.back().get();
    std::fprintf(stderr, "unchained-record: cannot write the sound to %s\n", path.c_str());
    return static_cast<recorder::WavFile*>(nullptr);
  };
  recorder::WavFile* wav = nullptr;
  if (options.wav_file && !(wav = open_wav(*options.wav_file))) return 2;
  std::vector<recorder::WavFile*> voice_wavs;
  if (options.wav_voices_prefix) {
    for (int voice = 0; voice < machine::Gf1::voices; ++voice) {
      char number[8];
      std::snprintf(number, sizeof number, "%02d.wav", voice);
      voice_wavs.push_back(open_wav(*options.wav_voices_prefix + number));
      if (!voice_wavs.back()) return 2;
    }
  }

  frontends::StreamConsole console;
  try {
    machine::Machine pc(config, console);
    pc.set_trace(trace.get());
    frontends::send_diagnostics_to_stderr(pc, "unchained-record");
    if (wav) pc.set_audio_sink([wav](std::span<const int16_t> stereo) { wav->write(stereo); });
    if (!voice_wavs.empty()) {
      pc.set_voice_audio_sink([&voice_wavs](int voice, std::span<const int16_t> stereo) {
        voice_wavs[static_cast<size_t>(voice)]->write(stereo);
      });
    }
    std::unique_ptr<FrameWriter> frames;
    if (capture) frames = std::make_unique<FrameWriter>(pc.vga(), frames_dir);
    if (!options.frame_times_ns.empty()) {
      pc.set_video_moments(
          options.frame_times_ns,
          [&frames, number = uint64_t{0}](uint64_t) mutable { frames->write(number++); });
    } else if (frames) {
      pc.set_refresh_listener([&frames](uint64_t) { frames->write_next(); });
    }
    for (const recorder::KeyBytes& key : options.keys) {
      for (uint8_t byte : key.bytes) pc.keyboard().queue_byte(key.t_ns, byte);
    }
    if (options.time_limit_ns) pc.set_time_limit(*options.time_limit_ns);
    int code = 1;
    try {
      code = pc.run([&pc] {
        host::Host host(pc);
        host.host_main();
      });
    } catch (const machine::TimeLimitReached& limit) {
      // The run ends there; its sound up to then is still written out whole.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "unchained-record: the time limit was reached: %s virtual seconds; the run "
                   "was ended there\n",
                   seconds_text(limit.limit_ns).c_str());
      code = 1;
    }
    std::fflush(stdout);
    if (trace_file) trace_file->flush();
    if (!wavs.empty()) pc.flush_audio();
    for (const std::unique_ptr<recorder::WavFile>& file : wavs) {
      if (!pc.sound_card()) {  // no card: the run's length in silence
        file->write_silence(pc.now_ns() / 1000 * recorder::WavFile::rate_hz / 1'000'000);
      }
      if (!file->finish()) {
        std::fprintf(stderr, "unchained-record: cannot write the sound to %s\n",
                     file->path().c_str());
        return 2;
      }
    }
    if (frames && !frames->error().empty()) {
      std::fprintf(stderr, "unchained-record: %s\n", frames->error().c_str());
      return 2;
    }
    return code;
  } catch (const std::invalid_argument& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "unchained-record: %s\n", e.what());
    return 2;
  }
}
