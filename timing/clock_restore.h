// Puts the DOS time and date back from the CMOS real-time clock: while the
// timer service ran, DOS's own clock stood still.
#pragma once

#include <cstdint>

namespace host {

class Host;

class ClockRestore {
 public:
  static constexpr const char* warning =
      "WARNING: Could not restore time from RTC. Check your system time and date.";

  explicit ClockRestore(Host& host) : host_(host) {}

  void restore_clock();
  // The register's two BCD digits as a number, 0 to 165.
  uint32_t read_rtc_bcd(uint8_t rtc_register);

 private:
  Host& host_;
};

}  // namespace host
