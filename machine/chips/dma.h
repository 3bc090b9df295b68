// The AT's two 8237A DMA controllers. The first (ports 00h-0Fh) serves the
// 8-bit channels 0-3; the second (ports C0h-DFh, registers on even ports)
// the 16-bit channels 4-7, channel 4 being the cascade from the first. Page
// registers (ports 81h-8Fh) give the address bits above the controllers':
// 8-bit channels reach page:address, a byte at a time within a 64 KB page;
// 16-bit channels reach (page bits 7-1):address*2, a word at a time within a
// 128 KB page.
//
// Devices ask for single transfers through DmaLine; the controller moves
// the data between them and memory, counts, and at terminal count reloads
// (auto-initialise) or masks the channel.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "machine/board/dma_line.h"
#include "machine/board/io_bus.h"
#include "machine/board/memory.h"

namespace machine {

class Dma : public PortDevice, public DmaLine {
 public:
  static constexpr uint16_t first_port = 0x00;  // channels 0-3
  static constexpr uint16_t last_port = 0x0F;
  static constexpr uint16_t first_page_port = 0x81;
  static constexpr uint16_t last_page_port = 0x8F;
  static constexpr uint16_t first_word_port = 0xC0;  // channels 4-7
  static constexpr uint16_t last_word_port = 0xDF;
  // Page register of each channel (4, the cascade, has none in use: 8Fh).
  static constexpr uint8_t page_port[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

  explicit Dma(Memory& memory) : memory_(memory) {}

  // Runs after the controller wrote memory (for the processor's caches of code).
  void set_memory_written(std::function<void(uint32_t linear, uint32_t bytes)> listener) {
    memory_written_ = std::move(listener);
  }

  // DmaLine
  std::optional<Transfer> dma_read(int channel) override;
  std::optional<bool> dma_write(int channel, uint16_t data) override;
  uint32_t transfers_left(int channel) const override;

  uint8_t read(uint16_t port);  // address and count bytes move the flip-flop; status clears TC
  uint8_t peek(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  // For tests: a channel's current address, count and page, and whether masked.
  uint16_t address(int channel) const { return at(channel).address; }
  uint16_t count(int channel) const { return at(channel).count; }
  uint8_t page(int channel) const { return pages_[page_port[channel & 7] & 0x0F]; }
  bool masked(int channel) const { return at(channel).masked; }
  uint8_t mode(int channel) const { return at(channel).mode; }

  // PortDevice
  uint8_t read_port(uint16_t port) override { return read(port); }
  void write_port(uint16_t port, uint8_t value) override { write(port, value); }

 private:
  struct Channel {
    uint16_t base_address = 0;  // as written, for auto-initialise
    uint16_t base_count = 0;
    uint16_t address = 0;  // current address (bytes or words)
    uint16_t count = 0;    // transfers left minus one
    uint8_t mode = 0;      // mode register: bits 3-2 type, 4 auto-init, 5 decrement, 7-6 mode
    bool masked = true;    // mask bit: no transfers
  };
  struct Controller {
    std::array<Channel, 4> channels{};
    bool flip_flop = false;  // next address/count byte is the high byte
    uint8_t command = 0;     // command register (08h/D0h): bit 2 disables the controller
    uint8_t status = 0;      // bits 3-0: terminal count reached (cleared on read)
    uint8_t temporary = 0;   // temporary register (0Dh/DAh read)
  };

  // Which controller and register a port reaches: register 0-15 as on ports 00h-0Fh.
  static bool decode(uint16_t port, int& controller, int& reg);
  const Channel& at(int channel) const {
    return controllers_[(channel >> 2) & 1].channels[channel & 3];
  }
  // The linear address of the channel's current transfer.
  uint32_t linear(int channel) const;
  // Moves a channel on after a transfer; true at terminal count.
  bool step(int channel);
  void write_register(int controller, int reg, uint8_t value);
  bool usable(int channel) const;

  Memory& memory_;
  std::array<Controller, 2> controllers_{};
  std::array<uint8_t, 16> pages_{};  // page registers 80h-8Fh (80h not decoded here)
  std::function<void(uint32_t, uint32_t)> memory_written_;
};

}  // namespace machine
