#include "machine/chips/keyboard_controller.h"

#include <algorithm>

namespace machine {

namespace {
constexpr uint64_t refresh_period_ns = 15085;  // memory refresh: 18 clocks of the timer chip
}  // namespace

void KeyboardController::queue_byte(uint64_t t_ns, uint8_t byte) {
  std::lock_guard lock(queue_mutex_);
  auto after = std::upper_bound(queue_.begin(), queue_.end(), t_ns,
                                [](uint64_t t, const TimedByte& b) { return t < b.t_ns; });
  queue_.insert(after, TimedByte{t_ns, byte});
  first_due_ns_.store(queue_.front().t_ns, std::memory_order_release);
}

void KeyboardController::queue_key(uint64_t t_ns, uint8_t make_code, bool release, bool extended) {
  std::lock_guard lock(queue_mutex_);
  auto after = std::upper_bound(queue_.begin(), queue_.end(), t_ns,
                                [](uint64_t t, const TimedByte& b) { return t < b.t_ns; });
  uint8_t code = static_cast<uint8_t>(release ? make_code | release_bit : make_code & 0x7F);
  if (extended) after = std::next(queue_.insert(after, TimedByte{t_ns, extended_prefix}));
  queue_.insert(after, TimedByte{t_ns, code});
  first_due_ns_.store(queue_.front().t_ns, std::memory_order_release);
}

void KeyboardController::advance_to(uint64_t t_ns) {
  now_ns_ = std::max(now_ns_, t_ns);
  if (output_full_) return;  // the next byte waits until this one is read
  if (first_due_ns_.load(std::memory_order_acquire) > now_ns_) return;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty() || queue_.front().t_ns > now_ns_) return;
    output_ = queue_.front().byte;
    queue_.pop_front();
    first_due_ns_.store(queue_.empty() ? never : queue_.front().t_ns, std::memory_order_release);
  }
  output_full_ = true;
  irq_line_.raise_irq(irq);
}

size_t KeyboardController::queued() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

uint8_t KeyboardController::read(uint16_t port) {
  if (port == data_port) output_full_ = false;
  return peek(port);
}

uint8_t KeyboardController::peek(uint16_t port) const {
  switch (port) {
    case data_port:
      return output_;
    case port_b: {
      // bits 0-3 and 7 as written; bit 4 toggles with each memory refresh
      // cycle; bits 5 (timer 2 output) and 6 (channel check) read 0.
      uint8_t refresh = (now_ns_ / refresh_period_ns) & 1 ? 0x10 : 0x00;
      return static_cast<uint8_t>((port_b_ & 0x8F) | refresh);
    }
    case status_port:
      // bit 0: output buffer full; bit 2: self-test passed; bit 4: keyboard
      // not inhibited.
      return static_cast<uint8_t>(0x14 | (output_full_ ? 0x01 : 0x00));
    default:
      return 0xFF;
  }
}

void KeyboardController::write(uint16_t port, uint8_t value) {
  if (port != port_b) return;  // commands to the keyboard and the 8042 are not modelled
  // bit 0: timer 2 gate (speaker); bit 1: speaker data; bits 2-3: parity and
  // channel check disable; bit 7: keyboard acknowledge, pulsed high then low.
  if ((port_b_ & 0x80) && !(value & 0x80)) ++acknowledges_;
  port_b_ = value & 0x8F;
}

}  // namespace machine
