// The sound card on a bench: its ports driven as a program would, its IRQs
// recorded, its DMA served by a real DMA controller over a small memory,
// and its frames collected at the card's rate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/board/memory.h"
#include "machine/chips/dma.h"
#include "machine/chips/gf1.h"
#include "tests/machine/irq_recorder.h"

namespace machine_tests {

struct CardBench {
  static constexpr uint16_t base = 0x220;

  explicit CardBench(machine::SoundCardModel model = machine::SoundCardModel::gf1,
                     uint32_t dram_kb = 1024)
      : card(config(model, dram_kb), irqs, dma) {
    card.set_output([this](std::span<const float> stereo, double rate_hz) {
      sound.insert(sound.end(), stereo.begin(), stereo.end());
      last_rate_hz = rate_hz;
    });
  }
  static machine::SoundCardConfig config(machine::SoundCardModel model, uint32_t dram_kb) {
    machine::SoundCardConfig c;
    c.model = model;
    c.dram_kb = dram_kb;
    return c;
  }

  // Port accesses at the bench's present time, offsets from 2X0h.
  void out(uint16_t offset, uint8_t value) {
    card.advance_to(t_ns);
    card.write(static_cast<uint16_t>(base + offset), value);
  }
  uint8_t in(uint16_t offset) {
    card.advance_to(t_ns);
    return card.read(static_cast<uint16_t>(base + offset));
  }
  void select(int voice) { out(0x102, static_cast<uint8_t>(voice)); }
  void set8(uint8_t index, uint8_t value) {
    out(0x103, index);
    out(0x105, value);
  }
  void set16(uint8_t index, uint16_t value) {
    out(0x103, index);
    out(0x104, static_cast<uint8_t>(value));
    out(0x105, static_cast<uint8_t>(value >> 8));
  }
  uint8_t get8(uint8_t index) {
    out(0x103, index);
    return in(0x105);
  }
  uint16_t get16(uint8_t index) {
    out(0x103, index);
    return static_cast<uint16_t>(in(0x104) | in(0x105) << 8);
  }
  void poke(uint32_t address, uint8_t value) {
    set16(0x43, static_cast<uint16_t>(address));
    set8(0x44, static_cast<uint8_t>(address >> 16));
    out(0x107, value);
  }
  uint8_t peek(uint32_t address) {
    set16(0x43, static_cast<uint16_t>(address));
    set8(0x44, static_cast<uint8_t>(address >> 16));
    return in(0x107);
  }
  // An address as the address registers take it: high (bits 19-7) and low.
  void set_address(uint8_t high_index, uint32_t address, uint16_t fraction = 0) {
    set16(high_index, static_cast<uint16_t>(address >> 7));
    set16(static_cast<uint8_t>(high_index + 1),
          static_cast<uint16_t>((address & 0x7F) << 9 | fraction));
  }
  // The voice's current address (without fraction), read back.
  uint32_t current(int voice) {
    select(voice);
    return static_cast<uint32_t>(get16(0x8A) & 0x1FFF) << 7 | get16(0x8B) >> 9;
  }

  struct Play {
    uint32_t start = 0, end = 0;
    uint16_t fc = 1024;
    uint8_t control = 0;     // 00h as written (0: forwards, once, 8-bit)
    uint16_t volume = 0xFFF0;
    uint8_t pan = 7;
    uint8_t volume_control = 0x03;
    std::optional<uint32_t> current = std::nullopt;  // default: start
  };
  void play(int voice, const Play& p) {
    select(voice);
    set8(0x00, 0x03);
    set_address(0x02, p.start);
    set_address(0x04, p.end);
    set_address(0x0A, p.current.value_or(p.start));
    set16(0x01, p.fc);
    set16(0x09, p.volume);
    set8(0x0C, p.pan);
    set8(0x0D, p.volume_control);
    set8(0x00, p.control);
  }
  void active_voices(int n) { set8(0x0E, static_cast<uint8_t>(0xC0 | (n - 1))); }

  // Machine time passes; the card follows.
  void run_for(uint64_t ns) {
    t_ns += ns;
    card.advance_to(t_ns);
  }
  // Runs to the card's next event; false when it names none before `limit_ns`.
  bool run_to_event(uint64_t limit_ns) {
    uint64_t next = card.next_event_ns();
    if (next > limit_ns) return false;
    t_ns = next;
    card.advance_to(t_ns);
    return true;
  }

  IrqRecorder irqs;
  machine::Memory memory{0x200000};
  machine::Dma dma{memory};
  machine::Gf1 card;
  uint64_t t_ns = 0;
  std::vector<float> sound;  // stereo frames at the card's rate
  double last_rate_hz = 0;
};

}  // namespace machine_tests
