#include "timing/keyboard_service.h"

#include "host/host.h"
#include "host/host_data.h"
#include "host/pc.h"

namespace host {

namespace {
constexpr uint16_t keyboard_data = 0x60;
constexpr uint16_t system_control_b = 0x61;
constexpr uint8_t keyboard_acknowledge = 0x80;  // port 61h bit 7
}  // namespace

void KeyboardService::keyboard_install() {
  platform::Platform& p = host_.platform;
  p.set_irq_handler(1, [this] { keyboard_handler(); });
  saved_keyboard_vector = p.route_real_mode_irq(
      1, [this] { keyboard_handler(); }, p.host_data() + host_data::keyboard_stub);
}

void KeyboardService::keyboard_remove() {
  if (saved_keyboard_vector != 0) host_.platform.restore_real_mode_irq(1, saved_keyboard_vector);
}

void KeyboardService::keyboard_handler() {
  platform::Platform& p = host_.platform;
  uint8_t scan_code = p.in8(keyboard_data);
  uint8_t control = p.in8(system_control_b);
  p.out8(system_control_b, control | keyboard_acknowledge);
  p.out8(system_control_b, control & ~keyboard_acknowledge);
  p.out8(pc::pic_command, pc::end_of_interrupt);
  p.enable_interrupts();
  if (scan_code == esc_pressed) host_.error_exit(std::string(esc_message), ExitCause::escape);
  if (scan_code == scroll_lock_pressed) host_.timer.pause_flag ^= 1;
}

}  // namespace host
