// DOS, as far as a demo host asks of it (INT 21h): console input with echo
// (01h), console output (02h), set date (2Bh) and time (2Dh), and read-only
// file access on the host's file system (3Dh open, 3Fh read, 3Eh close).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/board/console_device.h"
#include "machine/board/memory.h"
#include "platform/platform.h"

namespace machine {

// One INT 21h request as DOS saw it: the registers on entry and on return.
struct DosCall {
  platform::RealModeRegisters in;
  platform::RealModeRegisters out;
  uint8_t function() const { return in.ah(); }
};

// DOS's calendar date and time of day.
struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  bool operator==(const DosDate&) const = default;
};
struct DosTime {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
  bool operator==(const DosTime&) const = default;
};

class Dos {
 public:
  // DOS error codes returned in AX with the carry flag set.
  static constexpr uint16_t invalid_function = 0x01;
  static constexpr uint16_t file_not_found = 0x02;
  static constexpr uint16_t too_many_open_files = 0x04;
  static constexpr uint16_t access_denied = 0x05;
  static constexpr uint16_t invalid_handle = 0x06;
  static constexpr uint16_t invalid_access_code = 0x0C;

  static constexpr uint8_t end_of_file_key = 0x1A;  // what 01h returns when input has ended
  static constexpr size_t max_path = 128;           // with its NUL

  Dos(Memory& memory, ConsoleDevice& console) : memory_(memory), console_(console) {
    handles_.fill(-1);
  }
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  void interrupt_21h(platform::RealModeRegisters& r);

  // The date and time as DOS keeps them: read from the real-time clock at
  // start-up, changed by functions 2Bh and 2Dh.
  const DosDate& date() const { return date_; }
  const DosTime& time() const { return time_; }
  void set_clock(const DosDate& date, const DosTime& time) {
    date_ = date;
    time_ = time;
  }

  // Every request since start, for tests and traces.
  const std::vector<DosCall>& calls() const { return calls_; }
  bool keep_log = true;

 private:
  void open_file(platform::RealModeRegisters& r);
  void read_file(platform::RealModeRegisters& r);
  void close_file(platform::RealModeRegisters& r);
  static void fail(platform::RealModeRegisters& r, uint16_t code);
  void set_date(platform::RealModeRegisters& r);
  void set_time(platform::RealModeRegisters& r);

  Memory& memory_;
  ConsoleDevice& console_;
  static constexpr int first_file_handle = 5;  // 0 to 4 are DOS's standard devices
  std::array<int, 20> handles_{};              // host descriptors; -1 for a free handle
  std::vector<DosCall> calls_;
  DosDate date_;
  DosTime time_;
};

}  // namespace machine
