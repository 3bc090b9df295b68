// The debug port at E9h: every byte written there goes to the debug output,
// as PC emulators have long done for code that has no other way to speak
// (the music module has no host services). Reading the port gives E9h, so
// code can tell that it is there; on a PC without it a read gives FFh.
#pragma once

#include <cstdint>
#include <functional>

#include "machine/board/io_bus.h"

namespace machine {

class DebugPort : public PortDevice {
 public:
  static constexpr uint16_t port = 0xE9;
  static constexpr uint8_t present = 0xE9;  // what a read returns

  // Where the bytes go; none: they are dropped.
  using Sink = std::function<void(uint8_t byte)>;
  void set_sink(Sink sink) { sink_ = std::move(sink); }

  uint8_t read_port(uint16_t) override { return present; }
  uint8_t peek() const { return present; }
  void write_port(uint16_t, uint8_t value) override {
    ++bytes_written;
    if (sink_) sink_(value);
  }

  uint64_t bytes_written = 0;  // since the machine started

 private:
  Sink sink_;
};

}  // namespace machine
