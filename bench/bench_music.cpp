// The sample demo's music module on the emulated PC: what one second of
// music costs, as the timer interrupt calls the tick about 540 times a
// second. Reported per second of song: the instructions the module ran
// (counted slices, as in the recorder) and the wall time those ticks took
// in full-speed slices (as in the player), as a share of a real second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "host/host.h"
#include "machine/board/machine.h"

namespace {

constexpr uint32_t ticks_a_second = 540;  // 1193182 / 2210

class Music {
 public:
  explicit Music(uint32_t device) {
    config_.arguments = {DEMO_SAMPLE_FILE};
    configure_card(config_, device);
    pc_ = std::make_unique<machine::Machine>(config_, console_);
    host_ = std::make_unique<host::Host>(*pc_);
    bool ready = false;
    pc_->run([&] {
      host::Host& h = *host_;
      h.demo_file.open_demo_file();
      h.loader.load_module(h.music.music_exports);
      h.loader.load_module(h.render.render_exports);
      h.song_block = h.loader.read_data_block();
      h.music.set_variable(host::MusicModule::song_pointer, h.song_block);
      h.music.set_variable(host::MusicModule::device_type, device);
      h.music.set_variable(host::MusicModule::port, 0x220);
      ready = h.music.init() == 0 && h.music.load_song(h.song_block) == 0;
      if (ready) h.music.start();
      throw machine::ReturnToDos{0};
    });
    if (!ready) throw std::runtime_error("the music module did not start: " + console_.output());
    tick_ = host_->music.music_tick();
  }

  void second_of_music() {
    for (uint32_t i = 0; i < ticks_a_second; ++i) pc_->call_module(tick_, {});
  }

  uint64_t instructions_a_second() {
    pc_->cpu().set_slicing({machine::SliceMode::counted, 30000, 0});
    uint64_t before = pc_->cpu().instructions();
    second_of_music();
    uint64_t count = pc_->cpu().instructions() - before;
    pc_->cpu().set_slicing({machine::SliceMode::timed, 0, 0});
    return count;
  }

 private:
  static void configure_card(machine::MachineConfig& config, uint32_t device) {
    config.sound_card.model = device == 1   ? machine::SoundCardModel::gf1
                              : device == 2 ? machine::SoundCardModel::interwave
                                            : machine::SoundCardModel::none;
    config.sound_card.port = 0x220;
  }
  machine::MachineConfig config_;
  machine::BufferConsole console_;
  std::unique_ptr<machine::Machine> pc_;
  std::unique_ptr<host::Host> host_;
  uint32_t tick_ = 0;
};

void BM_MusicSecond(benchmark::State& state) {
  Music music(static_cast<uint32_t>(state.range(0)));
  double instructions = static_cast<double>(music.instructions_a_second());
  music.second_of_music();  // warm
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    music.second_of_music();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double per_second = seconds / static_cast<double>(state.iterations());
  state.counters["instructions_per_song_second"] = instructions;
  state.counters["share_of_real_second_%"] = 100 * per_second;
}
BENCHMARK(BM_MusicSecond)->ArgName("device")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
