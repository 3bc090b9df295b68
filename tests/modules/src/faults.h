// The faults a test module can commit on request.
#pragma once

#include "tests/modules/test_modules.h"

namespace test_modules {

inline void commit_fault(FaultKind kind) {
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
  }
}

}  // namespace test_modules
