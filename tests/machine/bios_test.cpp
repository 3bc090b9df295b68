#include "machine/firmware/bios.h"

#include <gtest/gtest.h>

#include "machine/chips/keyboard_controller.h"
#include "machine/chips/pic.h"

namespace {

using machine::Bios;
using machine::KeyboardController;
using machine::Pic;
using namespace std::chrono;

// The BIOS on a board with memory, an interrupt controller and a keyboard.
struct Board {
  Board() {
    io.attach(0x20, 0x21, &pic);
    io.attach(0x60, 0x61, &keyboard);
    bios.power_on(sys_days{year{1996} / 6 / 1} + hours{12});
  }
  // Puts IRQ `irq` in service, as the processor's acknowledge would.
  void in_service(int irq) {
    pic.raise_irq(irq);
    ASSERT_EQ(pic.acknowledge(), irq);
  }
  // One key byte through the keyboard controller and INT 09h.
  void key_byte(uint8_t byte) {
    keyboard.queue_byte(0, byte);
    keyboard.advance_to(0);
    in_service(1);
    bios.keyboard_service();
  }

  machine::Memory memory{0x100000};
  machine::IoBus io;
  Pic pic;
  KeyboardController keyboard{pic};
  Bios bios{memory, io};
};

TEST(Bios, PowerOnSetsTheTimeOfDayAndAnEmptyKeyboardBuffer) {
  Board b;
  EXPECT_EQ(b.bios.ticks(), 786520u);  // 12:00:00 is half of 1800B0h ticks
  EXPECT_EQ(b.memory.read16(Bios::buffer_start), 0x1E);
  EXPECT_EQ(b.memory.read16(Bios::buffer_end), 0x3E);
  EXPECT_EQ(b.memory.read16(Bios::buffer_head), 0x1E);
  EXPECT_EQ(b.memory.read16(Bios::buffer_tail), 0x1E);
  EXPECT_EQ(b.memory.read32(Bios::user_timer_vector * 4), Bios::dummy_iret);
}

TEST(Bios, TimerServiceCountsTicksAndTheMotorTimeOut) {
  Board b;
  b.memory.write8(Bios::motor_count, 2);
  b.memory.write8(Bios::motor_status, 0x81);  // drive A's motor on
  b.in_service(0);
  b.bios.timer_service();
  EXPECT_EQ(b.bios.ticks(), 786521u);
  EXPECT_EQ(b.memory.read8(Bios::motor_count), 1);
  EXPECT_EQ(b.memory.read8(Bios::motor_status), 0x81);
  EXPECT_EQ(b.pic.isr(), 0) << "INT 08h must end the interrupt";
  b.bios.timer_service();
  EXPECT_EQ(b.memory.read8(Bios::motor_count), 0);
  EXPECT_EQ(b.memory.read8(Bios::motor_status), 0x80) << "motor bits stay on at time-out";
  b.bios.timer_service();
  EXPECT_EQ(b.memory.read8(Bios::motor_count), 0) << "a run-out count stays 0";
  EXPECT_EQ(b.bios.ticks(), 786523u);
}

TEST(Bios, TimerServiceWrapsAtMidnight) {
  Board b;
  b.memory.write32(Bios::tick_count, 0x1800AF);
  b.bios.timer_service();
  EXPECT_EQ(b.bios.ticks(), 0u);
  EXPECT_EQ(b.memory.read8(Bios::midnight_flag), 1);
}

TEST(Bios, KeyboardServiceBuffersPressesOnly) {
  Board b;
  for (uint8_t byte : std::initializer_list<uint8_t>{0x1E, 0x9E,              // a
                                                     0x01, 0x81,              // ESC
                                                     0x1C, 0x9C,              // Enter
                                                     0x2A, 0x1E, 0x9E, 0xAA,  // Shift-a
                                                     0x0B,                    // 0
                                                     0xE0, 0x48, 0xE0, 0xC8,  // grey up arrow
                                                     0x46, 0xC6,  // Scroll Lock: a state, not a key
                                                     0x3B}) {     // F1
    b.key_byte(byte);
    EXPECT_EQ(b.pic.isr(), 0) << "INT 09h must end the interrupt (code " << int{byte} << ")";
  }
  EXPECT_EQ(b.bios.buffered_keys(),
            (std::vector<uint16_t>{0x1E61, 0x011B, 0x1C0D, 0x1E41, 0x0B30, 0x4800, 0x3B00}));
  EXPECT_EQ(b.memory.read8(Bios::shift_flags), 0x10) << "Scroll Lock on, no shift held";
  EXPECT_EQ(b.keyboard.acknowledges(), 18u) << "every byte acknowledged through port 61h";
}

TEST(Bios, KeyboardBufferHoldsFifteenKeys) {
  Board b;
  for (int i = 0; i < 20; ++i) b.key_byte(0x10);  // q
  std::vector<uint16_t> keys = b.bios.buffered_keys();
  EXPECT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys.front(), 0x1071);
  // Taking two keys makes room for two more, wrapping round the buffer.
  b.memory.write16(Bios::buffer_head, 0x22);
  b.key_byte(0x11);
  b.key_byte(0x11);
  b.key_byte(0x11);
  keys = b.bios.buffered_keys();
  EXPECT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys.back(), 0x1177);
}

}  // namespace
