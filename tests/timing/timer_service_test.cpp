#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_pc.h"

namespace {

using testing_support::TestPc;

// Interrupt numbers (counted from 1 after installation) at which tick_count
// stepped, over `interrupts` interrupts; `paused` says which interrupts
// arrive with the pause on.
std::vector<int> tick_steps(int interrupts, const std::vector<bool>& paused = {}) {
  TestPc t;
  std::vector<int> steps;
  t.run([&](host::Host& h) {
    h.timer.timer_install(0);
    for (int i = 1; i <= interrupts; ++i) {
      h.timer.pause_flag = (i - 1 < static_cast<int>(paused.size()) && paused[i - 1]) ? 1 : 0;
      uint32_t before = h.tick_count;
      h.timer.timer_handler();
      if (h.tick_count != before) steps.push_back(i);
    }
  });
  return steps;
}

TEST(TimerService, FirstTickOnTheTenthInterruptThenEveryNinth) {
  EXPECT_EQ(tick_steps(40), (std::vector<int>{10, 19, 28, 37}));
}

TEST(TimerService, APauseAcrossADueTickLosesIt) {
  std::vector<bool> paused(40, false);
  for (int i = 15; i <= 20; ++i) paused[i - 1] = true;  // interrupt 19 falls in the pause
  EXPECT_EQ(tick_steps(40, paused), (std::vector<int>{10, 28, 37}))
      << "the cycle keeps its place: no tick 9 interrupts after the pause";
}

TEST(TimerService, ANestedInterruptIsOnlyAcknowledged) {
  TestPc t;
  t.run([&](host::Host& h) {
    h.timer.timer_install(0);
    h.timer.isr_guard = 0;  // an interrupt is inside its guarded section
    for (int i = 0; i < 20; ++i) h.timer.timer_handler();
    EXPECT_EQ(h.tick_count, 0u);
    EXPECT_EQ(h.timer.tick_divider, 10) << "no count-down while nested";
    EXPECT_EQ(h.timer.isr_guard, 0);
  });
}

TEST(TimerService, InstallAndRemoveProgramThePitAndTheVectors) {
  TestPc t;
  uint32_t bios_vector = t.pc.memory().read32(0x08 * 4);
  t.run([&](host::Host& h) {
    h.timer.timer_remove();  // without an installation: no vector is put back
    EXPECT_EQ(h.timer.saved_timer_vector, 0u);
    EXPECT_EQ(t.pc.pit().divisor(0), 65536u);
    h.timer.timer_install(0);
    EXPECT_EQ(t.pc.pit().divisor(0), 2210u);
    EXPECT_EQ(h.timer.saved_timer_vector, bios_vector);
    EXPECT_NE(t.pc.memory().read32(0x08 * 4), bios_vector) << "real-mode IRQ 0 goes to the stub";
    h.timer.timer_remove();
    h.timer.timer_remove();  // again: the same vector back, the same rate
    EXPECT_EQ(t.pc.memory().read32(0x08 * 4), bios_vector);
    EXPECT_EQ(t.pc.pit().divisor(0), 65536u);
  });
}

TEST(ClockRestore, SetsDosTimeAndDateFromTheRtc) {
  struct Case {
    std::vector<std::pair<uint8_t, uint8_t>> cmos;
    bool warning;
  } cases[] = {
      {{{0x00, 0x59}, {0x02, 0x59}, {0x04, 0x23}, {0x07, 0x31}, {0x08, 0x12}, {0x09, 0x98}},
       false},                                              // 1998-12-31 23:59:59
      {{{0x09, 0x26}, {0x08, 0x02}, {0x07, 0x28}}, false},  // 2026: a current clock
      {{{0x09, 0x26}, {0x08, 0x02}, {0x07, 0x30}}, true},   // 30 February
      {{{0x04, 0x24}}, true},                               // hour 24: time refused
      {{{0x00, 0x3B}}, false},                              // binary 59 reads as 41
  };
  for (const Case& c : cases) {
    machine::MachineConfig config;
    config.cmos_registers = c.cmos;
    TestPc t(config);
    t.run([&](host::Host& h) { h.clock.restore_clock(); });
    EXPECT_EQ(t.host->clock_warning.has_value(), c.warning) << c.cmos.size();
  }
  machine::MachineConfig config;
  config.cmos_registers = {{0x00, 0x59}, {0x02, 0x58}, {0x04, 0x23},
                           {0x07, 0x31}, {0x08, 0x12}, {0x09, 0x98}};
  TestPc t(config);
  t.run([&](host::Host& h) { h.clock.restore_clock(); });
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // AX, then CX and DX
  for (const machine::DosCall& call : t.pc.dos().calls()) {
    requests.emplace_back(call.in.eax & 0xFFFF,
                          (call.in.ecx & 0xFFFF) << 16 | (call.in.edx & 0xFFFF));
  }
  EXPECT_EQ(requests,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x2D00, 0x173A3B00},  // 23:58:59.00
                                                        {0x2B00, 1998u << 16 | 0x0C1F}}));
}

}  // namespace
