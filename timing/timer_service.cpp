#include "timing/timer_service.h"

#include "host/host.h"
#include "host/host_data.h"
#include "host/pc.h"

namespace host {

namespace {
constexpr uint16_t pit_mode = 0x43;
constexpr uint16_t pit_channel0 = 0x40;
// Channel 0, low byte then high byte, mode 3 (square wave), binary count.
constexpr uint8_t channel0_square_wave = 0x36;
constexpr uint8_t bios_timer_vector = 0x08;
// BIOS ticks run in a row at installation: about 59.3 s, so the diskette
// motor time-out has run out before the BIOS stops getting ticks.
constexpr int bios_catch_up_ticks = 1080;
constexpr uint8_t ticks_after_install = 10;
constexpr uint8_t interrupts_per_tick = 9;
}  // namespace

void TimerService::program_pit(uint16_t count) {
  platform::Platform& p = host_.platform;
  p.out8(pit_mode, channel0_square_wave);
  p.out8(pit_channel0, static_cast<uint8_t>(count));
  p.out8(pit_channel0, static_cast<uint8_t>(count >> 8));
}

void TimerService::timer_install(uint32_t routine) {
  platform::Platform& p = host_.platform;
  if (routine != 0) {
    tick_routine_ = [this, routine] {
      ModuleRoutine tick{MusicModule::module_name,
                         unchained::music_slots[unchained::music_slot::tick].name};
      host_.routine_calls.call(tick, routine, {});
    };
  } else {
    tick_routine_ = [] {};
  }
  for (int i = 0; i < bios_catch_up_ticks; ++i) {
    platform::RealModeRegisters r;
    p.real_mode_interrupt(bios_timer_vector, r);
  }
  uint32_t stub = p.host_data() + host_data::timer_stub;
  p.set_irq_handler(0, [this] { timer_ack_handler(); });
  saved_timer_vector = p.route_real_mode_irq(
      0, [this] { timer_ack_handler(); }, stub);
  p.disable_interrupts();
  isr_guard = 1;
  tick_divider = ticks_after_install;
  p.set_irq_handler(0, [this] { timer_handler(); });
  p.route_real_mode_irq(
      0, [this] { timer_handler(); }, stub);  // the stub itself comes back
  program_pit(pit_divisor);
  p.enable_interrupts();
}

void TimerService::timer_handler() {
  platform::Platform& p = host_.platform;
  p.out8(pc::pic_command, pc::end_of_interrupt);
  p.enable_interrupts();
  if (--isr_guard != 0) {
    // Another interrupt is doing the tick's work: this one is only acknowledged.
    ++isr_guard;
    return;
  }
  if (--tick_divider == 0) {
    if (pause_flag == 0) ++host_.tick_count;
    tick_divider = interrupts_per_tick;
  }
  if (pause_flag == 0) tick_routine_();
  ++isr_guard;
}

void TimerService::timer_ack_handler() {
  host_.platform.out8(pc::pic_command, pc::end_of_interrupt);
}

void TimerService::timer_remove() {
  platform::Platform& p = host_.platform;
  p.disable_interrupts();
  if (saved_timer_vector != 0) p.restore_real_mode_irq(0, saved_timer_vector);
  p.set_irq_handler(0, [this] { timer_ack_handler(); });
  program_pit(0);  // 65536: the BIOS rate
  p.enable_interrupts();
  host_.clock.restore_clock();
}

}  // namespace host
