// A request line that remembers what was raised, for testing a device alone.
#pragma once

#include <vector>

#include "machine/board/irq_line.h"

namespace machine_tests {

struct IrqRecorder : machine::IrqLine {
  void raise_irq(int irq) override { raised.push_back(irq); }
  std::vector<int> raised;
};

}  // namespace machine_tests
