#include "machine/chips/pit.h"

#include <gtest/gtest.h>

#include "machine/chips/pic.h"
#include "tests/machine/irq_recorder.h"

namespace {

using machine::Pit;
using machine_tests::IrqRecorder;

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000'000'000;

void program(Pit& pit, uint16_t count) {
  pit.write(Pit::control_port, 0x36);  // channel 0, low then high byte, mode 3, binary
  pit.write(Pit::channel0_port, static_cast<uint8_t>(count));
  pit.write(Pit::channel0_port, static_cast<uint8_t>(count >> 8));
}

// IRQ 0 edges between the start of the window and its end, advancing in
// steps of `step_ns`.
size_t irqs_over(Pit& pit, IrqRecorder& line, uint64_t from_ns, uint64_t to_ns, uint64_t step_ns) {
  line.raised.clear();
  for (uint64_t t = from_ns; t <= to_ns; t += step_ns) pit.advance_to(t);
  pit.advance_to(to_ns);
  return line.raised.size();
}

TEST(Pit, RateFollowsTheProgrammedCount) {
  struct Case {
    uint16_t count;
    uint32_t divisor;
    size_t irqs_in_100_s;  // floor(100 * 1193182 / divisor)
  } cases[] = {
      {2210, 2210, 53990},  // 539.9 Hz
      {0, 65536, 1820},     // 18.2065 Hz
      {1193, 1193, 100015},
  };
  for (const Case& c : cases) {
    IrqRecorder line;
    Pit pit(line);
    program(pit, c.count);
    EXPECT_EQ(pit.divisor(0), c.divisor);
    EXPECT_EQ(irqs_over(pit, line, 0, 100 * s, 7 * ms), c.irqs_in_100_s) << "count " << c.count;
  }
}

TEST(Pit, BiosRateRunsFromMachineStart) {
  IrqRecorder line;
  Pit pit(line);
  EXPECT_EQ(irqs_over(pit, line, 0, 10 * s, ms), 182u);  // 18.2065 Hz
  EXPECT_EQ(line.raised.front(), 0);
}

TEST(Pit, IrqTimesAreExactAndIndependentOfHowTimeIsAdvanced) {
  IrqRecorder line;
  Pit pit(line);
  pit.advance_to(5 * ms);
  program(pit, 2210);
  // The n-th edge falls on clock start + n * 2210, i.e. at the first
  // nanosecond at which that many clocks have elapsed.
  uint64_t start_clock = Pit::clocks_at(5 * ms);
  for (uint64_t n = 1; n <= 1000; ++n) {
    uint64_t due = Pit::time_of_clock(start_clock + n * 2210);
    ASSERT_EQ(pit.next_irq_ns(), due) << "edge " << n;
    line.raised.clear();
    pit.advance_to(due - 1);
    ASSERT_TRUE(line.raised.empty()) << "edge " << n << " came 1 ns early";
    pit.advance_to(due);
    ASSERT_EQ(line.raised.size(), 1u) << "edge " << n << " missing at " << due << " ns";
  }
  uint64_t period_ns =
      Pit::time_of_clock(start_clock + 2 * 2210) - Pit::time_of_clock(start_clock + 2210);
  EXPECT_NEAR(static_cast<double>(period_ns), 1852190.0, 1.0);  // 2210 / 1193182 s
}

TEST(Pit, ControlWordStopsChannel0UntilTheWholeCountIsWritten) {
  IrqRecorder line;
  Pit pit(line);
  pit.write(Pit::control_port, 0x36);
  pit.write(Pit::channel0_port, 0xA2);
  EXPECT_EQ(irqs_over(pit, line, 0, 200 * ms, ms), 0u);
  EXPECT_EQ(pit.next_irq_ns(), Pit::never);
  pit.write(Pit::channel0_port, 0x08);
  EXPECT_EQ(pit.divisor(0), 2210u);
  EXPECT_EQ(pit.next_irq_ns(), Pit::time_of_clock(Pit::clocks_at(200 * ms) + 2210));
}

TEST(Pit, ExtraEdgesAreAbsorbedByTheRequestBit) {
  machine::Pic pic;
  Pit pit(pic);
  pit.advance_to(1 * s);  // 18 edges
  EXPECT_EQ(pic.acknowledge(), 0);
  pic.write(machine::Pic::command_port, 0x20);
  EXPECT_FALSE(pic.pending()) << "the missed edges are lost, as on a PC";
}

TEST(Pit, LatchedCountReadsBackLowThenHigh) {
  IrqRecorder line;
  Pit pit(line);
  pit.write(Pit::control_port, 0x34);  // channel 0, low then high, mode 2
  pit.write(Pit::channel0_port, 0xE8);
  pit.write(Pit::channel0_port, 0x03);  // 1000
  pit.advance_to(Pit::time_of_clock(Pit::clocks_at(0) + 100));
  pit.write(Pit::control_port, 0x00);       // latch channel 0
  pit.advance_to(Pit::time_of_clock(500));  // the latch holds its value
  uint8_t low = pit.read(Pit::channel0_port);
  uint8_t high = pit.read(Pit::channel0_port);
  EXPECT_EQ(high << 8 | low, 900);
  // Unlatched: the running count.
  low = pit.read(Pit::channel0_port);
  high = pit.read(Pit::channel0_port);
  EXPECT_EQ(high << 8 | low, 500);
}

TEST(Pit, ClockConversionIsExactOverLongRuns) {
  // A day of machine time: no drift, and the two conversions agree.
  uint64_t day_ns = 86400 * s;
  EXPECT_EQ(Pit::clocks_at(day_ns), 86400 * Pit::input_hz);
  for (uint64_t clock : {uint64_t{1}, uint64_t{2210}, uint64_t{65536}, 86400 * Pit::input_hz + 7}) {
    uint64_t t = Pit::time_of_clock(clock);
    EXPECT_EQ(Pit::clocks_at(t), clock);
    EXPECT_EQ(Pit::clocks_at(t - 1), clock - 1);
  }
}

}  // namespace
