// The sample demo's whole show as the player runs it, scene by scene: the
// machine on the wall clock, module code on the native processor, video
// device 3, the card's sound mixed (and let go), the picture taken at every
// vertical refresh as the player's window takes it. Reported per scene:
// frames drawn per second, and the processor time the player's threads and
// the CPU process spent per second of the scene (1.0: one core all along);
// for the whole show, how long it lasted.
//
// The scenes are the sample demo's script (demo/datagen): their first ticks
// are given here. A frame counts for the scene of the tick it was drawn for.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/board/machine.h"

namespace {

struct Scene {
  const char* name;
  uint32_t first_tick;
};
constexpr Scene scenes[] = {
    {"plasma", 0}, {"tunnel", 600}, {"torus", 1260}, {"rotozoom", 1980}, {"knot", 2580},
};
constexpr uint32_t end_tick = 3600;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time (user and system) of this process, all threads.
double own_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Processor time of another process (the CPU process).
double process_cpu_s(int pid) {
  clockid_t clock{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0) return 0;
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Mark {
  double wall_s = 0;
  uint32_t frames = 0;
  double player_cpu_s = 0;
  double process_cpu_s = 0;
  bool set = false;
};

void BM_ShowScenes(benchmark::State& state) {
  std::vector<Mark> marks(std::size(scenes) + 1);
  for (auto _ : state) {
    machine::MachineConfig config;
    config.arguments = {DEMO_SAMPLE_FILE};
    config.time_source = machine::TimeSource::wall;
    config.cpu = machine::CpuKind::native;
    config.sound_card.model = machine::SoundCardModel::interwave;  // the player's default
    machine::BufferConsole console(std::to_string(state.range(0)) + "3");
    machine::Machine pc(config, console);
    if (!pc.cpu_fallback().empty()) throw std::runtime_error("no native CPU: " + pc.cpu_fallback());
    pc.cpu().set_slicing({machine::SliceMode::timed, 0, 5000});
    pc.set_audio_sink([](std::span<const int16_t>) {});
    marks.assign(marks.size(), Mark{});
    std::unique_ptr<host::Host> host;
    auto start = std::chrono::steady_clock::now();
    machine::Picture picture;
    size_t next = 0;  // the next scene boundary to mark
    pc.set_refresh_listener([&](uint64_t) {
      pc.vga().picture(picture);
      if (host == nullptr || next == marks.size()) return;
      uint32_t boundary = next < std::size(scenes) ? scenes[next].first_tick : end_tick;
      if (host->tick_count < boundary) return;
      marks[next] = {seconds_since(start), host->frames_drawn, own_cpu_s(),
                     process_cpu_s(pc.cpu().process_id()), true};
      ++next;
    });
    int code = pc.run([&] {
      host = std::make_unique<host::Host>(pc);
      host->host_main();
    });
    if (code != 0) throw std::runtime_error("the show failed: " + console.output());
    if (!marks.back().set) {  // the show's end, when no refresh came after it
      marks.back() = {seconds_since(start), host->frames_drawn, own_cpu_s(),
                      process_cpu_s(pc.cpu().process_id()), true};
    }
  }
  // 60 s when the machine kept time; more when it lost timer ticks (it could
  // not run for a while: the computer was busy).
  if (marks.front().set && marks.back().set) {
    state.counters["show_s"] = marks.back().wall_s - marks.front().wall_s;
  }
  for (size_t i = 0; i < std::size(scenes); ++i) {
    const Mark& a = marks[i];
    const Mark& b = marks[i + 1];
    if (!a.set || !b.set) continue;
    double seconds = b.wall_s - a.wall_s;
    std::string name = scenes[i].name;
    state.counters[name + "_fps"] = (b.frames - a.frames) / seconds;
    state.counters[name + "_player_cpu"] = (b.player_cpu_s - a.player_cpu_s) / seconds;
    state.counters[name + "_process_cpu"] = (b.process_cpu_s - a.process_cpu_s) / seconds;
  }
}
// Music device 1 (the GF1 answer) and 2 (the Interwave's enhanced mode).
BENCHMARK(BM_ShowScenes)
    ->ArgName("device")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
