#include "services/console.h"

#include "host/pc.h"

namespace host {

namespace {
constexpr uint8_t hex_digit(uint32_t d) {
  return static_cast<uint8_t>(d < 10 ? '0' + d : 'A' + (d - 10));
}
// Offset of the first digit of the debug trap's template.
constexpr size_t debug_digits = std::string_view("Debug trap, EAX=").size();
}  // namespace

Console::Console(platform::Platform& platform) : platform_(platform) {
  // The decimal printer is a real-mode routine of the host's image: it gets
  // the value in EAX and writes the digits itself through DOS.
  decimal_routine_ = platform_.install_real_mode_routine([this](platform::RealModeRegisters& r) {
    uint32_t value = r.eax;
    bool started = false;
    for (uint32_t power = 1000000000;; power /= 10) {
      uint32_t digit = value / power;
      value %= power;
      if (digit != 0 || started || power == 1) {
        write_character(static_cast<uint8_t>('0' + digit));
        started = true;
      }
      if (power == 1) break;
    }
  });
}

void Console::write_character(uint8_t c) {
  platform::RealModeRegisters r;
  r.eax = 0x0200;
  r.edx = c;
  platform_.real_mode_interrupt(pc::dos_vector, r);
}

void Console::print_string(std::string_view text) {
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    if (c == '\n') write_character('\r');
    write_character(c);
  }
}

void Console::print_decimal(uint32_t value) {
  platform::RealModeRegisters r;
  r.eax = value;
  platform_.real_mode_far_call(decimal_routine_, r);
}

void Console::print_hex(uint32_t value) {
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    uint32_t digit = (value >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      write_character(hex_digit(digit));
      started = true;
    }
  }
}

uint8_t Console::read_answer() {
  platform::RealModeRegisters r;
  r.eax = 0x0100;
  platform_.real_mode_interrupt(pc::dos_vector, r);
  print_string("\n");
  return r.al();
}

void Console::debug_trap(uint32_t value) {
  for (size_t i = 0; i < 8; ++i) {
    debug_template_[debug_digits + i] = static_cast<char>(hex_digit((value >> (28 - 4 * i)) & 0xF));
  }
  print_string(std::string_view(debug_template_.data()));
}

}  // namespace host
