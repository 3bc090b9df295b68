#include "frontends/common/sound_options.h"

#include <charconv>

namespace frontends {

const char* const sound_options_help =
    "  --sound-card none|gf1|interwave\n"
    "                       the sound card: none, a Gravis UltraSound (GF1) or an\n"
    "                       UltraSound PnP with the Interwave chip (default)\n"
    "  --sound-card-port HEX, --sound-card-irq N, --sound-card-dma N\n"
    "                       where the card sits: port 210-260, IRQ 2/9, 3, 5, 7,\n"
    "                       11, 12 or 15, DMA 1, 3, 5, 6 or 7 (default: where\n"
    "                       ULTRASND says, else 220, 7 and 1); without ULTRASND\n"
    "                       in the environment, DOS's gets the card's line\n"
    "  --sound-card-memory KB\n"
    "                       the card's sound memory: 256, 512, 768 or 1024 KB\n"
    "                       (default 1024)\n"
    "  --sound-filter on|off\n"
    "                       the classic card's (gf1) analogue low-pass near 8 kHz\n"
    "                       (default on; the Interwave has none)\n";

namespace {
bool number(const std::string& text, uint32_t& value, int base) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, error] = std::from_chars(first, last, value, base);
  return error == std::errc() && end == last && first != last;
}
}  // namespace

bool parse_sound_option(const std::vector<std::string>& words, size_t& i,
                        machine::SoundCardOptions& options, std::string& error) {
  const std::string& option = words[i];
  if (option != "--sound-card" && option != "--sound-card-port" &&
      option != "--sound-card-irq" && option != "--sound-card-dma" &&
      option != "--sound-card-memory" && option != "--sound-filter") {
    return false;
  }
  if (i + 1 >= words.size()) {
    error = option + " needs a value";
    return true;
  }
  const std::string& value = words[++i];
  uint32_t n = 0;
  if (option == "--sound-card") {
    if (value == "none") {
      options.model = machine::SoundCardModel::none;
    } else if (value == "gf1") {
      options.model = machine::SoundCardModel::gf1;
    } else if (value == "interwave") {
      options.model = machine::SoundCardModel::interwave;
    } else {
      error = "--sound-card: expected none, gf1 or interwave, got '" + value + "'";
    }
  } else if (option == "--sound-card-port") {
    if (!number(value, n, 16) || !machine::valid_sound_port(n)) {
      error = "--sound-card-port: expected 210 to 260 (hex, in steps of 10), got '" + value + "'";
    } else {
      options.port = static_cast<uint16_t>(n);
    }
  } else if (option == "--sound-card-irq") {
    if (!number(value, n, 10) || !machine::valid_sound_irq(n)) {
      error = "--sound-card-irq: expected 2, 3, 5, 7, 9, 11, 12 or 15, got '" + value + "'";
    } else {
      options.irq = static_cast<uint8_t>(n);
    }
  } else if (option == "--sound-card-dma") {
    if (!number(value, n, 10) || !machine::valid_sound_dma(n)) {
      error = "--sound-card-dma: expected 1, 3, 5, 6 or 7, got '" + value + "'";
    } else {
      options.dma = static_cast<uint8_t>(n);
    }
  } else if (option == "--sound-card-memory") {
    if (!number(value, n, 10) || !machine::valid_sound_memory_kb(n)) {
      error = "--sound-card-memory: expected 256, 512, 768 or 1024 (KB), got '" + value + "'";
    } else {
      options.dram_kb = n;
    }
  } else if (value == "on" || value == "off") {
    options.low_pass = value == "on";
  } else {
    error = "--sound-filter: expected on or off, got '" + value + "'";
  }
  return true;
}

}  // namespace frontends
