// The console: text out through DOS character output, one-key answers in
// through DOS character input with echo, and the modules' debug trap.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace host {

class Console {
 public:
  explicit Console(platform::Platform& platform);

  // Bytes up to the first NUL; a line feed goes out as CR LF.
  void print_string(std::string_view text);
  void print_decimal(uint32_t value);
  void print_hex(uint32_t value);
  // One key, echoed, then a line end; the key's code.
  uint8_t read_answer();
  void debug_trap(uint32_t value);

 private:
  void write_character(uint8_t c);

  platform::Platform& platform_;
  uint32_t decimal_routine_;  // segment:offset of the real-mode digit writer
  std::array<char, 28> debug_template_{"Debug trap, EAX=????????h.\n"};
};

}  // namespace host
