// The shape of every device that moves with machine time (the timer chip,
// the keyboard controller, the real-time clock, the VGA, the sound card):
// the machine brings it up to a time, and it names the next moment at which
// it will do something the processor can notice by itself (raise an IRQ).
// The machine advances all of them in one loop and ends the processor's
// slices at the earliest such moment, so interrupts arrive on time.
#pragma once

#include <cstdint>
#include <limits>

namespace machine {

class TimedDevice {
 public:
  static constexpr uint64_t never = std::numeric_limits<uint64_t>::max();

  virtual ~TimedDevice() = default;
  // Runs the device up to machine time `t_ns` (earlier times are ignored),
  // raising its interrupts on the way.
  virtual void advance_to(uint64_t t_ns) = 0;
  // Machine time of the device's next interrupt of its own accord; `never`
  // when none is coming.
  virtual uint64_t next_event_ns() const = 0;
  // Whether the device may be left behind until its next event: then one
  // advance_to at a later time does all that the calls in between would
  // have done, and the machine skips those calls while nothing falls due.
  // A device whose output follows time as it passes (the sound card's mix)
  // says no.
  virtual bool may_lag() const { return true; }
};

}  // namespace machine
