// The sample demo's 3D module, one frame at three moments of the show: on
// the emulated PC (the packed demo's module, loaded and initialised by the
// host, called as the run loop calls it, full-speed timed slices as in the
// player) against native builds of the very same source. The emulated runs
// report the instructions the frame took, and the ratio of their time to two
// yardsticks (on every side: the median time of one frame on the wall
// clock, and the tenth percentile of its processor time):
// - x_native: the host compiler's own build for this computer (x86-64, at
//   the modules' optimisation level -O2);
// - x_i386: the module's build as it is (i386, -march=i486, the modules'
//   flags and memory routines) run as a plain 32-bit program (render_i386,
//   where this compiler makes 32-bit programs). With the native processor,
//   this is the cost of running module code in the CPU process; the rest of
//   x_native is the cost of the module's instruction set (8 registers,
//   64-bit products in pieces), which no processor of ours can take away.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "demo/native/native_demo.h"
#include "host/host.h"
#include "machine/board/machine.h"

namespace {

constexpr uint32_t moments[] = {300, 1500, 3000};  // plasma, tiled torus, chrome knot

demo_native::NativeDemo& native() {
  static demo_native::NativeDemo demo(demo_native::read_file(DEMO_DATA_FILE));
  return demo;
}

// The value that `fraction` of `values` lie below.
double quantile(std::vector<double> values, double fraction) {
  auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

double clock_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One frame's time: the median on the wall clock, and the tenth percentile
// of processor time (this thread's, plus the CPU process's where module
// code runs there). Under load the wall clock counts other programs' turns
// too; processor time does not, but their use of the shared caches still
// shows in many frames: the low percentile is near the frame's own cost,
// and unlike the least it does not depend on how many frames were timed.
struct FrameTime {
  double wall_ms = 0;
  double cpu_ms = 0;
};

class FrameTimer {
 public:
  explicit FrameTimer(int cpu_process = 0) {
    if (cpu_process > 0 && clock_getcpuclockid(cpu_process, &process_clock_) == 0) {
      with_process_ = true;
    }
  }
  template <typename Frame>
  void time(Frame frame) {
    double cpu = cpu_now();
    auto start = std::chrono::steady_clock::now();
    frame();
    wall_.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    cpu_.push_back(cpu_now() - cpu);
  }
  FrameTime frame_time() const {
    return {quantile(wall_, 0.5), quantile(cpu_, 0.1)};
  }

 private:
  double cpu_now() const {
    return clock_ms(CLOCK_THREAD_CPUTIME_ID) + (with_process_ ? clock_ms(process_clock_) : 0);
  }
  clockid_t process_clock_{};
  bool with_process_ = false;
  std::vector<double> wall_;
  std::vector<double> cpu_;
};

constexpr int yardstick_frames = 301;

FrameTime native_time(uint32_t tick) {
  std::vector<uint32_t> frame(320 * 240);
  native().render(tick, frame.data());  // warm
  FrameTimer timer;
  for (int i = 0; i < yardstick_frames; ++i) timer.time([&] { native().render(tick, frame.data()); });
  return timer.frame_time();
}

// The module's own build run as a 32-bit program; nothing where there is none.
std::optional<FrameTime> i386_time(uint32_t tick) {
#ifdef RENDER_I386
  std::string command = std::string(RENDER_I386) + " " + DEMO_DATA_FILE + " " +
                        std::to_string(tick) + " " + std::to_string(yardstick_frames);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  FrameTime t;
  bool read = std::fscanf(out, "%lf %lf", &t.wall_ms, &t.cpu_ms) == 2;
  if (pclose(out) != 0 || !read) return std::nullopt;
  return t;
#else
  (void)tick;
  return std::nullopt;
#endif
}

// The packed demo loaded and initialised on the emulated PC, as the host's
// sequence does it, ready for render calls.
class Emulated {
 public:
  explicit Emulated(machine::CpuKind cpu) {
    config_.arguments = {DEMO_SAMPLE_FILE};
    config_.cpu = cpu;
    pc_ = std::make_unique<machine::Machine>(config_, console_);
    host_ = std::make_unique<host::Host>(*pc_);
    pc_->run([this] {
      host::Host& h = *host_;
      h.demo_file.open_demo_file();
      h.loader.load_module(h.music.music_exports);
      h.loader.load_module(h.render.render_exports);
      h.song_block = h.loader.read_data_block();
      host::RenderInit init = h.render.init();
      frame_ = h.memory.alloc_any(init.width * init.height * 4);
      h.demo_file.close_demo_file();
      throw machine::ReturnToDos{0};
    });
    if (frame_ == 0)
      throw std::runtime_error("the sample demo did not initialise: " + console_.output());
    if (cpu == machine::CpuKind::native && !pc_->cpu_fallback().empty())
      throw std::runtime_error("no native CPU: " + pc_->cpu_fallback());
  }

  void render(uint32_t tick) {
    pc_->call_module(host_->render.render_exports[host::RenderModule::render_routine],
                     {.eax = tick, .ebx = frame_});
  }

  int cpu_process() const { return pc_->cpu().process_id(); }

  // Instructions of one frame, counted.
  uint64_t instructions(uint32_t tick) {
    pc_->cpu().set_slicing({machine::SliceMode::counted, 30000, 0});
    uint64_t before = pc_->cpu().instructions();
    render(tick);
    uint64_t count = pc_->cpu().instructions() - before;
    pc_->cpu().set_slicing({machine::SliceMode::timed, 0, 0});
    return count;
  }

 private:
  machine::MachineConfig config_;
  machine::BufferConsole console_;
  std::unique_ptr<machine::Machine> pc_;
  std::unique_ptr<host::Host> host_;
  uint32_t frame_ = 0;
};

Emulated& emulated() {
  static Emulated demo(machine::CpuKind::emulated);
  return demo;
}

Emulated& native_cpu() {
  static Emulated demo(machine::CpuKind::native);
  return demo;
}

void BM_RenderNative(benchmark::State& state) {
  uint32_t tick = static_cast<uint32_t>(state.range(0));
  std::vector<uint32_t> frame(320 * 240);
  for (auto _ : state) {
    native().render(tick, frame.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RenderNative)
    ->Arg(moments[0])
    ->Arg(moments[1])
    ->Arg(moments[2])
    ->Unit(benchmark::kMillisecond);

// The frames on the emulated PC, against the
// yardsticks' time of the same frame: x_ figures in processor time, xwall_
// figures on the wall clock.
void render_frames(benchmark::State& state, Emulated& e, uint32_t tick) {
  e.render(tick);  // translated once
  FrameTimer timer(e.cpu_process());
  for (auto _ : state) timer.time([&] { e.render(tick); });
  FrameTime t = timer.frame_time();
  state.counters["ms"] = t.wall_ms;
  state.counters["cpu_ms"] = t.cpu_ms;
  auto against = [&](const std::string& name, const FrameTime& yardstick) {
    state.counters[name + "_cpu_ms"] = yardstick.cpu_ms;
    state.counters["x_" + name] = t.cpu_ms / yardstick.cpu_ms;
    state.counters["xwall_" + name] = t.wall_ms / yardstick.wall_ms;
  };
  against("native", native_time(tick));
  if (std::optional<FrameTime> i386 = i386_time(tick)) against("i386", *i386);
}

void BM_RenderEmulated(benchmark::State& state, machine::CpuKind cpu) {
  uint32_t tick = static_cast<uint32_t>(state.range(0));
  Emulated& e = cpu == machine::CpuKind::native ? native_cpu() : emulated();
  if (cpu == machine::CpuKind::emulated) {
    state.counters["instructions"] = static_cast<double>(e.instructions(tick));
  }
  render_frames(state, e, tick);
}
// Emulated CPU, and the native CPU (the player's).
BENCHMARK_CAPTURE(BM_RenderEmulated, emulated_cpu, machine::CpuKind::emulated)
    ->Arg(moments[0])
    ->Arg(moments[1])
    ->Arg(moments[2])
    ->Unit(benchmark::kMillisecond);
// Module code runs in the CPU process, not on this thread: the runs are as
// long as the wall clock says, not this thread's processor time.
BENCHMARK_CAPTURE(BM_RenderEmulated, native_cpu, machine::CpuKind::native)
    ->Arg(moments[0])
    ->Arg(moments[1])
    ->Arg(moments[2])
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
