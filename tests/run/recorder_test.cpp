#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run/run_support.h"

namespace {

using testing_support::TempDir;

struct Recording {
  int exit_code = -1;
  std::string output;
  std::string errors;              // standard error
  std::vector<std::string> trace;  // one JSON object per line
};

// Runs the recorder binary with `options` on `demo`, the answers on stdin.
Recording record(const std::string& options, const char* demo, const std::string& answers) {
  TempDir dir;
  std::string trace_path = (dir.path() / "trace.jsonl").string();
  std::string input_path = dir.write("answers", {answers.begin(), answers.end()}).string();
  std::string errors_path = (dir.path() / "errors").string();
  std::string command = std::string(UNCHAINED_RECORDER) + " --trace " + trace_path + " " + options +
                        " " + demo + " <" + input_path + " 2>" + errors_path;
  Recording r;
  testing_support::CommandResult result = testing_support::run_command(command);
  r.exit_code = result.exit_code;
  r.output = result.output;
  std::ifstream errors(errors_path);
  r.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
  std::ifstream trace(trace_path);
  for (std::string line; std::getline(trace, line);) r.trace.push_back(line);
  return r;
}

bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

uint64_t t_ns(const std::string& line) {
  return std::stoull(line.substr(line.find(':') + 1));
}

// Where the timer's last reprogramming and the clock restore happen.
void expect_machine_restored(const Recording& r) {
  std::vector<std::string> pit;  // writes to ports 43h and 40h, in order
  for (const std::string& line : r.trace) {
    if (has(line, "\"event\":\"out\",\"port\":67,") ||
        has(line, "\"event\":\"out\",\"port\":64,")) {
      pit.push_back(line.substr(line.find("\"port\"")));
    }
  }
  ASSERT_GE(pit.size(), 3u);
  EXPECT_EQ(pit[pit.size() - 3], "\"port\":67,\"value\":54}");
  EXPECT_EQ(pit[pit.size() - 2], "\"port\":64,\"value\":0}");
  EXPECT_EQ(pit[pit.size() - 1], "\"port\":64,\"value\":0}") << "the PIT is back at 65536";
  // The clock restore: DOS set time (2Dh), then set date (2Bh), after the PIT.
  size_t last_pit = 0, set_time = 0, set_date = 0;
  for (size_t i = 0; i < r.trace.size(); ++i) {
    const std::string& line = r.trace[i];
    if (has(line, "\"port\":64,")) last_pit = i;
    if (has(line, "\"event\":\"int\",\"vector\":33,\"eax\":11520,")) set_time = i;
    if (has(line, "\"event\":\"int\",\"vector\":33,\"eax\":11008,")) set_date = i;
  }
  EXPECT_GT(set_time, last_pit);
  EXPECT_GT(set_date, set_time);
  EXPECT_TRUE(has(r.trace.back(), "\"event\":\"exit\",\"code\":" + std::to_string(r.exit_code)))
      << r.trace.back();
}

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

TEST(Recorder, FailureBeforeTheTimerStillRestoresTheMachine) {
  Recording r = record("", test_demos::probe_exit, "00");
  EXPECT_EQ(r.exit_code, 1);
  expect_machine_restored(r);
}

}  // namespace
