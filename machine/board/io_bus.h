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
    for (const Range& r : ranges_) overlap_ = overlap_ || (first <= r.last && r.first <= last);
    ranges_.push_back({first, last, device});
  }
  uint8_t read(uint16_t port) {
    if (PortDevice* d = find(port)) return d->read_port(port);
    return 0xFF;
  }
  void write(uint16_t port, uint8_t value) {
    if (PortDevice* d = find(port)) d->write_port(port, value);
  }
  // The device that decodes `port`; nullptr when none does.
  PortDevice* decoder(uint16_t port) { return find(port); }

 private:
  PortDevice* find(uint16_t port) {
    // Programs talk to one device many times in a row: the last range found
    // is looked at first (where no ranges overlap, so that it is the one the
    // walk would find).
    if (!overlap_ && last_ < ranges_.size() && port >= ranges_[last_].first && port <= ranges_[last_].last) {
      return ranges_[last_].device;
    }
    for (size_t i = 0; i < ranges_.size(); ++i) {
      if (port >= ranges_[i].first && port <= ranges_[i].last) {
        last_ = i;
        return ranges_[i].device;
      }
    }
    return nullptr;
  }
  struct Range {
    uint16_t first;
    uint16_t last;
    PortDevice* device;
  };
  std::vector<Range> ranges_;
  size_t last_ = 0;       // index of the range last found
  bool overlap_ = false;  // two ranges share a port: the first attached decodes it
};

}  // namespace machine
