// The player on each test demo with either processor: the runs agree on the
// exit code and on the console text, apart from what depends on speed (the
// frame figures, how many renders a tick saw, which ticks a render saw at
// all) and on where the emulated processor's timed slices can place a
// memory fault (its code block).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "tests/modules/test_demos.h"
#include "tests/support/test_pc.h"

namespace {

testing_support::CommandResult play(const char* player, const std::string& cpu, const char* demo) {
  return testing_support::run_command("printf '01' | " + std::string(player) + " --cpu " + cpu +
                                      " " + demo + " 2>&1");
}

std::string comparable(const std::string& output) {
  static const std::regex fault_place("( in the code block)? at (offset )?[0-9A-F]+h");
  std::istringstream lines(output);
  std::string line;
  std::string previous;
  std::string text;
  bool video_chosen = false, showing = false;
  while (std::getline(lines, line)) {
    if (line.find("frames") != std::string::npos) continue;
    line = std::regex_replace(line, fault_place, " at <address>");
    // Once the show runs, a render's trap tells the tick it saw, and which
    // ticks a render sees depends on speed.
    if (line.find("SELECT VIDEO DEVICE") != std::string::npos) video_chosen = true;
    if (video_chosen && line.starts_with(" > ")) showing = true;
    if (showing && line.starts_with("Debug trap, EAX=")) line = "Debug trap, EAX=<tick>";
    if (line == previous) continue;  // one render's report or many in a tick
    text += line + "\n";
    previous = line;
  }
  return text;
}

TEST(PlayerCpu, TestDemosRunAlikeOnBothProcessors) {
  const char* player = std::getenv("UNCHAINED_PLAYER");
  if (player == nullptr) GTEST_SKIP() << "UNCHAINED_PLAYER not set";
  for (const char* demo : test_demos::all_demos) {
    // A routine that never returns (the demos named *_loop) ends only by a
    // key, a signal or the recorder's time limit; here the player would wait
    // for it for ever.
    if (std::string(demo).find("_loop") != std::string::npos) continue;
    SCOPED_TRACE(demo);
    testing_support::CommandResult native = play(player, "native", demo);
    if (native.output.find("the processor is emulated") != std::string::npos) {
      GTEST_SKIP() << "no native processor here: " << native.output;
    }
    testing_support::CommandResult emulated = play(player, "emulated", demo);
    EXPECT_EQ(native.exit_code, emulated.exit_code);
    EXPECT_EQ(comparable(native.output), comparable(emulated.output));
  }
}

}  // namespace
