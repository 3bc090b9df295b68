// The keyboard side of the PC as a program sees it: the 8042's data port 60h
// (the last scan code, set 1) and status port 64h, and system control port B
// at 61h. Key events come from the front-ends as timed bytes (a press is its
// make code, a release the code with bit 7 set, an extended key E0h first):
// each byte is put into the output buffer once machine time reaches it and
// the previous byte has been read from port 60h, and raises IRQ 1.
//
// Queueing is safe from any thread (the player's window and terminal
// threads); everything else runs on the machine's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

#include "machine/board/io_bus.h"
#include "machine/board/timed_device.h"
#include "machine/board/irq_line.h"

namespace machine {

class KeyboardController : public PortDevice, public TimedDevice {
 public:
  static constexpr uint16_t data_port = 0x60;
  static constexpr uint16_t port_b = 0x61;
  static constexpr uint16_t status_port = 0x64;
  static constexpr int irq = 1;
  static constexpr uint8_t release_bit = 0x80;
  static constexpr uint8_t extended_prefix = 0xE0;
  static constexpr uint64_t now = 0;  // queue time: as soon as the machine looks

  explicit KeyboardController(IrqLine& irq_line) : irq_line_(irq_line) {}

  // Thread-safe. Queues one byte for machine time t_ns; bytes of equal time
  // keep their order.
  void queue_byte(uint64_t t_ns, uint8_t byte);
  // Thread-safe. A key's press or release: the extended prefix, then the code.
  void queue_key(uint64_t t_ns, uint8_t make_code, bool release, bool extended = false);

  // Machine thread: moves the next due byte into the empty output buffer.
  void advance_to(uint64_t t_ns) override;
  // Machine time at which the next byte is due; `never` when none is queued,
  // and while the output buffer still holds an unread byte.
  uint64_t next_event_ns() const override {
    if (output_full_) return never;
    return first_due_ns_.load(std::memory_order_acquire);
  }
  size_t queued() const;

  uint8_t read(uint16_t port);  // port 60h: the scan code; clears output-buffer-full
  uint8_t peek(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  bool output_buffer_full() const { return output_full_; }
  uint8_t port_b_written() const { return port_b_; }
  uint64_t acknowledges() const { return acknowledges_; }

  // PortDevice
  uint8_t read_port(uint16_t port) override { return read(port); }
  void write_port(uint16_t port, uint8_t value) override { write(port, value); }

 private:
  struct TimedByte {
    uint64_t t_ns;
    uint8_t byte;
  };

  IrqLine& irq_line_;
  uint8_t output_ = 0;         // output buffer, port 60h
  bool output_full_ = false;   // status port 64h bit 0: output buffer full
  uint8_t port_b_ = 0;         // port 61h as last written (bits 0-3, 7)
  uint64_t acknowledges_ = 0;  // pulses of port 61h bit 7 (set, then cleared)
  uint64_t now_ns_ = 0;        // machine time the controller has reached
  mutable std::mutex queue_mutex_;
  std::deque<TimedByte> queue_;  // guarded by queue_mutex_; in time order
  // The time of queue_'s first byte, `never` when it is empty: written under
  // queue_mutex_, read without it, so that the machine's many looks at an
  // empty queue take no lock.
  std::atomic<uint64_t> first_due_ns_{never};
};

}  // namespace machine
