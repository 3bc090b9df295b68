// Programs a DMA channel as drivers of the time do: mask it, clear the
// flip-flop, set mode, address, count and page, unmask it.
#pragma once

#include <cstdint>

#include "machine/chips/dma.h"

namespace machine_tests {

inline void program_dma(machine::Dma& dma, int channel, uint8_t mode, uint16_t address,
                        uint16_t count, uint8_t page) {
  bool word = channel >= 4;
  auto port = [word](int reg) { return static_cast<uint16_t>(word ? 0xC0 + 2 * reg : reg); };
  int n = channel & 3;
  dma.write(port(0xA), static_cast<uint8_t>(0x04 | n));
  dma.write(port(0xC), 0);
  dma.write(port(0xB), static_cast<uint8_t>(mode | n));
  dma.write(port(2 * n), static_cast<uint8_t>(address));
  dma.write(port(2 * n), static_cast<uint8_t>(address >> 8));
  dma.write(port(2 * n + 1), static_cast<uint8_t>(count));
  dma.write(port(2 * n + 1), static_cast<uint8_t>(count >> 8));
  dma.write(machine::Dma::page_port[channel], page);
  dma.write(port(0xA), static_cast<uint8_t>(n));
}

}  // namespace machine_tests
