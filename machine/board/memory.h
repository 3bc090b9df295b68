// The PC's linear address space: conventional memory below 1 MB (IVT, BIOS
// data, DOS, environment, PSP, the program and the low pool), the adapter
// area from A0000h, and extended memory above 1 MB (the high pool).
// Every access is bounds-checked: outside RAM, reads give FFh and writes go
// nowhere, as on a PC where nothing decodes the address.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine/board/shared_bytes.h"

namespace machine {

// A device that decodes a range of linear addresses itself (the VGA window).
class MappedDevice {
 public:
  virtual ~MappedDevice() = default;
  virtual uint8_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint8_t value) = 0;
  // Bytes at offset, offset + 1, ... (all inside the device's range); a
  // device may take them faster than one by one.
  virtual void write_block(uint32_t offset, std::span<const uint8_t> in) {
    for (size_t i = 0; i < in.size(); ++i) write(offset + static_cast<uint32_t>(i), in[i]);
  }
};

class Memory {
 public:
  static constexpr uint32_t conventional_end = 0xA0000;  // 640 KB
  static constexpr uint32_t extended_start = 0x100000;   // 1 MB

  explicit Memory(uint32_t size_bytes);

  uint32_t size() const { return static_cast<uint32_t>(ram_.size()); }
  uint8_t* data() { return ram_.data(); }
  // A file descriptor of the bytes, for another process to map them (-1
  // where the system offers none).
  int share_fd() const { return ram_.fd(); }

  uint8_t read8(uint32_t linear);
  void write8(uint32_t linear, uint8_t value);
  uint32_t read32(uint32_t linear);
  void write32(uint32_t linear, uint32_t value);
  uint16_t read16(uint32_t linear);
  void write16(uint32_t linear, uint16_t value);
  void read_block(uint32_t linear, std::span<uint8_t> out);
  void write_block(uint32_t linear, std::span<const uint8_t> in);
  uint8_t peek(uint32_t linear) const;  // no side effects, for tests

  // Hands [start, start + size) to a device; its offsets are relative to start.
  void map_device(uint32_t start, uint32_t size, MappedDevice* device);

  // True when [linear, linear + size) is plain RAM.
  bool is_ram(uint32_t linear, uint32_t size) const;

 private:
  MappedDevice* device_at(uint32_t linear, uint32_t& offset) const;
  // The device whose range holds all of [linear, linear + size), if any.
  MappedDevice* device_holding(uint32_t linear, uint32_t size, uint32_t& offset) const;

  SharedBytes ram_;
  struct Mapping {
    uint32_t start;
    uint32_t size;
    MappedDevice* device;
  };
  std::vector<Mapping> mappings_;
};

}  // namespace machine
