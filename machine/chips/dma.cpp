#include "machine/chips/dma.h"

namespace machine {

namespace {
constexpr uint8_t type_mask = 0x0C;  // mode bits 3-2: transfer type
constexpr uint8_t type_write = 0x04;  // device to memory
constexpr uint8_t type_read = 0x08;   // memory to device
constexpr uint8_t auto_initialise = 0x10;
constexpr uint8_t decrement = 0x20;
constexpr uint8_t controller_disable = 0x04;  // command register bit 2
}  // namespace

bool Dma::decode(uint16_t port, int& controller, int& reg) {
  if (port <= last_port) {
    controller = 0;
    reg = port;
    return true;
  }
  if (port >= first_word_port && port <= last_word_port) {
    controller = 1;
    reg = (port - first_word_port) >> 1;  // address line 0 is not decoded
    return true;
  }
  return false;
}

bool Dma::usable(int channel) const {
  if (channel < 0 || channel > 7 || channel == 4) return false;
  const Controller& c = controllers_[channel >> 2];
  return !at(channel).masked && !(c.command & controller_disable);
}

uint32_t Dma::linear(int channel) const {
  uint8_t page = pages_[page_port[channel] & 0x0F];
  const Channel& ch = at(channel);
  if (channel < 4) return uint32_t{page} << 16 | ch.address;
  return uint32_t{page & 0xFEu} << 16 | uint32_t{ch.address} << 1;
}

bool Dma::step(int channel) {
  Controller& c = controllers_[channel >> 2];
  Channel& ch = c.channels[channel & 3];
  ch.address = static_cast<uint16_t>(ch.mode & decrement ? ch.address - 1 : ch.address + 1);
  bool terminal = ch.count == 0;
  ch.count = static_cast<uint16_t>(ch.count - 1);
  if (!terminal) return false;
  c.status |= static_cast<uint8_t>(1u << (channel & 3));
  if (ch.mode & auto_initialise) {
    ch.address = ch.base_address;
    ch.count = ch.base_count;
  } else {
    ch.masked = true;
  }
  return true;
}

std::optional<DmaLine::Transfer> Dma::dma_read(int channel) {
  if (!usable(channel)) return std::nullopt;
  Transfer t;
  uint32_t at_linear = linear(channel);
  // A channel programmed for another type still runs its cycle; the device
  // then sees an idle bus.
  bool reads = (at(channel).mode & type_mask) == type_read;
  if (channel < 4) {
    t.data = reads ? memory_.read8(at_linear) : 0xFF;
  } else {
    t.data = reads ? memory_.read16(at_linear) : 0xFFFF;
  }
  t.terminal_count = step(channel);
  return t;
}

std::optional<bool> Dma::dma_write(int channel, uint16_t data) {
  if (!usable(channel)) return std::nullopt;
  uint32_t at_linear = linear(channel);
  if ((at(channel).mode & type_mask) == type_write) {
    uint32_t bytes = channel < 4 ? 1 : 2;
    if (channel < 4) {
      memory_.write8(at_linear, static_cast<uint8_t>(data));
    } else {
      memory_.write16(at_linear, data);
    }
    if (memory_written_) memory_written_(at_linear, bytes);
  }
  return step(channel);
}

uint32_t Dma::transfers_left(int channel) const {
  if (!usable(channel)) return 0;
  return uint32_t{at(channel).count} + 1;
}

uint8_t Dma::read(uint16_t port) {
  uint8_t value = peek(port);
  int controller = 0, reg = 0;
  if (port >= first_page_port && port <= last_page_port) return value;
  if (!decode(port, controller, reg)) return value;
  Controller& c = controllers_[controller];
  if (reg < 8) c.flip_flop = !c.flip_flop;  // the next read gives the other byte
  if (reg == 0x8) c.status = 0;             // reading the status clears terminal counts
  return value;
}

uint8_t Dma::peek(uint16_t port) const {
  if (port >= first_page_port && port <= last_page_port) return pages_[port & 0x0F];
  int controller = 0, reg = 0;
  if (!decode(port, controller, reg)) return 0xFF;
  const Controller& c = controllers_[controller];
  if (reg < 8) {
    // Register bit 0: count (1) or address (0) of channel reg/2; the
    // flip-flop picks the byte.
    const Channel& ch = c.channels[reg >> 1];
    uint16_t value = reg & 1 ? ch.count : ch.address;
    return static_cast<uint8_t>(c.flip_flop ? value >> 8 : value);
  }
  switch (reg) {
    case 0x8:  // status: bits 3-0 terminal count reached
      return c.status;
    case 0xD:  // temporary register (memory-to-memory transfers; never used here)
      return c.temporary;
    default:  // write-only registers
      return 0xFF;
  }
}

void Dma::write(uint16_t port, uint8_t value) {
  if (port >= first_page_port && port <= last_page_port) {
    pages_[port & 0x0F] = value;
    return;
  }
  int controller = 0, reg = 0;
  if (decode(port, controller, reg)) write_register(controller, reg, value);
}

void Dma::write_register(int controller, int reg, uint8_t value) {
  Controller& c = controllers_[controller];
  if (reg < 8) {
    // Base and current register together, low byte then high byte.
    Channel& ch = c.channels[reg >> 1];
    uint16_t& base = reg & 1 ? ch.base_count : ch.base_address;
    base = c.flip_flop ? static_cast<uint16_t>((base & 0x00FF) | value << 8)
                       : static_cast<uint16_t>((base & 0xFF00) | value);
    (reg & 1 ? ch.count : ch.address) = base;
    c.flip_flop = !c.flip_flop;
    return;
  }
  switch (reg) {
    case 0x8:  // command
      c.command = value;
      break;
    case 0x9:  // request register (software requests): not supported
      break;
    case 0xA:  // single mask: bits 1-0 channel, bit 2 set (1) or clear (0)
      c.channels[value & 3].masked = (value & 0x04) != 0;
      break;
    case 0xB:  // mode: bits 1-0 channel, the rest the mode
      c.channels[value & 3].mode = value & 0xFC;
      break;
    case 0xC:  // clear the byte flip-flop
      c.flip_flop = false;
      break;
    case 0xD:  // master clear: as after reset
      for (Channel& ch : c.channels) ch.masked = true;
      c.flip_flop = false;
      c.command = 0;
      c.status = 0;
      c.temporary = 0;
      break;
    case 0xE:  // clear all mask bits
      for (Channel& ch : c.channels) ch.masked = false;
      break;
    case 0xF:  // write all mask bits: bit n masks channel n
      for (int n = 0; n < 4; ++n) c.channels[n].masked = (value >> n & 1) != 0;
      break;
    default:
      break;
  }
}

}  // namespace machine
