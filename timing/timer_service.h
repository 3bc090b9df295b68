// The timer service: IRQ 0 at about 540 Hz drives the 60 Hz tick and the
// music module's tick routine; the PIT and the BIOS get their rate back at
// the end of every run, followed by the clock restore.
#pragma once

#include <cstdint>
#include <functional>

namespace host {

class Host;

class TimerService {
 public:
  static constexpr uint16_t default_pit_divisor = 2210;  // 1193182 / 2210 = 539.9 Hz

  explicit TimerService(Host& host) : host_(host) {}

  // `routine`: the music module's tick routine, 0 for none.
  void timer_install(uint32_t routine);
  void timer_remove();
  void timer_handler();
  void timer_ack_handler();

  uint8_t pause_flag = 0;    // 0 running, otherwise paused
  uint8_t isr_guard = 1;     // 1 free, 0 while an interrupt does the tick's work
  uint8_t tick_divider = 0;  // interrupts left until the next tick
  uint16_t pit_divisor = default_pit_divisor;
  uint32_t saved_timer_vector = 0;  // real-mode vector 08h before installation; 0: none

 private:
  void program_pit(uint16_t count);

  Host& host_;
  std::function<void()> tick_routine_ = [] {};
};

}  // namespace host
