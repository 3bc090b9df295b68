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
  Emulated() {
    config_.arguments = {DEMO_SAMPLE_FILE};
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
  static Emulated demo;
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

void BM_RenderEmulated(benchmark::State& state) {
  uint32_t tick = static_cast<uint32_t>(state.range(0));
  Emulated& e = emulated();
  uint64_t instructions = e.instructions(tick);
  e.render(tick);  // translated once
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) e.render(tick);
  double emulated_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  double n = native_ms(tick);
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["native_ms"] = n;
  state.counters["x_native"] = emulated_ms / n;
}
BENCHMARK(BM_RenderEmulated)
    ->Arg(moments[0])
    ->Arg(moments[1])
    ->Arg(moments[2])
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
