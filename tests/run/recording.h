// Runs of the recorder program with a trace of machine events, and what the
// tests read from that trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_pc.h"

namespace recording {

struct Recording {
  int exit_code = -1;
  std::string output;
  std::string errors;              // standard error
  std::vector<std::string> trace;  // one JSON object per line
};

// Runs the recorder binary with `options` on `demo`, the answers on stdin.
inline Recording record(const std::string& options, const std::string& demo,
                        const std::string& answers) {
  testing_support::TempDir dir;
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

inline bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

inline uint64_t t_ns(const std::string& line) {
  return std::stoull(line.substr(line.find(':') + 1));
}

// The machine as the program found it: the PIT back at 65536, the DOS clock
// set from the CMOS after it, text mode back when a graphics mode was set,
// and the trace ending with the program's exit.
inline void expect_machine_restored(const Recording& r) {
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
  std::string last_mode_set;  // the last BIOS set video mode (INT 10h, AH 0)
  for (size_t i = 0; i < r.trace.size(); ++i) {
    const std::string& line = r.trace[i];
    if (has(line, "\"port\":64,")) last_pit = i;
    if (has(line, "\"event\":\"int\",\"vector\":33,\"eax\":11520,")) set_time = i;
    if (has(line, "\"event\":\"int\",\"vector\":33,\"eax\":11008,")) set_date = i;
    if (has(line, "\"event\":\"int\",\"vector\":16,\"eax\":")) {
      uint32_t eax = static_cast<uint32_t>(std::stoul(line.substr(line.find("\"eax\":") + 6)));
      if ((eax & 0xff00) == 0) last_mode_set = std::to_string(eax & 0xff);
    }
  }
  EXPECT_GT(set_time, last_pit);
  EXPECT_GT(set_date, set_time);
  if (!last_mode_set.empty()) {
    EXPECT_EQ(last_mode_set, "3") << "text mode is back";
  }
  EXPECT_TRUE(has(r.trace.back(), "\"event\":\"exit\",\"code\":" + std::to_string(r.exit_code)))
      << r.trace.back();
}

}  // namespace recording
