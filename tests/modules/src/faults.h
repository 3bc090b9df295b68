// The faults a test module can commit on request.
#pragma once

#include "tests/modules/test_modules.h"

namespace test_modules {

// Each stack frame of the runaway recursion: a 4 KB block it writes, so the
// stack's words are really used.
__attribute__((noinline)) inline uint32_t recurse(uint32_t depth) {
  volatile uint8_t block[4096];
  block[0] = static_cast<uint8_t>(depth);
  if (block[0] == 0xff && depth == 0) return 0;  // never: keeps the compiler from seeing a loop
  return recurse(depth + 1) + block[0];
}

// `near`: where write_far_away writes from (the frame, in render).
inline void commit_fault(FaultKind kind, uint32_t near = 0) {
  switch (kind) {
    case FaultKind::none:
      return;
    case FaultKind::read_unmapped: {
      uint32_t value;
      asm volatile("movl (%1), %0" : "=r"(value) : "r"(unmapped_address) : "memory");
      return;
    }
    case FaultKind::invalid_opcode:
      asm volatile("ud2");
      return;
    case FaultKind::jump_unmapped:
      asm volatile("jmp *%0" : : "r"(unmapped_address));
      return;
    case FaultKind::write_host_data:
      *reinterpret_cast<volatile uint32_t*>(host_data_address) = 0xdeadbeef;
      return;
    case FaultKind::write_trap_page:
      *reinterpret_cast<volatile uint32_t*>(trap_page_address) = 0xdeadbeef;
      return;
    case FaultKind::stack_overflow:
      recurse(0);
      return;
    case FaultKind::endless_loop: {
      volatile uint32_t spins = 0;
      for (;;) spins = spins + 1;
    }
    case FaultKind::write_far_away:
      *reinterpret_cast<volatile uint32_t*>(near + far_away) = 0xdeadbeef;
      return;
  }
}

}  // namespace test_modules
