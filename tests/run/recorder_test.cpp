#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "machine/chips/pit.h"
#include "tests/run/recording.h"
#include "tests/run/run_support.h"

namespace {

using recording::expect_machine_restored;
using recording::has;
using recording::record;
using recording::Recording;
using recording::t_ns;

TEST(Recorder, SameInputsGiveTheSameBytes) {
  Recording a = record("--keys 0.3:scroll,0.4:scroll", test_demos::probe, "03");
  Recording b = record("--keys 0.3:scroll,0.4:scroll", test_demos::probe, "03");
  EXPECT_EQ(a.exit_code, 0) << a.output;
  EXPECT_EQ(a.output, b.output);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_GT(a.trace.size(), 1000u);
}

// A frame the converters cannot show whole: one line on standard error, and
// the console says exactly what it says for a 320 x 240 frame.
TEST(Recorder, WarnsOfAFrameSizeOnStandardErrorOnly) {
  Recording plain = record("", test_demos::probe, "03");
  Recording small = record("", test_demos::probe_small_frame, "03");
  EXPECT_EQ(plain.errors, "");
  EXPECT_EQ(small.errors,
            "unchained-record: warning: the 3D module's frames are 256 x 200 pixels, but the "
            "screen shows 320 x 240: its rows are read as rows of 320 pixels, so the picture "
            "looks scrambled\n");
  // A smaller frame draws faster: only the statistics' figures differ.
  auto before_statistics = [](const std::string& out) {
    return out.substr(0, out.find("Average frames per second:"));
  };
  EXPECT_EQ(before_statistics(small.output), before_statistics(plain.output));
  EXPECT_EQ(small.exit_code, 0);
}

TEST(Recorder, TheShowEndsAtTheEndTickWithItsAverage) {
  Recording r = record("", test_demos::probe, "00");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.output, m,
      std::regex("You watched it all! Now quitting.\r\n\r\nAverage frames per second: (\\d+)\r\n"
                 "Total frames drawn: {8}(\\d+)\r\n\r\n$")))
      << r.output;
  uint64_t average = std::stoull(m[1]);
  uint64_t frames = std::stoull(m[2]);
  // The report takes the tick count a moment after the end tick (30) was seen.
  bool matches = false;
  for (uint64_t ticks = 30; ticks <= 32; ++ticks) matches |= average == frames * 60 / ticks;
  EXPECT_TRUE(matches) << frames << " frames, average " << average;
  expect_machine_restored(r);
}

TEST(Recorder, InstallsKeyboardThenTimerAndTheTimerRunsAt540Hz) {
  Recording r = record("", test_demos::probe, "00");
  // 1080 BIOS timer services in a row, then the PIT at 2210 (08A2h).
  size_t bios_ticks = 0, programmed = 0;
  for (size_t i = 0; i < r.trace.size(); ++i) {
    if (has(r.trace[i], "\"event\":\"int\",\"vector\":8,")) ++bios_ticks;
    if (has(r.trace[i], "\"port\":67,\"value\":54}") &&
        has(r.trace[i + 1], "\"port\":64,\"value\":162}") &&
        has(r.trace[i + 2], "\"port\":64,\"value\":8}")) {
      programmed = i;
      break;
    }
  }
  EXPECT_EQ(bios_ticks, 1080u);
  ASSERT_GT(programmed, 0u);
  // Protected-mode IRQ 0s after the PIT is programmed: one every 1.852 ms.
  std::vector<uint64_t> irq0;
  for (size_t i = programmed; i < r.trace.size(); ++i) {
    if (has(r.trace[i], "\"event\":\"irq\",\"irq\":0,\"mode\":\"protected\"")) {
      irq0.push_back(t_ns(r.trace[i]));
    }
  }
  ASSERT_GT(irq0.size(), 100u);
  double period_ns = double(irq0[100] - irq0[0]) / 100;
  EXPECT_NEAR(period_ns, 1e9 * 2210 / 1193182, 50000) << "about 539.9 Hz";
}

TEST(Recorder, EscDuringTheShowEndsItCleanly) {
  Recording r = record("--keys 0.2:esc", test_demos::probe, "03");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("\r\n\r\nESC key press detected.\r\n\r\nAverage frames per second: "),
            std::string::npos)
      << r.output;
  expect_machine_restored(r);
}

TEST(Recorder, AReleaseCodeIsSentAsARelease) {
  Recording r = record("--keys 0.2:0x81", test_demos::probe, "03");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("You watched it all!"), std::string::npos)
      << "ESC's release ends nothing\n"
      << r.output;
}

TEST(Recorder, EscDuringTheReportStartsTheShutdownOver) {
  // Find when the first report prints its last line ("Total frames drawn:"),
  // after the average has taken the tick count, and press ESC right then.
  Recording first = record("", test_demos::probe, "00");
  uint64_t report_at = 0;
  bool clock_restored = false;
  for (const std::string& line : first.trace) {
    if (has(line, "\"eax\":11008,")) clock_restored = true;                         // DOS set date
    if (clock_restored && has(line, "\"eax\":512,") && has(line, "\"edx\":84}")) {  // 'T'
      report_at = t_ns(line);
      break;
    }
  }
  ASSERT_GT(report_at, 0u);
  // A few presses over the next characters: those that find the processor in
  // protected mode, between two DOS calls, reach the handler.
  std::string keys = "--keys ";
  for (int i = 0; i < 4; ++i) {
    uint64_t at = report_at + static_cast<uint64_t>(i) * 23'000;
    char item[40];
    std::snprintf(item, sizeof item, "%s%llu.%09llu:esc", i == 0 ? "" : ",",
                  static_cast<unsigned long long>(at / 1'000'000'000),
                  static_cast<unsigned long long>(at % 1'000'000'000));
    keys += item;
  }
  Recording r = record(keys, test_demos::probe, "00");
  EXPECT_EQ(r.exit_code, 0);
  size_t watched = r.output.find("You watched it all!");
  size_t again = r.output.find("ESC key press detected.\r\n\r\nAverage frames per second: N/A\r\n");
  EXPECT_NE(watched, std::string::npos) << r.output;
  EXPECT_NE(again, std::string::npos) << "the second report has no average\n" << r.output;
  EXPECT_LT(watched, again);
}

// Module code that never returns, in the render or in the music tick (which
// the timer interrupt runs): the keyboard interrupt still arrives, and ESC
// ends the run as it does any show.
TEST(Recorder, EscEndsARenderOrATickThatNeverReturns) {
  for (const char* demo : {test_demos::render_loop, test_demos::music_tick_loop}) {
    Recording r = record("--time-limit 5 --keys 1:esc", demo, "01");
    EXPECT_EQ(r.exit_code, 0) << demo << "\n" << r.output << r.errors;
    EXPECT_NE(r.output.find("\r\n\r\nESC key press detected.\r\n\r\nAverage frames per second: "),
              std::string::npos)
        << demo << "\n" << r.output;
    recording::expect_machine_restored(r);
  }
}

TEST(Recorder, FailureBeforeTheTimerStillRestoresTheMachine) {
  Recording r = record("", test_demos::probe_exit, "00");
  EXPECT_EQ(r.exit_code, 1);
  expect_machine_restored(r);
}

}  // namespace

namespace {

// ---- Interrupts always arrive: a render that returns at once ------------

// Times of the PIT's count loads (the last byte of 43h 36h, 40h lo, 40h hi)
// and their divisors, and every IRQ 0 with its mode, from a trace.
struct TimerTrace {
  struct Load {
    uint64_t t_ns;
    uint32_t divisor;
    size_t line;
  };
  std::vector<Load> loads;
  std::vector<std::pair<uint64_t, size_t>> irq0;  // time, line
};

uint32_t value_of(const std::string& line) {
  return static_cast<uint32_t>(std::stoul(line.substr(line.find("\"value\":") + 8)));
}

TimerTrace timer_trace(const Recording& r) {
  TimerTrace t;
  for (size_t i = 0; i < r.trace.size(); ++i) {
    const std::string& line = r.trace[i];
    if (has(line, "\"port\":67,\"value\":54}") && i + 2 < r.trace.size()) {
      uint32_t divisor = value_of(r.trace[i + 1]) | value_of(r.trace[i + 2]) << 8;
      t.loads.push_back({t_ns(r.trace[i + 2]), divisor == 0 ? 65536 : divisor, i + 2});
    }
    if (has(line, "\"event\":\"irq\",\"irq\":0,")) t.irq0.emplace_back(t_ns(line), i);
  }
  return t;
}

class InstantRender : public testing::TestWithParam<char> {
 protected:
  std::string answers() const { return std::string("0") + GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Devices, InstantRender, testing::Values('0', '1', '2', '3'),
                         [](const testing::TestParamInfo<char>& p) {
                           return std::string("device") + p.param;
                         });

// Each IRQ 0 comes within one indivisible operation (at most a port access)
// of the moment the PIT's output rises; the host counts tick k on the
// interrupt 9k + 1 after it programs the timer, and the show ends at tick 12.
TEST_P(InstantRender, TheShowReachesItsEndTickWithEveryIrqOnTime) {
  Recording r = record("", test_demos::probe_instant, answers());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m,
                                std::regex("You watched it all! Now quitting.\r\n\r\nAverage "
                                           "frames per second: (\\d+)\r\nTotal frames drawn: "
                                           "{8}(\\d+)\r\n")))
      << r.output;
  TimerTrace t = timer_trace(r);
  ASSERT_EQ(t.loads.size(), 2u) << "the host's rate, then the BIOS's";
  constexpr uint64_t one_operation_ns = 1'000;  // a port access, the longest here
  uint64_t late_most = 0;
  size_t host_irqs = 0;
  for (size_t l = 0; l < t.loads.size(); ++l) {
    uint64_t start = machine::Pit::clocks_at(t.loads[l].t_ns);
    size_t end_line = l + 1 < t.loads.size() ? t.loads[l + 1].line : r.trace.size();
    uint64_t k = 1;
    for (auto [at, line] : t.irq0) {
      if (line < t.loads[l].line || line > end_line) continue;
      uint64_t due = machine::Pit::time_of_clock(start + k * t.loads[l].divisor);
      ASSERT_GE(at, due) << "IRQ 0 number " << k << " after load " << l;
      late_most = std::max(late_most, at - due);
      ++k;
      if (l == 0) ++host_irqs;
    }
  }
  EXPECT_LE(late_most, one_operation_ns);
  uint64_t ticks = (host_irqs - 1) / 9;
  EXPECT_EQ(ticks, 12u) << host_irqs << " timer interrupts";
  EXPECT_EQ(std::stoull(m[1]), std::stoull(m[2]) * 60 / ticks) << "the report's average";
}

// ESC ends the show from the moment the keyboard service is in place (the
// BIOS catch-up that begins the timer's installation follows it at once;
// a key due at that very nanosecond is taken at the end of the operation
// before, still by the BIOS).
TEST_P(InstantRender, EscAtAnyMomentAfterTheKeyboardServiceEndsTheShow) {
  Recording first = record("", test_demos::probe_instant, answers());
  uint64_t installed = 0;
  for (const std::string& line : first.trace) {
    if (has(line, "\"event\":\"int\",\"vector\":8,")) {
      installed = t_ns(line);
      break;
    }
  }
  ASSERT_GT(installed, 0u);
  for (uint64_t after_ns : {1ull, 5'000'000ull, 12'345'678ull, 150'000'000ull}) {
    uint64_t at = installed + after_ns;
    char keys[64];
    std::snprintf(keys, sizeof keys, "--keys %llu.%09llu:esc",
                  static_cast<unsigned long long>(at / 1'000'000'000),
                  static_cast<unsigned long long>(at % 1'000'000'000));
    Recording r = record(keys, test_demos::probe_instant, answers());
    EXPECT_EQ(r.exit_code, 0) << keys;
    EXPECT_NE(r.output.find("\r\n\r\nESC key press detected.\r\n\r\nAverage frames per second: "),
              std::string::npos)
        << keys << "\n"
        << r.output;
  }
}

// The sound up to the limit is written out whole, its header telling its
// length.
TEST(Recorder, TimeLimitEndsAnEndlessLoopInModuleCode) {
  testing_support::TempDir dir;
  std::string wav = (dir.path() / "run.wav").string();
  std::string command = std::string("printf 00 | ") + UNCHAINED_RECORDER + " --wav " + wav +
                        " --time-limit 1.5 " + test_demos::probe_init_loop + " 2>&1";
  testing_support::CommandResult result = testing_support::run_command(command);
  std::ifstream in(wav, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), 44u);
  uint32_t data_bytes = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t{bytes[43]} << 24;
  EXPECT_EQ(data_bytes, bytes.size() - 44);
  EXPECT_NEAR(data_bytes, 1.5 * 44100 * 4, 44100 * 4 / 100) << "1.5 s of 16-bit stereo";
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("Initializing 3D subsystem..."), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(
                "unchained-record: the time limit was reached: 1.5 virtual seconds; the run "
                "was ended there\n"),
            std::string::npos)
      << result.output;
}

}  // namespace
