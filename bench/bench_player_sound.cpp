// The player's sound while the sample demo plays, as the player runs it:
// the machine on the wall clock (the native processor where it can), the
// card's sound into the player's ring, taken out by a device that keeps
// true time: 512 frames every 11.61 ms by the steady clock, catching up
// when its thread wakes late, as a device with a buffer of its own does.
// One whole show per run (about 80 s), for the music device given (1: the
// GF1 answer, 2: the Interwave's enhanced mode), video device 3. Reported:
// underruns, frames let go, the ring's fill when the device asked, the
// speed the ring settled on and the machine's longest wait between pieces.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frontends/player/audio_ring.h"
#include "host/host.h"
#include "machine/board/machine.h"

namespace {

constexpr int device_frames = 512;

void BM_PlayerSoundWholeShow(benchmark::State& state) {
  player::AudioRing::Stats stats;
  for (auto _ : state) {
    machine::MachineConfig config;
    config.arguments = {DEMO_SAMPLE_FILE};
    config.time_source = machine::TimeSource::wall;
    config.cpu = machine::CpuKind::native;
    config.sound_card.model = machine::SoundCardModel::interwave;
    machine::BufferConsole console(std::to_string(state.range(0)) + "3");
    machine::Machine pc(config, console);
    pc.cpu().set_slicing({machine::SliceMode::timed, 0, 5000});
    player::AudioRing ring;
    pc.set_audio_sink([&ring](std::span<const int16_t> stereo) { ring.push(stereo); });

    std::atomic<bool> done = false;
    std::thread device([&ring, &done] {
      std::vector<int16_t> buffer(2 * device_frames);
      auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(double{device_frames} / player::AudioRing::rate_hz));
      auto next = std::chrono::steady_clock::now();
      while (!done) {
        next += period;
        std::this_thread::sleep_until(next);
        ring.pull(buffer);
      }
    });
    // The figures as the program ends (which leaves host_main by the
    // machine's exit): the machine's tear-down after it makes no more
    // sound, while the device still asks.
    struct TakeFigures {
      const player::AudioRing& ring;
      player::AudioRing::Stats& stats;
      ~TakeFigures() { stats = ring.stats(); }
    };
    int code = pc.run([&pc, &ring, &stats] {
      TakeFigures take{ring, stats};
      host::Host host(pc);
      host.host_main();
    });
    done = true;
    device.join();
    if (code != 0) throw std::runtime_error("the show failed: " + console.output());
  }
  auto ms = [](size_t frames) { return 1000.0 * static_cast<double>(frames) / player::AudioRing::rate_hz; };
  state.counters["seconds_played"] = static_cast<double>(stats.frames_played) / player::AudioRing::rate_hz;
  state.counters["underruns"] = static_cast<double>(stats.underruns);
  state.counters["frames_dropped"] = static_cast<double>(stats.frames_dropped);
  state.counters["ring_least_ms"] = ms(stats.least_frames);
  state.counters["ring_most_ms"] = ms(stats.most_frames);
  state.counters["speed"] = stats.ratio;
  state.counters["longest_wait_ms"] = stats.longest_wait_ms;
  state.counters["longest_wait_end_s"] = stats.longest_wait_end_s;
  state.counters["first_underrun_s"] = stats.first_underrun_s;
  state.counters["last_underrun_s"] = stats.last_underrun_s;
}
BENCHMARK(BM_PlayerSoundWholeShow)
    ->ArgName("device")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
