// Where the sound card sits, from the front-ends' options and the DOS
// environment. ULTRASND=<hex port>,<DMA>,<DMA>,<IRQ>,<IRQ> is the line the
// card's set-up program puts in the environment; a user's own, when it
// names a place the card can take and no option names one, places the card
// there, so that a program reading it finds the card. Options win over both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/chips/gf1.h"

namespace machine {

struct SoundCardOptions {
  std::optional<SoundCardModel> model = std::nullopt;  // none, gf1, interwave (default interwave)
  std::optional<uint16_t> port = std::nullopt;
  std::optional<uint8_t> irq = std::nullopt;
  std::optional<uint8_t> dma = std::nullopt;
  std::optional<uint32_t> dram_kb = std::nullopt;  // 256, 512, 768 or 1024 (default 1024)
  std::optional<bool> low_pass = std::nullopt;     // the GF1's analogue filter (default on)
};

struct SoundCardPlacement {
  SoundCardConfig config;
  std::string warning;  // one line for standard error when ULTRASND disagrees; empty if not
};

bool valid_sound_port(uint32_t port);  // 210h to 260h in steps of 10h
bool valid_sound_irq(uint32_t irq);    // 2, 3, 5, 7, 9, 11, 12, 15
bool valid_sound_dma(uint32_t dma);    // 1, 3, 5, 6, 7
bool valid_sound_memory_kb(uint32_t kb);  // 256, 512, 768, 1024

// A user's ULTRASND value as the card can take it: five comma-separated
// numbers (more are ignored), the port in hex, every value one the card has.
struct Ultrasnd {
  uint16_t port = 0;
  uint8_t dma1 = 0, dma2 = 0, irq1 = 0, irq2 = 0;
};
std::optional<Ultrasnd> parse_ultrasnd(const std::string& value);

// The card's ULTRASND line, e.g. "ULTRASND=220,1,1,7,7".
std::string ultrasnd_line(const SoundCardConfig& config);

SoundCardPlacement place_sound_card(const SoundCardOptions& options,
                                    const std::vector<std::string>& environment);

}  // namespace machine
