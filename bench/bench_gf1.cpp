// The sound card's cost: 32 voices sounding at once (looping samples, 8- and
// 16-bit, volume ramps running), one second of machine time per iteration,
// as a multiple of real time. "Mix" is the synthesizer alone; "Output" adds
// the conversion to 44,100 Hz (and the GF1's low-pass). The GF1 makes 19,293
// frames a second with 32 voices; the Interwave's enhanced mode 44,100.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <span>

#include "machine/board/dma_line.h"
#include "machine/board/irq_line.h"
#include "machine/chips/gf1.h"
#include "machine/chips/gf1_output.h"

namespace {

using Seconds = std::chrono::duration<double>;
constexpr uint64_t second_ns = 1'000'000'000;

// The thread's CPU time, so that other work on the machine does not count.
Seconds cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Seconds(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9);
}

struct NoIrq : machine::IrqLine {
  void raise_irq(int) override {}
};
struct NoDma : machine::DmaLine {
  std::optional<Transfer> dma_read(int) override { return std::nullopt; }
  std::optional<bool> dma_write(int, uint16_t) override { return std::nullopt; }
  uint32_t transfers_left(int) const override { return 0; }
};

struct Card {
  explicit Card(machine::SoundCardModel model) : card(config(model), irq, dma) {}
  static machine::SoundCardConfig config(machine::SoundCardModel model) {
    machine::SoundCardConfig c;
    c.model = model;
    return c;
  }
  void reg(uint8_t index, uint16_t value, bool sixteen) {
    card.write(0x323, index);
    if (sixteen) card.write(0x324, static_cast<uint8_t>(value));
    card.write(0x325, static_cast<uint8_t>(sixteen ? value >> 8 : value));
  }
  // 32 voices, each a different sample and pitch, looping; half of them
  // 16-bit; every volume ramping up and down between two levels.
  void start_voices() {
    uint32_t seed = 1;
    for (uint32_t a = 0; a < Gf1::dram_bytes; ++a) {
      seed = seed * 1103515245u + 12345u;
      card.dram_poke(a, static_cast<uint8_t>(seed >> 16));
    }
    reg(0x0E, 0xC0 | 31, false);
    for (int v = 0; v < 32; ++v) {
      card.write(0x322, static_cast<uint8_t>(v));
      uint32_t start = static_cast<uint32_t>(v) * 0x8000;
      uint32_t end = start + 0x4000 + static_cast<uint32_t>(v) * 97;
      reg(0x02, static_cast<uint16_t>(start >> 7), true);
      reg(0x03, static_cast<uint16_t>((start & 0x7F) << 9), true);
      reg(0x04, static_cast<uint16_t>(end >> 7), true);
      reg(0x05, static_cast<uint16_t>((end & 0x7F) << 9), true);
      reg(0x0A, static_cast<uint16_t>(start >> 7), true);
      reg(0x0B, 0, true);
      reg(0x01, static_cast<uint16_t>(700 + v * 61), true);
      reg(0x09, 0xC000, true);
      reg(0x06, 0x41, false);  // one step every 8 frames
      reg(0x07, 0xA0, false);
      reg(0x08, 0xF0, false);
      reg(0x0C, static_cast<uint8_t>(v & 15), false);
      reg(0x0D, 0x18, false);  // looping, bidirectional
      reg(0x00, static_cast<uint8_t>(0x08 | (v % 2 ? 0x04 : 0)), false);
    }
  }

  using Gf1 = machine::Gf1;
  NoIrq irq;
  NoDma dma;
  Gf1 card;
};

void run(benchmark::State& state, machine::SoundCardModel model, bool convert) {
  Card c(model);
  machine::Gf1Output output(model == machine::SoundCardModel::gf1);
  uint64_t samples = 0;
  output.set_sink([&samples](std::span<const int16_t> stereo) { samples += stereo.size(); });
  c.card.set_output([&](std::span<const float> stereo, double rate_hz) {
    if (convert) {
      output.push(stereo, rate_hz);
    } else {
      benchmark::DoNotOptimize(stereo.data());
    }
  });
  c.start_voices();
  if (model == machine::SoundCardModel::interwave) c.reg(0x19, 0x01, false);  // enhanced: 44.1 kHz
  uint64_t t_ns = 0;
  Seconds busy{0};
  for (auto _ : state) {
    Seconds t0 = cpu_now();
    t_ns += second_ns;
    c.card.advance_to(t_ns);
    Seconds t1 = cpu_now();
    state.SetIterationTime((t1 - t0).count());
    busy += t1 - t0;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["x_realtime"] = n / busy.count();
  state.counters["card_frames_per_s"] = c.card.frame_rate_hz();
  benchmark::DoNotOptimize(samples);
}

void BM_Gf1Mix32Voices(benchmark::State& state) { run(state, machine::SoundCardModel::gf1, false); }
void BM_Gf1Output32Voices(benchmark::State& state) { run(state, machine::SoundCardModel::gf1, true); }
void BM_InterwaveMix32Voices(benchmark::State& state) {
  run(state, machine::SoundCardModel::interwave, false);
}
void BM_InterwaveOutput32Voices(benchmark::State& state) {
  run(state, machine::SoundCardModel::interwave, true);
}

BENCHMARK(BM_Gf1Mix32Voices)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Gf1Output32Voices)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_InterwaveMix32Voices)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_InterwaveOutput32Voices)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
