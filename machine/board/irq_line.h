// How a device asks for service: it raises its interrupt request line. The
// interrupt controller implements this; a test can give a device a fake
// that records what it raised.
#pragma once

namespace machine {

class IrqLine {
 public:
  virtual ~IrqLine() = default;
  // A rising edge on request line `irq` (0 to 7 on the master controller).
  virtual void raise_irq(int irq) = 0;
};

}  // namespace machine
