#include "machine/chips/pit.h"

namespace machine {

namespace {
constexpr uint64_t ns_per_s = 1'000'000'000;

uint16_t from_bcd(uint16_t value) {
  return static_cast<uint16_t>((value >> 12 & 0xF) * 1000 + (value >> 8 & 0xF) * 100 +
                               (value >> 4 & 0xF) * 10 + (value & 0xF));
}
uint16_t to_bcd(uint32_t value) {
  value %= 10000;
  return static_cast<uint16_t>((value / 1000) << 12 | (value / 100 % 10) << 8 |
                               (value / 10 % 10) << 4 | value % 10);
}
}  // namespace

Pit::Pit(IrqLine& irq_line) : irq_line_(irq_line) {
  // As the BIOS leaves them: channel 0 at the time-of-day rate, channel 1
  // dividing for memory refresh; channel 2 waits for a speaker tone.
  channels_[1].mode = 2;
  channels_[1].divisor = 18;
  channels_[2].counting = false;
}

uint64_t Pit::clocks_at(uint64_t t_ns) {
  // floor(t_ns * input_hz / 1e9) without overflow: whole seconds apart.
  return t_ns / ns_per_s * input_hz + t_ns % ns_per_s * input_hz / ns_per_s;
}

uint64_t Pit::time_of_clock(uint64_t clock) {
  // The smallest t with clocks_at(t) >= clock: ceil(clock * 1e9 / input_hz).
  return clock / input_hz * ns_per_s + (clock % input_hz * ns_per_s + input_hz - 1) / input_hz;
}

void Pit::advance_to(uint64_t t_ns) {
  if (t_ns <= now_ns_) return;
  now_ns_ = t_ns;
  // Before channel 0's next rise nothing happens; the counters' clock is
  // worked out when they are read.
  if (t_ns < next_irq_ns_) return;
  uint64_t now_clock = clocks_at(now_ns_);
  uint64_t next = next_irq_clock_;
  // Each rise is one edge on the request line; the controller's request bit
  // absorbs those the processor has not yet taken, as on a PC.
  while (next <= now_clock) {
    irq_line_.raise_irq(0);
    next += channels_[0].divisor;
  }
  set_next_irq_clock(next);
}

void Pit::set_next_irq_clock(uint64_t clock) {
  next_irq_clock_ = clock;
  next_irq_ns_ = clock == never ? never : time_of_clock(clock);
}

uint8_t Pit::read(uint16_t port) {
  if (port == control_port) return 0xFF;  // the control register is write-only
  Channel& c = channels_[port & 3];
  bool high = c.access == 2 || (c.access == 3 && c.read_high_next);
  uint8_t value = data_byte(c, high);
  if (c.access == 3) c.read_high_next = !c.read_high_next;
  if (c.latch && (c.access != 3 || !c.read_high_next)) c.latch.reset();  // fully read
  return value;
}

uint8_t Pit::peek(uint16_t port) const {
  if (port == control_port) return 0xFF;
  const Channel& c = channels_[port & 3];
  return data_byte(c, c.access == 2 || (c.access == 3 && c.read_high_next));
}

uint8_t Pit::data_byte(const Channel& c, bool high) const {
  uint16_t value = c.latch ? *c.latch : counter_value(c);
  return static_cast<uint8_t>(high ? value >> 8 : value);
}

uint16_t Pit::counter_value(const Channel& c) const {
  uint32_t value = c.divisor;
  if (c.counting) {
    uint64_t elapsed = clocks_at(now_ns_) - c.start_clock;
    switch (c.mode) {
      case 2:  // from the count down to 1, then reload
        value = c.divisor - static_cast<uint32_t>(elapsed % c.divisor);
        break;
      case 3: {  // down by two each clock, reloading at each half period
        uint32_t half = c.divisor / 2 == 0 ? 1 : c.divisor / 2;
        value = (c.divisor & ~1u) - 2 * static_cast<uint32_t>(elapsed % half);
        break;
      }
      default:  // down once, wrapping past zero
        value = static_cast<uint32_t>((c.divisor - elapsed % 65536) & 0xFFFF);
        break;
    }
  }
  return c.bcd ? to_bcd(value) : static_cast<uint16_t>(value);
}

void Pit::write(uint16_t port, uint8_t value) {
  if (port == control_port) {
    write_control(value);
  } else {
    write_data(channels_[port & 3], port & 3, value);
  }
}

void Pit::write_control(uint8_t value) {
  int index = value >> 6;  // bits 7-6: channel; 3 is the read-back command (not supported)
  if (index == 3) return;
  Channel& c = channels_[index];
  uint8_t access = value >> 4 & 3;  // bits 5-4: 0 latches the counter
  if (access == 0) {
    if (!c.latch) c.latch = counter_value(c);
    return;
  }
  // A control word stops the channel until its new count is written.
  c.access = access;
  c.mode = value >> 1 & 7;  // bits 3-1: mode; 6 and 7 are modes 2 and 3
  if (c.mode >= 6) c.mode -= 4;
  c.bcd = (value & 1) != 0;  // bit 0: BCD counting
  c.counting = false;
  c.write_high_next = false;
  c.read_high_next = false;
  c.latch.reset();
  if (index == 0) set_next_irq_clock(never);
}

void Pit::write_data(Channel& c, int index, uint8_t value) {
  switch (c.access) {
    case 1:
      load(c, index, value);
      break;
    case 2:
      load(c, index, static_cast<uint16_t>(value << 8));
      break;
    default:
      if (!c.write_high_next) {
        c.low_byte = value;
        c.write_high_next = true;
      } else {
        c.write_high_next = false;
        load(c, index, static_cast<uint16_t>(value << 8 | c.low_byte));
      }
      break;
  }
}

void Pit::load(Channel& c, int index, uint16_t value) {
  // The new count counts from the moment it is complete (a real 8254 in
  // mode 3 would finish the current half period first).
  uint32_t count = c.bcd ? from_bcd(value) : value;
  c.divisor = count == 0 ? (c.bcd ? 10000u : 65536u) : count;
  c.counting = true;
  c.start_clock = clocks_at(now_ns_);
  if (index == 0) {
    bool periodic = c.mode == 2 || c.mode == 3;  // the other modes raise no IRQ 0 here
    set_next_irq_clock(periodic ? c.start_clock + c.divisor : never);
  }
}

}  // namespace machine
