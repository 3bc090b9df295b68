// What module code reaches of the flat address space, the same on every CPU:
//
//   flat 0 .. host data end    the host's static data: nothing (faults)
//   .. device window           RAM
//   device window              the VGA window, through Memory (a device sees each access)
//   .. RAM end                 RAM
//   .. trap page               nothing
//   FFFFF000h                  the trap page (return trap, service entries): read-only
//
// Flat F is linear F + base.
#pragma once

#include <cstdint>

namespace machine {

struct ModuleMemory {
  static constexpr uint32_t page_bytes = 0x1000;
  static constexpr uint32_t trap_page = 0xFFFFF000;
  static constexpr uint32_t device_linear = 0xA0000;  // the VGA window
  static constexpr uint32_t device_bytes = 0x10000;

  uint32_t base = 0;           // linear address of flat 0, page-aligned
  uint32_t host_data_end = 0;  // flat, page-aligned: [0, host_data_end) is the host's
  uint32_t ram_end = 0;        // flat end of RAM, page-aligned

  // `memory_bytes`: the size of linear memory.
  static ModuleMemory of(uint32_t base, uint32_t host_data_end, uint32_t memory_bytes) {
    ModuleMemory m;
    m.base = base;
    m.host_data_end = (host_data_end + page_bytes - 1) & ~(page_bytes - 1);
    m.ram_end = memory_bytes > base ? (memory_bytes - base) & ~(page_bytes - 1) : 0;
    return m;
  }

  uint32_t device_flat() const { return device_linear - base; }
  uint32_t device_end() const { return device_flat() + device_bytes; }

  enum class Area { none, ram, device, trap_page };
  Area area(uint32_t flat) const {
    if (flat >= trap_page) return Area::trap_page;
    if (flat - device_flat() < device_bytes) return Area::device;
    if (flat >= host_data_end && flat < ram_end) return Area::ram;
    return Area::none;
  }
  // All of [flat, flat + bytes) is RAM that module code reaches.
  bool ram(uint32_t flat, uint32_t bytes) const {
    uint64_t end = uint64_t{flat} + bytes;
    if (flat < host_data_end || end > ram_end) return false;
    return end <= device_flat() || flat >= device_end();
  }
};

}  // namespace machine
