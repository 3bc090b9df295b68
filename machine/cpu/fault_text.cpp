#include "machine/cpu/fault_text.h"

#include <cstdio>

namespace machine {

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", value);
  return text;
}

std::string exception_name(uint32_t vector) {
  switch (vector) {
    case 0:
      return "division by zero or overflow";
    case 1:
      return "debug exception";
    case 3:
      return "breakpoint";
    case 4:
      return "overflow exception";
    case 5:
      return "BOUND range exceeded";
    case 6:
      return "invalid opcode";
    case 7:
      return "coprocessor not available";
    case 8:
      return "double fault";
    case 10:
      return "invalid TSS";
    case 11:
      return "segment not present";
    case 12:
      return "stack fault";
    case 13:
      return "general protection fault";
    case 14:
      return "page fault";
    case 16:
      return "floating-point error";
    case 17:
      return "alignment check";
    case 19:
      return "SIMD floating-point exception";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "CPU exception %02Xh", vector);
      return text;
    }
  }
}

}  // namespace machine
