// The frame converters, per frame, against a plain copy of the same 307,200
// frame bytes (the memory-bandwidth floor), and the VGA's scan-out.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/board/machine.h"

namespace {

using Seconds = std::chrono::duration<double>;

// The thread's CPU time: on a machine shared with other work the figures
// stay those of this thread's own work.
struct Clock {
  static std::chrono::nanoseconds now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};

// A PC with video device `device` set up and a frame of noise in memory; in
// virtual time (the recorder's) or wall time (the player's).
struct VideoPc {
  explicit VideoPc(int device, bool wall = false)
      : console(std::to_string(device)), pc(config(wall), console), host(pc) {
    host.video.video_select();
    frame = host.memory.alloc_any(host::frame_bytes);
    std::vector<uint8_t> bytes(host::frame_bytes);
    uint32_t seed = 1;
    for (uint8_t& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    host.platform.write_block(frame, bytes);
    host.frame_width = host::frame_pixels_per_row;
    host.frame_height = host::frame_rows;
    host.frame_buffer_bytes = host::frame_bytes;
  }
  static machine::MachineConfig config(bool wall) {
    machine::MachineConfig c;
    c.extended_memory_kb = 1024;
    if (wall) c.time_source = machine::TimeSource::wall;
    return c;
  }
  const uint8_t* frame_bytes() { return pc.memory().data() + pc.program_base() + frame; }

  machine::BufferConsole console;
  machine::Machine pc;
  host::Host host;
  uint32_t frame = 0;
};

// Time per frame of the device's converter (the benchmark's time), the time
// of a memcpy of the same frame in the same run, and their ratio; all in
// thread CPU time. wall:0 is the recorder's machine (virtual time), wall:1
// the player's (every write into the window an interrupt window).
void convert_frame(benchmark::State& state) {
  VideoPc v(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::vector<uint8_t> copy(host::frame_bytes);
  Seconds convert_time{0};
  Seconds copy_time{0};
  for (auto _ : state) {
    auto t0 = Clock::now();
    v.host.video.show_frame(v.frame);
    auto t1 = Clock::now();
    std::memcpy(copy.data(), v.frame_bytes(), copy.size());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    convert_time += t1 - t0;
    copy_time += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0).count());
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["copy_us"] = copy_time.count() / n * 1e6;
  state.counters["x_copy"] = convert_time / copy_time;
  state.counters["frames_per_s"] = n / convert_time.count();
}
BENCHMARK(convert_frame)
    ->ArgNames({"device", "wall"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The visible picture of each device's mode, as a window or PNG capture
// would take it on every refresh.
void scan_out(benchmark::State& state) {
  VideoPc v(static_cast<int>(state.range(0)));
  v.host.video.show_frame(v.frame);
  machine::Picture picture;
  for (auto _ : state) {
    v.pc.vga().picture(picture);
    benchmark::DoNotOptimize(picture.rgb.data());
  }
}
BENCHMARK(scan_out)->ArgName("device")->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
