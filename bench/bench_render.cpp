// The sample demo's 3D module, one frame at three moments of the show: on
// the emulated PC (the packed demo's module, loaded and initialised by the
// host, called as the run loop calls it, full-speed timed slices as in the
// player) against its native build (the very same source, compiled by the
// host's compiler). The emulated runs report the native time of the same
// frame and the ratio between the two, and the instructions the frame took.
#include <benchmark/benchmark.h>

#include <chrono>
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

double native_ms(uint32_t tick) {
  std::vector<uint32_t> frame(320 * 240);
  native().render(tick, frame.data());  // warm
  constexpr int runs = 50;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) native().render(tick, frame.data());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count() /
         runs;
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

// The frames on the emulated PC, against the native build's time of the
// same frame (counters native_ms and x_native).
void render_frames(benchmark::State& state, Emulated& e, uint32_t tick) {
  e.render(tick);  // translated once
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) e.render(tick);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  double n = native_ms(tick);
  state.counters["native_ms"] = n;
  state.counters["x_native"] = ms / n;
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
BENCHMARK_CAPTURE(BM_RenderEmulated, native_cpu, machine::CpuKind::native)
    ->Arg(moments[0])
    ->Arg(moments[1])
    ->Arg(moments[2])
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
