// The keyboard service's keys, and the music tick inside the timer
// interrupt, on the emulated PC.
#include <gtest/gtest.h>

#include <vector>

#include "machine/board/trace.h"
#include "tests/support/test_pc.h"

namespace {

using testing_support::TestPc;

// Module code placed in the host's memory: `bytes` with the word at each
// of `patch` offsets replaced by the address of a fresh 32-bit counter.
struct Code {
  uint32_t address = 0;
  uint32_t counter = 0;
};
Code place_code(host::Host& h, std::vector<uint8_t> bytes, const std::vector<size_t>& patch) {
  Code c;
  c.counter = h.memory.alloc_any(4);
  h.platform.write32(c.counter, 0);
  for (size_t at : patch) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(c.counter >> (8 * k));
  }
  c.address = h.memory.alloc_any(static_cast<uint32_t>(bytes.size()));
  h.platform.write_block(c.address, bytes);
  return c;
}

// inc dword [counter]; ret
const std::vector<uint8_t> count_and_return = {0xFF, 0x05, 0, 0, 0, 0, 0xC3};

// Bytes from the keyboard while the service is installed: what the pause
// flag ends as, and whether the run ended (ESC) or went on.
TEST(KeyboardService, OnlyEscAndTheScrollLockPressDoAnything) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t pause_flag;
  } cases[] = {
      {"Scroll Lock press toggles the pause", {0x46}, 1},
      {"and its release does nothing", {0x46, 0xC6}, 1},
      {"a second press toggles it back", {0x46, 0xC6, 0x46}, 0},
      {"the extended prefix is dropped, its code still counts", {0xE0, 0x46}, 1},
      {"releases of ESC and Scroll Lock do nothing", {0x81, 0xC6}, 0},
      {"other keys are dropped", {0x1C, 0x9C, 0x2A, 0xAA, 0x39, 0xE0, 0x1C}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPc t;
    std::optional<int> code = t.run([&](host::Host& h) {
      h.keyboard.keyboard_install();
      h.platform.enable_interrupts();
      for (uint8_t b : c.bytes) t.pc.keyboard().queue_byte(machine::KeyboardController::now, b);
      while (t.pc.keyboard().queued() != 0 || t.pc.keyboard().output_buffer_full()) {
        t.pc.spend(10'000);
        t.pc.interrupt_window();
      }
      EXPECT_EQ(h.timer.pause_flag, c.pause_flag);
    });
    EXPECT_EQ(code, std::nullopt) << t.output();
  }

  TestPc t;
  std::optional<int> code = t.run([&](host::Host& h) {
    h.keyboard.keyboard_install();
    h.platform.enable_interrupts();
    t.pc.keyboard().queue_byte(machine::KeyboardController::now, 0x01);
    for (;;) {
      t.pc.spend(10'000);
      t.pc.interrupt_window();
    }
  });
  EXPECT_EQ(code, 0) << "ESC ends the run as the user's way out";
  EXPECT_TRUE(t.output().ends_with(testing_support::report("ESC key press detected.")));
}

TEST(TimerService, TheTickRoutineRunsOnEveryUnnestedUnpausedInterrupt) {
  TestPc t;
  t.run([&](host::Host& h) {
    Code tick = place_code(h, count_and_return, {2});
    h.timer.timer_install(tick.address);
    for (int i = 1; i <= 30; ++i) {
      h.timer.pause_flag = i > 10 && i <= 20 ? 1 : 0;
      h.timer.timer_handler();
    }
    EXPECT_EQ(h.platform.read32(tick.counter), 20u) << "not while paused";
    h.timer.isr_guard = 0;  // an interrupt is inside its guarded section
    for (int i = 0; i < 5; ++i) h.timer.timer_handler();
    EXPECT_EQ(h.platform.read32(tick.counter), 20u) << "not in a nested interrupt";
  });
}

// Counts the IRQs taken after the first IRQ 1.
struct IrqsAfterKey : machine::TraceSink {
  void port_out(uint64_t, uint16_t, uint8_t) override {}
  void port_in(uint64_t, uint16_t, uint8_t) override {}
  void real_mode_interrupt(uint64_t, uint8_t, const platform::RealModeRegisters&) override {}
  void irq(uint64_t, int irq, machine::ProcessorMode) override {
    if (irq == 1) key_seen = true;
    if (irq == 0 && key_seen) ++timer_irqs_after_key;
  }
  void exit(uint64_t, int) override {}
  bool key_seen = false;
  int timer_irqs_after_key = 0;
};

// ESC inside the tick routine leaves the interrupt for good: its guard stays
// taken, so every later IRQ 0 of the run (here while the music module's stop
// routine runs in the shutdown) is only acknowledged.
TEST(TimerService, EscInsideTheTickRoutineLeavesTheGuardTaken) {
  TestPc t;
  IrqsAfterKey irqs;
  t.pc.set_trace(&irqs);
  uint32_t tick_counter = 0;
  std::optional<int> code = t.run([&](host::Host& h) {
    // inc dword [counter]; spin: in al, 60h; jmp spin
    Code tick = place_code(h, {0xFF, 0x05, 0, 0, 0, 0, 0xE4, 0x60, 0xEB, 0xFC}, {2});
    // The stop routine takes a while: mov ecx, 200000; again: in al, 61h;
    // loop again; ret
    Code stop = place_code(h, {0xB9, 0x40, 0x0D, 0x03, 0x00, 0xE4, 0x61, 0xE2, 0xFC, 0xC3}, {});
    tick_counter = tick.counter;
    h.music.music_exports.fill(stop.address);
    h.music_running = 1;
    h.keyboard.keyboard_install();
    h.timer.timer_install(tick.address);
    t.pc.keyboard().queue_byte(t.pc.now_ns() + 20'000'000, 0x01);
    for (;;) h.platform.in8(0x61);  // the host waits; IRQ 0 finds it here
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(t.host->timer.isr_guard, 0);
  EXPECT_EQ(t.pc.memory().read32(t.pc.program_base() + tick_counter), 1u)
      << "the tick routine ran once, and never again after ESC left it";
  EXPECT_GT(irqs.timer_irqs_after_key, 0) << "IRQ 0 came during the shutdown";
}

}  // namespace
