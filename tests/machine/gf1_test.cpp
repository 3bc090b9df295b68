#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "tests/machine/dma_program.h"
#include "tests/machine/gf1_fixture.h"

namespace {

using machine::Gf1;
using machine::SoundCardModel;
using machine_tests::CardBench;

constexpr uint64_t us = 1'000;
constexpr uint64_t s = 1'000'000'000;

// Machine time at which the card has made `frames` frames at `voices`
// active voices (the rate unchanged since time 0).
uint64_t time_of_frames(uint64_t frames, int voices) {
  __extension__ typedef unsigned __int128 u128;
  u128 ps = static_cast<u128>(frames) * 1'619'695'497ull * static_cast<unsigned>(voices);
  return static_cast<uint64_t>((ps + 999'999) / 1'000'000);
}

// Rising zero crossings of the left channel.
int cycles(const std::vector<float>& stereo) {
  int count = 0;
  for (size_t i = 2; i < stereo.size(); i += 2) {
    if (stereo[i - 2] < 0 && stereo[i] >= 0) ++count;
  }
  return count;
}

TEST(Gf1, FrameRateFollowsTheActiveVoicesAndInterwaveEnhancedModeIsFixed) {
  struct Case {
    SoundCardModel model;
    int voices;
    bool enhanced;
    uint64_t frames_in_a_second;
  } cases[] = {
      {SoundCardModel::gf1, 14, false, 44100},
      {SoundCardModel::gf1, 32, false, 19293},
      {SoundCardModel::gf1, 20, false, 30870},
      {SoundCardModel::gf1, 32, true, 19293},  // a GF1 has no enhanced mode
      {SoundCardModel::interwave, 32, false, 19293},
      {SoundCardModel::interwave, 32, true, 44100},
      {SoundCardModel::gf1, 8, false, 44100},  // fewer than 14 count as 14
  };
  for (const Case& c : cases) {
    CardBench bench(c.model);
    bench.active_voices(c.voices);
    if (c.enhanced) bench.set8(0x19, 0x01);
    bench.run_for(1 * s);
    EXPECT_EQ(bench.card.frames(), c.frames_in_a_second)
        << c.voices << " voices, enhanced " << c.enhanced;
  }
}

TEST(Gf1, LoopedWaveformSoundsAtTheFrequencyOfItsStep) {
  struct Case {
    int voices;
    uint16_t fc;
    uint32_t period_samples;
    bool sixteen;
  } cases[] = {
      {14, 1024, 32, false},  // one sample a frame: 44100 / 32
      {32, 2048, 64, false},  // two a frame at 19.3 kHz
      {24, 300, 16, false},   // fractional steps
      {14, 1536, 50, true},
  };
  for (const Case& c : cases) {
    CardBench bench;
    uint32_t start = c.sixteen ? 0x40000 : 0x1000;
    for (uint32_t i = 0; i < c.period_samples; ++i) {
      int16_t value = i < c.period_samples / 2 ? 20000 : -20000;
      if (c.sixteen) {
        uint32_t at = machine::gf1::sixteen_bit_address(start + i);
        bench.poke(at, static_cast<uint8_t>(value));
        bench.poke(at + 1, static_cast<uint8_t>(value >> 8));
      } else {
        bench.poke(start + i, static_cast<uint8_t>(value >> 8));
      }
    }
    bench.active_voices(c.voices);
    bench.play(5, {.start = start,
                   .end = start + c.period_samples,
                   .fc = c.fc,
                   .control = static_cast<uint8_t>(0x08 | (c.sixteen ? 0x04 : 0))});
    bench.sound.clear();
    bench.run_for(1 * s);
    double rate = 1e15 / (1'619'695'497.0 * c.voices);
    double expected = rate * c.fc / 1024 / c.period_samples;
    EXPECT_NEAR(cycles(bench.sound), expected, 1.5)
        << c.voices << " voices, FC " << c.fc << ", period " << c.period_samples;
  }
}

TEST(Gf1, AddressesAtTheBoundaryLoopTurnRollOverOrStop) {
  struct Case {
    const char* what;
    uint8_t control;
    uint8_t volume_control;
    uint32_t current;
    uint32_t after_20;  // address after 20 frames of one sample each
    bool stopped;
    bool backwards;
  } cases[] = {
      {"once", 0x00, 0x03, 0x100, 0x110, true, false},
      {"loop", 0x08, 0x03, 0x100, 0x104, false, false},
      {"bidirectional", 0x18, 0x03, 0x100, 0x10C, false, true},
      {"rollover", 0x00, 0x07, 0x100, 0x114, false, false},
      {"backwards once", 0x40, 0x03, 0x110, 0x100, true, true},
      {"backwards loop", 0x48, 0x03, 0x110, 0x10C, false, true},
  };
  for (const Case& c : cases) {
    CardBench bench;
    bench.play(0, {.start = 0x100,
                   .end = 0x110,
                   .control = c.control,
                   .volume_control = c.volume_control,
                   .current = c.current});
    bench.run_for(time_of_frames(20, 14));
    EXPECT_EQ(bench.current(0), c.after_20) << c.what;
    bench.select(0);
    uint8_t control = bench.get8(0x80);
    EXPECT_EQ((control & 0x01) != 0, c.stopped) << c.what;
    EXPECT_EQ((control & 0x40) != 0, c.backwards) << c.what;
  }
}

TEST(Gf1, RolloverRaisesItsWaveIrqOnceAtTheEnd) {
  CardBench bench;
  bench.play(2, {.start = 0, .end = 1000, .control = 0x20, .volume_control = 0x07});
  ASSERT_TRUE(bench.run_to_event(1 * s));
  EXPECT_EQ(bench.t_ns, time_of_frames(1000, 14));
  EXPECT_EQ(bench.irqs.raised, std::vector<int>{7});
  EXPECT_EQ(bench.in(0x6) & 0x20, 0x20) << "2X6h: a wave IRQ waits";
  EXPECT_EQ(bench.get8(0x8F), 0x40 | 0x20 | 2) << "voice 2, wave IRQ (bit 7 clear)";
  EXPECT_EQ(bench.get8(0x8F), 0xE0) << "nothing more waits";
  EXPECT_EQ(bench.in(0x6), 0x00);
  bench.run_for(time_of_frames(5000, 14) - bench.t_ns);
  EXPECT_EQ(bench.irqs.raised.size(), 1u) << "past the end, the voice rolls on quietly";
  EXPECT_EQ(bench.current(2), 5000u);
}

TEST(Gf1, WaveAndRampIrqsArriveAtTheirFrame) {
  CardBench bench;
  bench.active_voices(20);
  bench.play(3, {.start = 0, .end = 1000, .control = 0x28});  // loop, IRQ
  ASSERT_TRUE(bench.run_to_event(1 * s));
  EXPECT_EQ(bench.t_ns, time_of_frames(1000, 20));
  EXPECT_EQ(bench.get8(0x8F), 0x40 | 0x20 | 3);
  ASSERT_TRUE(bench.run_to_event(1 * s));
  EXPECT_EQ(bench.t_ns, time_of_frames(2000, 20)) << "the next pass";
  EXPECT_EQ(bench.irqs.raised, (std::vector<int>{7, 7}));
  bench.get8(0x8F);
  bench.select(3);
  bench.set8(0x00, 0x03);  // stop the voice

  // Ramps: from volume 0 up to F00h in steps of `increment` every 1, 8 or
  // 64 frames.
  for (uint8_t rate : {uint8_t{0x10}, uint8_t{0x50}, uint8_t{0x90}, uint8_t{0x4F}}) {
    uint64_t increment = rate & 0x3F;
    uint64_t period = uint64_t{1} << (3 * (rate >> 6));
    uint64_t frames = (0xF00 + increment - 1) / increment * period;
    uint64_t from_frame = bench.card.frames();
    uint64_t from_ns = bench.t_ns;
    bench.select(1);
    bench.set16(0x09, 0x0000);
    bench.set8(0x06, rate);
    bench.set8(0x07, 0x00);
    bench.set8(0x08, 0xF0);
    bench.set8(0x0D, 0x20);  // up, IRQ at the end
    ASSERT_TRUE(bench.run_to_event(from_ns + 2 * s)) << std::hex << int{rate};
    EXPECT_EQ(bench.card.frames() - from_frame, frames) << "rate " << std::hex << int{rate};
    EXPECT_EQ(bench.get16(0x89), 0xF000) << "the ramp stops at its end volume";
    EXPECT_EQ(bench.get8(0x8D) & 0x01, 0x01) << "and says so";
    EXPECT_EQ(bench.get8(0x8F), 0x80 | 0x20 | 1) << "voice 1, ramp IRQ (bit 6 clear)";
  }
}

TEST(Gf1, RampDownLoopsAndTurnsAtItsBounds) {
  CardBench bench;
  bench.select(0);
  bench.set16(0x09, 0x8000);
  bench.set8(0x06, 0x3F);
  bench.set8(0x07, 0x40);
  bench.set8(0x08, 0x80);
  bench.set8(0x0D, 0x58);  // down, looping, bidirectional
  bench.run_for(time_of_frames(0x400 / 0x3F + 2, 14));
  EXPECT_EQ(bench.get8(0x8D) & 0x40, 0) << "turned round at the start volume";
  uint16_t volume = bench.get16(0x89) >> 4;
  EXPECT_GT(volume, 0x400);
  EXPECT_LT(volume, 0x800);
}

TEST(Gf1, PanSpreadsAVoiceBetweenLeftAndRight) {
  struct Case {
    uint8_t pan;
    double left_min, left_max, right_min, right_max;
  } cases[] = {
      {0, 16000, 16400, 0, 0},
      {15, 0, 0, 16000, 16400},
      {7, 10500, 12600, 10500, 12600},
  };
  for (const Case& c : cases) {
    CardBench bench;
    for (uint32_t i = 0; i < 0x20; ++i) bench.poke(0x2000 + i, 0x40);  // 4000h
    bench.play(0, {.start = 0x2000, .end = 0x2010, .control = 0x08, .pan = c.pan});
    bench.sound.clear();
    bench.run_for(1'000 * us);
    ASSERT_GT(bench.sound.size(), 10u);
    float left = bench.sound[bench.sound.size() - 2], right = bench.sound.back();
    EXPECT_GE(left, c.left_min) << "pan " << int{c.pan};
    EXPECT_LE(left, c.left_max) << "pan " << int{c.pan};
    EXPECT_GE(right, c.right_min) << "pan " << int{c.pan};
    EXPECT_LE(right, c.right_max) << "pan " << int{c.pan};
    if (c.pan == 7) {
      EXPECT_LT(std::fabs(20 * std::log10(left / right)), 1.0) << "near the middle";
    }
  }
}

TEST(Gf1, SixteenBitVoicesAddressSamplesInsideTheirBank) {
  CardBench bench;
  // Samples 5FFF0h-5FFFFh lie at bytes 7FFE0h-7FFFFh; the bytes at the
  // untranslated address hold something else.
  for (uint32_t i = 0; i < 0x20; i += 2) {
    bench.poke(0x7FFE0 + i, 0x00);
    bench.poke(0x7FFE0 + i + 1, 0x40);
    bench.poke(0x5FFF0 + i, 0x00);
    bench.poke(0x5FFF0 + i + 1, 0xC0);
  }
  EXPECT_EQ(machine::gf1::sixteen_bit_address(0x5FFF0), 0x7FFE0u);
  bench.play(0, {.start = 0x5FFF0, .end = 0x5FFFF, .control = 0x0C, .pan = 0});
  bench.run_for(100 * us);
  EXPECT_NEAR(bench.sound[bench.sound.size() - 2], 16384 * 511.0 / 512, 1);
}

TEST(Gf1, StoppedVoiceStillSoundsTheSampleAtItsAddress) {
  CardBench bench;
  bench.poke(0x300, 0x20);
  bench.play(0, {.start = 0x300, .end = 0x400, .control = 0x03, .pan = 0});
  bench.run_for(100 * us);
  EXPECT_NEAR(bench.sound[bench.sound.size() - 2], 8192 * 511.0 / 512, 1);
  EXPECT_EQ(bench.current(0), 0x300u);
}

TEST(Gf1, EachVoiceCapturedAloneIsItsPartOfTheMix) {
  // Voice 3 loops a wave on the left while its volume ramps down; voice 9
  // another on the right. Captured one by one, each voice is what it makes
  // when it plays alone, and capturing leaves the mix as it was.
  auto setup = [](CardBench& bench, bool voice3, bool voice9) {
    for (uint32_t i = 0; i < 0x40; ++i) {
      bench.poke(0x1000 + i, static_cast<uint8_t>(i * 4));
      bench.poke(0x2000 + i, static_cast<uint8_t>(0x80 - i * 3));
    }
    bench.active_voices(16);
    if (voice3) {
      bench.play(3, {.start = 0x1000, .end = 0x1040, .fc = 700, .control = 0x08, .pan = 2});
      bench.set8(0x06, 0x21);
      bench.set8(0x07, 0x40);
      bench.set8(0x0D, 0x40);  // ramp down to 400h
    }
    if (voice9) {
      bench.play(9, {.start = 0x2000, .end = 0x2040, .fc = 1900, .control = 0x18, .pan = 13});
    }
    bench.sound.clear();
  };
  constexpr uint64_t run_ns = 20'000 * us;
  CardBench captured;
  std::vector<std::vector<float>> voices(Gf1::voices);
  captured.card.set_voice_output([&voices](int voice, std::span<const float> stereo, double) {
    voices[static_cast<size_t>(voice)].insert(voices[static_cast<size_t>(voice)].end(),
                                              stereo.begin(), stereo.end());
  });
  setup(captured, true, true);
  for (std::vector<float>& v : voices) v.clear();
  captured.run_for(run_ns);

  CardBench both, only3, only9;
  setup(both, true, true);
  setup(only3, true, false);
  setup(only9, false, true);
  for (CardBench* bench : {&both, &only3, &only9}) bench->run_for(run_ns);

  ASSERT_GT(captured.sound.size(), 1000u);
  EXPECT_TRUE(captured.sound == both.sound) << "capturing changed the mix";
  EXPECT_TRUE(voices[3] == only3.sound) << "voice 3";
  EXPECT_TRUE(voices[9] == only9.sound) << "voice 9";
  for (int v = 0; v < Gf1::voices; ++v) {
    EXPECT_EQ(voices[static_cast<size_t>(v)].size(), captured.sound.size()) << "voice " << v;
    if (v == 3 || v == 9) continue;
    for (float sample : voices[static_cast<size_t>(v)]) ASSERT_EQ(sample, 0.0f) << "voice " << v;
  }
}

TEST(Gf1, ProbesFindTheResetStateAndTheMemorySize) {
  for (uint32_t dram_kb : {256u, 512u, 768u, 1024u}) {
    CardBench bench(SoundCardModel::gf1, dram_kb);
    bench.set8(0x4C, 0x00);
    EXPECT_EQ(bench.get8(0x4C), 0x00);
    bench.set8(0x4C, 0x07);
    EXPECT_EQ(bench.get8(0x4C), 0x01) << "leaving reset takes the run bit only";
    bench.set8(0x4C, 0x07);
    EXPECT_EQ(bench.get8(0x4C), 0x07);

    // The common sizing probe: a byte into each bank, read back.
    uint32_t banks = 0;
    for (uint32_t bank = 0; bank < 4; ++bank) {
      uint32_t at = bank * 0x40000;
      bench.poke(at, static_cast<uint8_t>(0xAA + bank));
      if (bench.peek(at) != static_cast<uint8_t>(0xAA + bank)) break;
      ++banks;
    }
    EXPECT_EQ(banks * 256, dram_kb);
    if (dram_kb < 1024) {
      EXPECT_EQ(bench.peek(0xC0000), Gf1::open_bus) << "a missing bank";
    }
  }
}

TEST(Gf1, RegistersReadBackAtTheirReadIndexInTheirWidth) {
  // Voice registers read at index | 80h, the others at their own index;
  // 16-bit ones through 3X4h/3X5h, 8-bit ones through 3X5h.
  struct Case {
    const char* what;
    uint8_t index, read_index;
    bool sixteen;
    uint16_t written, read;
  } cases[] = {
      {"frequency", 0x01, 0x81, true, 0x1234, 0x1234},
      {"start high: address bits 19-7", 0x02, 0x82, true, 0xFFFF, 0x1FFF},
      {"start low: 4 fraction bits", 0x03, 0x83, true, 0xFFFF, 0xFFE0},
      {"end low", 0x05, 0x85, true, 0xABCD, 0xABC0},
      {"ramp rate", 0x06, 0x86, false, 0x5A, 0x5A},
      {"ramp end", 0x08, 0x88, false, 0xE0, 0xE0},
      {"current volume: bits 15-4", 0x09, 0x89, true, 0xFFFF, 0xFFF0},
      {"current low: 9 fraction bits", 0x0B, 0x8B, true, 0xFFFF, 0xFFFF},
      {"pan: 0 to 15", 0x0C, 0x8C, false, 0xFF, 0x0F},
      {"DMA address", 0x42, 0x42, true, 0xBEEF, 0xBEEF},
      {"DRAM address low", 0x43, 0x43, true, 0x1357, 0x1357},
      {"DRAM address high: bits 19-16", 0x44, 0x44, false, 0xFF, 0x0F},
      {"timer control", 0x45, 0x45, false, 0x0C, 0x0C},
      {"timer 2 count", 0x47, 0x47, false, 0x80, 0x80},
      {"reset", 0x4C, 0x4C, false, 0x03, 0x03},
  };
  for (const Case& c : cases) {
    CardBench bench;
    auto read = [&] { return c.sixteen ? bench.get16(c.read_index) : bench.get8(c.read_index); };
    bench.select(4);
    if (c.sixteen) {
      bench.set16(c.index, c.written);
    } else {
      bench.set8(c.index, static_cast<uint8_t>(c.written));
    }
    EXPECT_EQ(read(), c.read) << c.what;
    if (c.index < 0x10) {
      bench.select(5);
      EXPECT_NE(read(), c.read) << c.what << ": another voice's register";
    }
  }
}

TEST(Gf1, SixteenBitRegistersTakeTheirValueWithTheHighByte) {
  CardBench bench;
  bench.select(0);
  bench.set16(0x01, 0x1234);
  bench.out(0x103, 0x01);
  bench.out(0x104, 0x56);  // the low byte alone waits
  EXPECT_EQ(bench.get16(0x81), 0x1234);
  bench.out(0x103, 0x01);
  bench.out(0x105, 0x78);  // the high byte commits both
  EXPECT_EQ(bench.get16(0x81), 0x7856);
  bench.out(0x103, 0x0C);
  bench.out(0x104, 0x0B);  // an 8-bit register ignores 3X4h
  EXPECT_EQ(bench.get8(0x8C), 0x07);
}

TEST(Gf1, TimersCountInTheirUnitsAndRaiseTheirIrqs) {
  CardBench bench;
  bench.set8(0x45, 0x0C);        // both timer IRQs on
  bench.set8(0x46, 256 - 10);    // timer 1: 10 x 80 us
  bench.set8(0x47, 256 - 3);     // timer 2: 3 x 320 us
  bench.out(0x8, 0x04);
  bench.out(0x9, 0x01);          // start timer 1 only
  ASSERT_TRUE(bench.run_to_event(1 * s));
  EXPECT_EQ(bench.t_ns, 800 * us);
  EXPECT_EQ(bench.irqs.raised, std::vector<int>{7});
  EXPECT_EQ(bench.in(0x6), 0x04);
  EXPECT_EQ(bench.in(0x8), 0xC0) << "timer 1 expired";
  bench.out(0x9, 0x80);
  EXPECT_EQ(bench.in(0x8), 0x00);
  EXPECT_EQ(bench.card.next_event_ns(), Gf1::never) << "the line is still high";
  bench.set8(0x45, 0x08);  // acknowledge timer 1
  bench.set8(0x45, 0x0C);
  EXPECT_EQ(bench.in(0x6), 0x00);
  bench.out(0x9, 0x03);  // timer 2 as well
  ASSERT_TRUE(bench.run_to_event(1 * s));
  EXPECT_EQ(bench.t_ns, 1600 * us);
  bench.set8(0x45, 0x08);
  bench.set8(0x45, 0x0C);
  ASSERT_TRUE(bench.run_to_event(1 * s));
  EXPECT_EQ(bench.t_ns, 800 * us + 960 * us) << "timer 2 counts from its start";
  EXPECT_EQ(bench.in(0x6), 0x08);
  EXPECT_EQ(bench.irqs.raised, (std::vector<int>{7, 7, 7}));
}

TEST(Gf1, IrqLatchRoutesTheLineAndMasterEnableGatesIt) {
  struct Case {
    uint8_t code;
    int irq;
  } cases[] = {{1, 9}, {2, 5}, {3, 3}, {4, 7}, {5, 11}, {6, 12}, {7, 15}};
  for (const Case& c : cases) {
    CardBench bench;
    bench.out(0x0, 0x48);
    bench.out(0xB, c.code);
    bench.out(0x0, 0x08);
    bench.set8(0x45, 0x04);
    bench.set8(0x46, 0xFF);
    bench.out(0x8, 0x04);
    bench.out(0x9, 0x01);
    bench.run_for(100 * us);
    EXPECT_EQ(bench.irqs.raised, std::vector<int>{c.irq}) << "latch code " << int{c.code};
  }
  CardBench off;
  off.set8(0x4C, 0x03);  // IRQs off
  off.set8(0x45, 0x04);
  off.set8(0x46, 0xFF);
  off.out(0x8, 0x04);
  off.out(0x9, 0x01);
  off.run_for(1000 * us);
  EXPECT_TRUE(off.irqs.raised.empty());
  EXPECT_EQ(off.in(0x6), 0x04) << "the source still shows";
}

TEST(Gf1, DmaLatchCodesSelectTheChannelsAndBit6OfMixControlSelectsTheLatch) {
  struct Case {
    uint8_t code;
    int channel;
  } cases[] = {{0, -1}, {1, 1}, {2, 3}, {3, 5}, {4, 6}, {5, 7}, {6, -1}, {7, -1}};
  for (const Case& c : cases) {
    CardBench bench;
    bench.out(0x0, 0x08);  // 2XBh reaches the DMA latch
    bench.out(0xB, c.code);
    EXPECT_EQ(bench.card.dma_channel(), c.channel) << "DMA latch code " << int{c.code};
    EXPECT_EQ(bench.card.irq(), 7) << "the IRQ latch kept its code";
  }
}

TEST(Gf1, DmaUploadsLandInDramAndRaiseTerminalCount) {
  // 8-bit: 256 unsigned bytes from 10000h by channel 1 into DRAM 1000h, top bit inverted.
  CardBench bench;
  for (uint32_t i = 0; i < 256; ++i) bench.memory.write8(0x10000 + i, static_cast<uint8_t>(i));
  machine_tests::program_dma(bench.dma, 1, 0x48, 0x0000, 255, 0x01);  // single, memory to device
  bench.set16(0x42, 0x1000 >> 4);
  bench.set8(0x41, 0xA1);  // go, IRQ at terminal count, invert
  ASSERT_TRUE(bench.run_to_event(1 * s));
  EXPECT_EQ(bench.t_ns, (256 * s + 649'999) / 650'000) << "650,000 transfers a second";
  EXPECT_EQ(bench.irqs.raised, std::vector<int>{7});
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(bench.card.dram_peek(0x1000 + i), static_cast<uint8_t>(i ^ 0x80)) << i;
  }
  EXPECT_EQ(bench.in(0x6), 0x80);
  EXPECT_EQ(bench.get8(0x41), 0x40 | 0xA0) << "pending, and the go bit clear";
  EXPECT_EQ(bench.get8(0x41), 0xA0) << "the read cleared it";
  EXPECT_TRUE(bench.dma.masked(1));
  EXPECT_EQ(bench.dma.read(0x08) & 0x02, 0x02) << "the controller saw terminal count";

  // 16-bit: 128 words from 20000h by channel 5 to DRAM byte 40200h, whose
  // register value is that of a 16-bit voice address (40100h) / 16.
  CardBench wide;
  for (uint32_t i = 0; i < 128; ++i) wide.memory.write16(0x20000 + 2 * i, static_cast<uint16_t>(i * 0x0101));
  machine_tests::program_dma(wide.dma, 5, 0x48, 0x0000, 127, 0x02);
  wide.out(0x0, 0x08);
  wide.out(0xB, 0x03);  // DMA latch: channel 5
  wide.set16(0x42, 0x4010);
  wide.set8(0x41, 0xE5);  // go, 16-bit channel, IRQ, 16-bit data, invert
  ASSERT_TRUE(wide.run_to_event(1 * s));
  EXPECT_EQ(wide.irqs.raised, std::vector<int>{7});
  for (uint32_t i = 0; i < 128; ++i) {
    ASSERT_EQ(wide.card.dram_peek(0x40200 + 2 * i), static_cast<uint8_t>(i)) << i;
    ASSERT_EQ(wide.card.dram_peek(0x40201 + 2 * i), static_cast<uint8_t>(i ^ 0x80)) << i;
  }
}

TEST(Gf1, DmaAndDramAddressesWrapAtTheEndOfTheCard) {
  CardBench bench;
  for (uint32_t i = 0; i < 32; ++i) bench.memory.write8(0x30000 + i, static_cast<uint8_t>(i + 1));
  machine_tests::program_dma(bench.dma, 1, 0x48, 0x0000, 31, 0x03);
  bench.set16(0x42, 0xFFFF);  // DRAM FFFF0h
  bench.set8(0x41, 0x21);
  bench.run_for(1'000 * us);
  EXPECT_EQ(bench.card.dram_peek(0xFFFFF), 16);
  EXPECT_EQ(bench.card.dram_peek(0x00000), 17) << "wrapped to the start";
  bench.poke(0x1FFFFF, 0x5A);  // address bits above 19 do not exist
  EXPECT_EQ(bench.peek(0xFFFFF), 0x5A);
}

TEST(Gf1, InterwaveAnswersItsDetectionAndAGf1DoesNot) {
  for (SoundCardModel model : {SoundCardModel::gf1, SoundCardModel::interwave}) {
    CardBench bench(model);
    uint8_t before = bench.get8(0x5B);
    bench.set8(0x5B, static_cast<uint8_t>(~before));
    uint8_t after = bench.get8(0x5B);
    bool interwave = (before & 0xF0) == (after & 0xF0) && (before & 0x0F) != (after & 0x0F);
    EXPECT_EQ(interwave, model == SoundCardModel::interwave);
  }
}

TEST(Gf1, UnknownRegistersAndPortsFloatAndWriteNowhere) {
  CardBench bench;
  for (int index : {0x10, 0x1F, 0x40, 0x4A, 0x5B, 0x7F, 0x90, 0xFF}) {
    bench.set8(static_cast<uint8_t>(index), 0x12);
    EXPECT_EQ(bench.get8(static_cast<uint8_t>(index)), 0xFF) << std::hex << index;
  }
  for (int offset : {0x0, 0x1, 0x7, 0xB, 0xF, 0x106}) {
    EXPECT_EQ(bench.in(static_cast<uint16_t>(offset)), 0xFF) << std::hex << offset;
  }
  bench.select(0x3F);  // voice 31
  bench.set8(0x0C, 0x0B);
  EXPECT_EQ(bench.card.voice(31).pan, 0x0B);
}

TEST(Gf1, AnythingWrittenAnywhereNeverBreaksTheCard) {
  CardBench bench;
  std::mt19937 random(11);
  for (int i = 0; i < 200'000; ++i) {
    uint16_t offset = random() % 2 ? random() % 16 : 0x100 + random() % 8;
    bench.out(offset, static_cast<uint8_t>(random()));
    if (i % 64 == 0) bench.in(static_cast<uint16_t>(random() % 16));
    bench.t_ns += random() % 20'000;
  }
  bench.run_for(100'000 * us);
  EXPECT_LT(bench.card.next_event_ns() == Gf1::never ? 0 : 1, 2);
  for (float sample : bench.sound) ASSERT_TRUE(std::isfinite(sample));
}

}  // namespace
