#include "machine/board/sound_settings.h"

#include <charconv>
#include <cstdio>

namespace machine {

namespace {
constexpr const char ultrasnd_prefix[] = "ULTRASND=";

std::string place_of(const SoundCardConfig& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%Xh, DMA %u, IRQ %u", c.port, c.dma, c.irq);
  return text;
}
}  // namespace

bool valid_sound_port(uint32_t port) {
  return port >= 0x210 && port <= 0x260 && (port & 0xF) == 0;
}

bool valid_sound_irq(uint32_t irq) {
  return irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 9 || irq == 11 || irq == 12 ||
         irq == 15;
}

bool valid_sound_dma(uint32_t dma) {
  return dma == 1 || dma == 3 || dma == 5 || dma == 6 || dma == 7;
}

bool valid_sound_memory_kb(uint32_t kb) {
  return kb >= 256 && kb <= 1024 && kb % 256 == 0;
}

std::optional<Ultrasnd> parse_ultrasnd(const std::string& value) {
  uint32_t numbers[5] = {};
  const char* at = value.data();
  const char* end = value.data() + value.size();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
    auto [next, error] = std::from_chars(at, end, numbers[i], i == 0 ? 16 : 10);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end && *at != ',') return std::nullopt;
  if (!valid_sound_port(numbers[0]) || !valid_sound_dma(numbers[1]) ||
      !valid_sound_dma(numbers[2]) || !valid_sound_irq(numbers[3]) ||
      !valid_sound_irq(numbers[4])) {
    return std::nullopt;
  }
  return Ultrasnd{static_cast<uint16_t>(numbers[0]), static_cast<uint8_t>(numbers[1]),
                  static_cast<uint8_t>(numbers[2]), static_cast<uint8_t>(numbers[3]),
                  static_cast<uint8_t>(numbers[4])};
}

std::string ultrasnd_line(const SoundCardConfig& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%X,%u,%u,%u,%u", ultrasnd_prefix, c.port, c.dma, c.dma,
                c.irq, c.irq);
  return text;
}

SoundCardPlacement place_sound_card(const SoundCardOptions& options,
                                    const std::vector<std::string>& environment) {
  SoundCardPlacement placement;
  SoundCardConfig& c = placement.config;
  c.model = options.model.value_or(SoundCardModel::interwave);
  c.dram_kb = options.dram_kb.value_or(c.dram_kb);
  c.low_pass = options.low_pass.value_or(c.low_pass);

  std::optional<std::string> user;
  for (const std::string& entry : environment) {
    if (entry.rfind(ultrasnd_prefix, 0) == 0) {
      user = entry.substr(sizeof ultrasnd_prefix - 1);
      break;
    }
  }
  Ultrasnd parsed;
  bool well_formed = false;
  if (user) {
    if (std::optional<Ultrasnd> p = parse_ultrasnd(*user)) {
      parsed = *p;
      well_formed = true;
    }
  }
  bool placed_by_options = options.port || options.irq || options.dma;
  if (well_formed && !placed_by_options) {
    c.port = parsed.port;
    c.dma = parsed.dma1;
    c.irq = parsed.irq1;
  }
  if (options.port) c.port = *options.port;
  if (options.irq) c.irq = *options.irq;
  if (options.dma) c.dma = *options.dma;

  if (user) {
    std::string said = std::string(ultrasnd_prefix) + *user;
    if (c.model == SoundCardModel::none) {
      placement.warning = said + " names a sound card, but none is installed";
    } else if (!well_formed) {
      placement.warning = said + " is not a place the card can take; the card is at " + place_of(c);
    } else if (parsed.port != c.port || parsed.dma1 != c.dma ||
               (parsed.irq1 == 2 ? 9 : parsed.irq1) != (c.irq == 2 ? 9 : c.irq)) {
      placement.warning = said + " does not match the card at " + place_of(c);
    }
  }
  return placement;
}

}  // namespace machine
