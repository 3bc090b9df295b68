// The keyboard service: during the show IRQ 1 is the host's; ESC ends the
// run, Scroll Lock pauses and resumes, every other key is dropped.
#pragma once

#include <cstdint>

namespace host {

class Host;

class KeyboardService {
 public:
  static constexpr uint8_t esc_pressed = 0x01;
  static constexpr uint8_t scroll_lock_pressed = 0x46;

  explicit KeyboardService(Host& host) : host_(host) {}

  void keyboard_install();
  void keyboard_remove();
  void keyboard_handler();

  uint32_t saved_keyboard_vector = 0;  // real-mode vector 09h before installation; 0: none

 private:
  Host& host_;
};

}  // namespace host
