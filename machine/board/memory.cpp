#include "machine/board/memory.h"

#include <algorithm>
#include <cstring>

namespace machine {

Memory::Memory(uint32_t size_bytes) : ram_(std::max(size_bytes, extended_start)) {}

MappedDevice* Memory::device_at(uint32_t linear, uint32_t& offset) const {
  for (const Mapping& m : mappings_) {
    if (linear - m.start < m.size) {
      offset = linear - m.start;
      return m.device;
    }
  }
  return nullptr;
}

MappedDevice* Memory::device_holding(uint32_t linear, uint32_t size, uint32_t& offset) const {
  for (const Mapping& m : mappings_) {
    if (linear - m.start < m.size && size <= m.size - (linear - m.start)) {
      offset = linear - m.start;
      return m.device;
    }
  }
  return nullptr;
}

void Memory::map_device(uint32_t start, uint32_t size, MappedDevice* device) {
  mappings_.push_back({start, size, device});
}

bool Memory::is_ram(uint32_t linear, uint32_t size) const {
  if (linear > ram_.size() || size > ram_.size() - linear) return false;
  for (const Mapping& m : mappings_) {
    if (linear < m.start + m.size && m.start < linear + size) return false;
  }
  return true;
}

uint8_t Memory::read8(uint32_t linear) {
  uint32_t offset = 0;
  if (MappedDevice* d = device_at(linear, offset)) return d->read(offset);
  return linear < ram_.size() ? ram_[linear] : 0xFF;
}

uint8_t Memory::peek(uint32_t linear) const {
  return linear < ram_.size() ? ram_[linear] : 0xFF;
}

void Memory::write8(uint32_t linear, uint8_t value) {
  uint32_t offset = 0;
  if (MappedDevice* d = device_at(linear, offset)) {
    d->write(offset, value);
  } else if (linear < ram_.size()) {
    ram_[linear] = value;
  }
}

uint16_t Memory::read16(uint32_t linear) {
  return static_cast<uint16_t>(read8(linear) | read8(linear + 1) << 8);
}

void Memory::write16(uint32_t linear, uint16_t value) {
  write8(linear, static_cast<uint8_t>(value));
  write8(linear + 1, static_cast<uint8_t>(value >> 8));
}

uint32_t Memory::read32(uint32_t linear) {
  if (is_ram(linear, 4)) {
    uint32_t v;
    std::memcpy(&v, &ram_[linear], 4);
    return v;  // the PC is little-endian, and so is every host we build for
  }
  return static_cast<uint32_t>(read16(linear)) | static_cast<uint32_t>(read16(linear + 2)) << 16;
}

void Memory::write32(uint32_t linear, uint32_t value) {
  if (is_ram(linear, 4)) {
    std::memcpy(&ram_[linear], &value, 4);
    return;
  }
  write16(linear, static_cast<uint16_t>(value));
  write16(linear + 2, static_cast<uint16_t>(value >> 16));
}

void Memory::read_block(uint32_t linear, std::span<uint8_t> out) {
  if (out.empty()) return;
  if (is_ram(linear, static_cast<uint32_t>(out.size()))) {
    std::memcpy(out.data(), &ram_[linear], out.size());
    return;
  }
  for (size_t i = 0; i < out.size(); ++i) out[i] = read8(linear + static_cast<uint32_t>(i));
}

void Memory::write_block(uint32_t linear, std::span<const uint8_t> in) {
  if (in.empty()) return;
  if (is_ram(linear, static_cast<uint32_t>(in.size()))) {
    std::memcpy(&ram_[linear], in.data(), in.size());
    return;
  }
  uint32_t offset = 0;
  MappedDevice* d = in.size() <= UINT32_MAX
                       ? device_holding(linear, static_cast<uint32_t>(in.size()), offset)
                       : nullptr;
  if (d != nullptr) {
    d->write_block(offset, in);
    return;
  }
  for (size_t i = 0; i < in.size(); ++i) write8(linear + static_cast<uint32_t>(i), in[i]);
}

}  // namespace machine
