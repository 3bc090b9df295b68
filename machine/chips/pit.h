// The 8254 programmable interval timer (ports 40h to 43h). Its input clock
// runs at 1193182 Hz; channel 0's output drives IRQ 0, rising once per
// period of `count` input clocks in modes 2 and 3 (count 0 is 65536).
// Channels 1 (memory refresh) and 2 (speaker) are kept for their ports
// only: nothing is wired to their outputs.
//
// Time is counted in whole input clocks since machine start, from machine
// time in nanoseconds by integer arithmetic, so a run in virtual time puts
// every IRQ 0 at the same nanosecond each time.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "machine/board/io_bus.h"
#include "machine/board/timed_device.h"
#include "machine/board/irq_line.h"

namespace machine {

class Pit : public PortDevice, public TimedDevice {
 public:
  static constexpr uint64_t input_hz = 1193182;
  static constexpr uint16_t channel0_port = 0x40;
  static constexpr uint16_t control_port = 0x43;

  explicit Pit(IrqLine& irq_line);

  // Runs the counters up to machine time `t_ns` (never backwards), raising
  // IRQ 0 once for each rise of channel 0's output on the way.
  void advance_to(uint64_t t_ns) override;
  // Machine time of channel 0's next rise; `never` when it is not counting.
  uint64_t next_irq_ns() const { return next_irq_ns_; }
  uint64_t next_event_ns() const override { return next_irq_ns_; }

  // Whole input clocks elapsed at machine time t_ns, and the first machine
  // time at which `clock` input clocks have elapsed.
  static uint64_t clocks_at(uint64_t t_ns);
  static uint64_t time_of_clock(uint64_t clock);

  // The count a channel divides by (1 to 65536), and its mode (0 to 5).
  uint32_t divisor(int channel) const { return channels_.at(channel).divisor; }
  uint8_t mode(int channel) const { return channels_.at(channel).mode; }
  bool counting(int channel) const { return channels_.at(channel).counting; }

  uint8_t read(uint16_t port);  // a data port: counter or latched value, low/high as programmed
  uint8_t peek(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  // PortDevice
  uint8_t read_port(uint16_t port) override { return read(port); }
  void write_port(uint16_t port, uint8_t value) override { write(port, value); }

 private:
  struct Channel {
    uint8_t mode = 3;               // control word bits 3-1 (6 and 7 are 2 and 3)
    uint8_t access = 3;             // control word bits 5-4: 1 low, 2 high, 3 low then high
    bool bcd = false;               // control word bit 0: count in four BCD digits
    uint32_t divisor = 65536;       // count register as loaded, 0 taken as 65536 (10000 BCD)
    bool counting = true;           // a count has been loaded since the last control word
    uint64_t start_clock = 0;       // input clock at which that count was loaded
    uint8_t low_byte = 0;           // low byte of a count awaiting its high byte
    bool write_high_next = false;   // low-then-high access: next data write is the high byte
    bool read_high_next = false;    // low-then-high access: next data read is the high byte
    std::optional<uint16_t> latch;  // counter latch command (bits 5-4 = 00): value held
  };

  void write_control(uint8_t value);
  void write_data(Channel& channel, int index, uint8_t value);
  void load(Channel& channel, int index, uint16_t value);
  uint16_t counter_value(const Channel& channel) const;
  uint8_t data_byte(const Channel& channel, bool high) const;
  void set_next_irq_clock(uint64_t clock);

  IrqLine& irq_line_;
  std::array<Channel, 3> channels_{};
  uint64_t now_ns_ = 0;              // machine time the counters have reached
  uint64_t next_irq_clock_ = 65536;  // where channel 0's output next rises
  uint64_t next_irq_ns_ = time_of_clock(65536);  // its machine time, asked for on every event
};

}  // namespace machine
