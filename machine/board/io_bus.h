// The PC's I/O port space: each device claims the ports it decodes. A port
// nobody decodes reads FFh and ignores writes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace machine {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t read_port(uint16_t port) = 0;  // may have side effects
  virtual void write_port(uint16_t port, uint8_t value) = 0;
};

class IoBus {
 public:
  void attach(uint16_t first, uint16_t last, PortDevice* device) {
    ranges_.push_back({first, last, device});
  }
  uint8_t read(uint16_t port) {
    if (PortDevice* d = find(port)) return d->read_port(port);
    return 0xFF;
  }
  void write(uint16_t port, uint8_t value) {
    if (PortDevice* d = find(port)) d->write_port(port, value);
  }

 private:
  PortDevice* find(uint16_t port) const {
    for (const Range& r : ranges_) {
      if (port >= r.first && port <= r.last) return r.device;
    }
    return nullptr;
  }
  struct Range {
    uint16_t first;
    uint16_t last;
    PortDevice* device;
  };
  std::vector<Range> ranges_;
};

}  // namespace machine
