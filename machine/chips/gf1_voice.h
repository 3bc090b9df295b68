// One voice of the GF1 synthesizer and the loop that runs it, one output
// frame at a time: the sample at the current address (linearly
// interpolated by the address's fraction) times the current volume, panned;
// then the address moves by the frequency control and the volume ramps.
//
// Addresses are kept as the card keeps them: a 20-bit DRAM address in bits
// 28-9 and a 9-bit fraction in bits 8-0, so the low 16 bits are the "low"
// address register and bits 28-16 the "high" one. A 16-bit voice's address
// counts samples: sample a lies at byte (a & C0000h) | ((a & 1FFFFh) << 1),
// inside the 256 KB bank of bits 19-18.
#pragma once

#include <array>
#include <cstdint>

namespace machine {

namespace gf1 {
// Voice control (00h) and volume control (0Dh) share these bits.
constexpr uint8_t stopped = 0x01;        // read: the voice (ramp) has stopped
constexpr uint8_t stop = 0x02;           // write: stop it
constexpr uint8_t sixteen_bit = 0x04;    // voice control: 16-bit samples
constexpr uint8_t rollover = 0x04;       // volume control: pass the end address without stopping
constexpr uint8_t loop = 0x08;           // at the boundary, go round again
constexpr uint8_t bidirectional = 0x10;  // ... turning round
constexpr uint8_t irq_enable = 0x20;     // raise an IRQ at the boundary
constexpr uint8_t backwards = 0x40;      // moving down (address) / decreasing (volume)
constexpr uint8_t irq_pending = 0x80;    // read: that IRQ is waiting
constexpr uint8_t halted = stopped | stop;

constexpr uint32_t address_mask = 0x1FFFFFFF;  // 20 address bits and 9 fraction bits
constexpr uint32_t dram_mask = 0xFFFFF;        // the card's 1 MB address space
constexpr int volume_bits = 12;                // 4-bit exponent, 8-bit mantissa
constexpr int pan_positions = 16;

constexpr uint32_t sixteen_bit_address(uint32_t sample) {
  return (sample & 0xC0000) | ((sample & 0x1FFFF) << 1);
}
}  // namespace gf1

struct Gf1Voice {
  uint8_t control = gf1::halted;         // 00h voice control
  uint16_t frequency = 0;                // 01h frequency control: step = FC / 1024 samples
  uint32_t start = 0;                    // 02h/03h start address (4 fraction bits: 8-5)
  uint32_t end = 0;                      // 04h/05h end address (4 fraction bits)
  uint8_t ramp_rate = 0;                 // 06h bits 7-6 every 1/8/64/512 frames, 5-0 increment
  uint8_t ramp_start = 0;                // 07h lower volume bound, bits 11-4
  uint8_t ramp_end = 0;                  // 08h upper volume bound, bits 11-4
  uint16_t volume = 0;                   // 09h current volume, 12 bits (register bits 15-4)
  uint32_t current = 0;                  // 0Ah/0Bh current address (9 fraction bits)
  uint8_t pan = 7;                       // 0Ch 0 left to 15 right
  uint8_t volume_control = gf1::halted;  // 0Dh volume ramp control
  uint8_t mode = 0;                      // 15h (Interwave) bit 1: voice off in enhanced mode
  uint16_t ramp_frames = 0;              // frames since the ramp last stepped
};

// Gains the mixer uses: one per 12-bit volume, one per pan position and side.
struct Gf1Gains {
  Gf1Gains();
  std::array<float, 1 << gf1::volume_bits> volume{};
  std::array<float, gf1::pan_positions> left{};
  std::array<float, gf1::pan_positions> right{};
};

// Runs `voice` for `frames` output frames: adds its output to `mix`
// (stereo, interleaved; nullptr: nothing to hear) and sets its IRQ pending
// bits where it passes a boundary with its IRQ enabled. `dram` is the card's
// 1 MB address space.
void run_voice(Gf1Voice& voice, const uint8_t* dram, const Gf1Gains& gains, float* mix,
               uint32_t frames);

// Frames until `voice` sets an IRQ pending bit by itself (the first frame
// counts 1), or 0 when it will not.
uint64_t frames_to_voice_irq(const Gf1Voice& voice);

}  // namespace machine
