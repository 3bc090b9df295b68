// The MC146818 real-time clock and its CMOS RAM (ports 70h and 71h). The
// clock shows a start moment plus the machine time since start; by default
// the start is a fixed moment, so that runs in virtual time repeat exactly.
// Values are BCD and hours 24-hour, as the BIOS sets status register B,
// unless a program changes its bits 1 and 2.
//
// Any register can be overridden with a raw value, which it then keeps
// whatever the clock does (for tests, and for trying a host on odd RTC
// contents such as a year of 24h or a non-BCD 3Bh).
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>

#include "machine/board/io_bus.h"
#include "machine/board/timed_device.h"

namespace machine {

class Cmos : public PortDevice, public TimedDevice {
 public:
  static constexpr uint16_t index_port = 0x70;
  static constexpr uint16_t data_port = 0x71;

  // Register numbers.
  static constexpr uint8_t rtc_seconds = 0x00;
  static constexpr uint8_t rtc_minutes = 0x02;
  static constexpr uint8_t rtc_hours = 0x04;
  static constexpr uint8_t rtc_weekday = 0x06;  // 1 Sunday to 7 Saturday
  static constexpr uint8_t rtc_day = 0x07;
  static constexpr uint8_t rtc_month = 0x08;
  static constexpr uint8_t rtc_year = 0x09;  // within the century
  static constexpr uint8_t status_a = 0x0A;
  static constexpr uint8_t status_b = 0x0B;
  static constexpr uint8_t status_c = 0x0C;
  static constexpr uint8_t status_d = 0x0D;
  static constexpr uint8_t rtc_century = 0x32;

  // The moment the clock shows at machine start unless told otherwise:
  // Thursday 1 January 2026, 00:00:00, local time (the clock knows no zones).
  static constexpr std::chrono::sys_seconds default_start =
      std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};

  explicit Cmos(std::chrono::sys_seconds start = default_start);

  // Lets the clock run up to machine time t_ns (never backwards).
  void advance_to(uint64_t t_ns) override;
  // The alarm, update and periodic interrupts (IRQ 8) are not wired.
  uint64_t next_event_ns() const override { return never; }
  // The moment the clock shows now, to the second.
  std::chrono::sys_seconds now() const;

  // Overrides register `index` with a raw value that it keeps from now on.
  void set_register(uint8_t index, uint8_t value);
  // What port 71h would give for register `index`, without side effects.
  uint8_t peek_register(uint8_t index) const;

  uint8_t read(uint16_t port);  // port 71h: the selected register
  uint8_t peek(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  // PortDevice
  uint8_t read_port(uint16_t port) override { return read(port); }
  void write_port(uint16_t port, uint8_t value) override { write(port, value); }

 private:
  static bool is_clock_register(uint8_t index);
  uint8_t clock_register(uint8_t index) const;
  void set_clock_register(uint8_t index, uint8_t value);
  uint8_t encode(int value) const;
  int decode(uint8_t value) const;

  uint8_t index_ = 0;                       // port 70h bits 6-0 (bit 7, the NMI mask, is ignored)
  std::array<uint8_t, 128> ram_{};          // registers and CMOS RAM not computed from the clock
  std::bitset<128> overridden_;             // registers that keep a raw value
  std::chrono::sys_seconds start_;          // what the clock showed at machine start
  std::chrono::seconds set_by_program_{0};  // moves made by writing the time registers
  uint64_t now_ns_ = 0;                     // machine time the clock has reached
};

}  // namespace machine
