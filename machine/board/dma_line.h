// How a device moves data by DMA: it asks the DMA controller for one
// transfer on its channel at a time (DREQ answered by DACK). The DMA
// controller implements this; a test can give a device a fake.
#pragma once

#include <cstdint>
#include <optional>

namespace machine {

class DmaLine {
 public:
  struct Transfer {
    uint16_t data = 0;            // a byte on channels 0-3, a word on 5-7
    bool terminal_count = false;  // this was the channel's last transfer
  };

  virtual ~DmaLine() = default;
  // One transfer from memory to the device on `channel`; nothing while the
  // channel is masked (or is no channel).
  virtual std::optional<Transfer> dma_read(int channel) = 0;
  // One transfer from the device to memory; whether it was the last, or
  // nothing while the channel is masked.
  virtual std::optional<bool> dma_write(int channel, uint16_t data) = 0;
  // Transfers the channel will make before its terminal count (0 when masked).
  virtual uint32_t transfers_left(int channel) const = 0;
};

}  // namespace machine
