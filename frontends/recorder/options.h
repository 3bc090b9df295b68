// The recorder's command line:
//   unchained-record [OPTIONS] [--] DEMO ARGS...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace recorder {

struct KeyPress {
  uint64_t t_ns = 0;      // virtual time of the press; the release follows 50 ms later
  uint8_t scan_code = 0;  // set 1, the press code
};

struct CalendarTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct Options {
  std::vector<std::string> arguments;  // DEMO ARGS...: the command tail
  std::vector<KeyPress> keys;
  std::optional<std::string> trace_file;
  std::optional<std::string> frames_dir;  // PNG pictures go here
  std::vector<uint64_t> frame_times_ns;   // ascending; empty: a picture at every refresh
  std::optional<CalendarTime> rtc;
  std::vector<std::pair<uint8_t, uint8_t>> cmos;  // register, raw value
  uint32_t system_type = 0;
  bool help = false;
};

// The options, or an error message for the user.
struct Parsed {
  Options options;
  std::string error;  // empty when the command line is good
};

Parsed parse_options(const std::vector<std::string>& words);

extern const char* const usage;

}  // namespace recorder
