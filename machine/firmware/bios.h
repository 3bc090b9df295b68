// The PC BIOS's services for the two hardware interrupts a DOS program
// meets: INT 08h (timer: time of day, diskette motor time-out, user hook
// 1Ch) and INT 09h (keyboard: scan code to the BIOS keyboard buffer), and
// the BIOS data area they keep at segment 0040h. The BIOS reaches the
// hardware through the port bus, as its code would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "machine/board/io_bus.h"
#include "machine/board/memory.h"

namespace machine {

class Bios {
 public:
  // BIOS data area (linear addresses; segment 0040h).
  static constexpr uint32_t equipment = 0x410;        // 0040:0010h equipment word
  static constexpr uint32_t memory_kb = 0x413;        // 0040:0013h conventional memory in KB
  static constexpr uint32_t shift_flags = 0x417;      // 0040:0017h shift and lock states
  static constexpr uint32_t shift_keys_down = 0x418;  // 0040:0018h lock keys held down
  static constexpr uint32_t buffer_head = 0x41A;      // 0040:001Ah next key to take (offset)
  static constexpr uint32_t buffer_tail = 0x41C;      // 0040:001Ch where the next key goes
  static constexpr uint32_t motor_status = 0x43F;     // 0040:003Fh diskette motors running
  static constexpr uint32_t motor_count = 0x440;      // 0040:0040h ticks until motors off
  static constexpr uint32_t tick_count = 0x46C;       // 0040:006Ch ticks since midnight
  static constexpr uint32_t midnight_flag = 0x470;    // 0040:0070h set when the count wraps
  static constexpr uint32_t buffer_start = 0x480;     // 0040:0080h keyboard buffer start (offset)
  static constexpr uint32_t buffer_end = 0x482;       // 0040:0082h keyboard buffer end (offset)
  static constexpr uint32_t keyboard_mode = 0x496;    // 0040:0096h bit 1: last code was E0h
  static constexpr uint16_t default_buffer_start = 0x1E;
  static constexpr uint16_t default_buffer_end = 0x3E;  // room for 15 keys
  static constexpr uint32_t data_segment = 0x40;

  static constexpr uint32_t ticks_per_day = 0x1800B0;  // 1573040: 24 h at 1193180 / 65536 Hz
  static constexpr uint32_t user_timer_vector = 0x1C;

  // Entry points of the BIOS's hardware interrupt handlers in the ROM
  // segment F000h, as segment:offset (segment in the high 16 bits).
  static constexpr uint32_t irq_entry(int irq) {
    return 0xF0000000u | static_cast<uint32_t>(0xFE00 + irq * 0x10);
  }
  static constexpr uint32_t dummy_iret = 0xF000FF53;  // an IRET, for vectors nobody hooks
  // Which IRQ handler of the BIOS a vector leads to, if it leads to one.
  static std::optional<int> irq_of_entry(uint32_t segment_offset);

  Bios(Memory& memory, IoBus& io) : memory_(memory), io_(io) {}
  // How the BIOS's code issues INT n (the timer service's INT 1Ch).
  void set_software_interrupt(std::function<void(uint8_t vector)> issue) {
    software_interrupt_ = std::move(issue);
  }

  // What the power-on self test leaves behind: the data area (time of day
  // from the real-time clock, an empty keyboard buffer) and the user timer
  // vector pointing at an IRET.
  void power_on(std::chrono::sys_seconds clock_time);

  void timer_service();      // INT 08h
  void keyboard_service();   // INT 09h
  void other_irq_service(int irq);  // any other IRQ: end of interrupt only (both controllers for 8-15)

  // The keys waiting in the keyboard buffer, oldest first: scan code in the
  // high byte, character in the low byte.
  std::vector<uint16_t> buffered_keys() const;
  uint32_t ticks() const;

 private:
  void end_of_interrupt();
  void store_key(uint16_t key);

  Memory& memory_;
  IoBus& io_;
  std::function<void(uint8_t)> software_interrupt_;
};

}  // namespace machine
