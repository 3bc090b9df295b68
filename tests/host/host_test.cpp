#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/version.h"
#include "tests/support/test_pc.h"

namespace {

using testing_support::report;
using testing_support::TestPc;

std::string banner(const std::string& system_type) {
  return "Unchained " UNCHAINED_VERSION
         ", a host for 32-bit DOS demos\r\n"
         "Built with " UNCHAINED_BUILT_WITH
         "\r\n"
         "RevodAzorad 1.20 by Morvin / Sulvane\r\n"
         "PMODE 2.51 by Deskel (in DOS version)\r\n"
         "System type: " +
         system_type + "\r\n";
}

TEST(HostMain, WithoutADemoFileNamePrintsBannerAndReport) {
  const char* names[] = {"raw", "XMS", "VCPI", "DPMI"};
  for (uint32_t type = 0; type < 4; ++type) {
    machine::MachineConfig config;
    config.system_type = type;
    TestPc t(config);
    EXPECT_EQ(t.run_program(), 1);
    EXPECT_EQ(t.output(), banner(names[type]) + "Loading and uncompressing demo..." +
                              report("Give .STR filename as a parameter!"));
  }
}

TEST(Shutdown, AverageIsTruncatedAndTheTickCountTaken) {
  struct Case {
    uint32_t frames;
    uint32_t ticks;
    std::string average;
  } cases[] = {
      {100, 120, "50"},
      {0, 5, "0"},
      {1, 0, "N/A"},
      {0xFFFFFFFFu, 60, "4294967295"},  // 64-bit product
      {0xFFFFFFFFu, 1, "4294967236"},   // quotient kept to 32 bits
  };
  for (const Case& c : cases) {
    TestPc t;
    std::optional<int> code = t.run([&](host::Host& h) {
      h.frames_drawn = c.frames;
      h.tick_count = c.ticks;
      h.shutdown();
    });
    EXPECT_EQ(code, 0) << "the show's end is a success";
    EXPECT_EQ(
        t.output(),
        "\r\n\r\nYou watched it all! Now quitting.\r\n\r\nAverage frames per second: " + c.average +
            "\r\nTotal frames drawn:        " + std::to_string(c.frames) + "\r\n\r\n");
    EXPECT_EQ(t.host->tick_count, 0u);
  }
}

TEST(Shutdown, ClockWarningEndsTheReport) {
  TestPc t;
  std::optional<int> code = t.run([&](host::Host& h) {
    h.clock_warning = "WARNING: Could not restore time from RTC. Check your system time and date.";
    h.error_exit("ESC key press detected.", host::ExitCause::escape);
  });
  EXPECT_EQ(code, 0) << "ESC is the user's way out, not a failure";
  EXPECT_EQ(t.output(),
            "\r\n\r\nESC key press detected.\r\n\r\nAverage frames per second: N/A\r\n"
            "Total frames drawn:        0\r\n"
            "WARNING: Could not restore time from RTC. Check your system time and date.\r\n\r\n");
}

// ESC pressed during a failure's shutdown starts it over with its own
// message, but the run has failed all the same.
TEST(Shutdown, EscDuringAFailureKeepsItsExitCode) {
  TestPc t;
  std::optional<int> code = t.run([&](host::Host& h) {
    h.keyboard.keyboard_install();
    h.platform.enable_interrupts();
    t.pc.keyboard().queue_key(machine::KeyboardController::now, 0x01, false);
    h.error_exit("ERROR: something broke");
  });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(t.output().ends_with(report("ESC key press detected."))) << t.output();
}

// The player binary itself, on this machine's terminal streams.
std::string run_player(const std::string& arguments, int& exit_code) {
  const char* player = std::getenv("UNCHAINED_PLAYER");
  if (player == nullptr) return {};
  testing_support::CommandResult result =
      testing_support::run_command(std::string(player) + " " + arguments + " </dev/null");
  exit_code = result.exit_code;
  return result.output;
}

TEST(Player, ReportsOnStandardOutputWithTheExitCode) {
  if (std::getenv("UNCHAINED_PLAYER") == nullptr) GTEST_SKIP() << "UNCHAINED_PLAYER not set";
  int code = 0;
  std::string out = run_player("", code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, banner("raw") + "Loading and uncompressing demo..." +
                     report("Give .STR filename as a parameter!"));
  out = run_player("/nonexistent/demo.str", code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find(report("ERROR: Could not open STR file.")), std::string::npos);
  out = run_player(std::string(200, 'x'), code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "") << "DOS cannot start a program with that command line";
}

// Without a display, and without an audio device, the player says so in
// one line of its own each; no library adds its complaints. The emulated
// processor is asked for, so no line says the native one is unavailable.
TEST(Player, WithoutADisplayOrAudioSaysSoInOneLineEach) {
  const char* player = std::getenv("UNCHAINED_PLAYER");
  if (player == nullptr) GTEST_SKIP() << "UNCHAINED_PLAYER not set";
  std::string env =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER -u PULSE_SERVER "
      "SDL_AUDIODRIVER=alsa AUDIODEV=/nonexistent ";
  testing_support::CommandResult result =
      testing_support::run_command(env + player + " --cpu emulated </dev/null 2>&1 >/dev/null");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.output.starts_with("unchained: no display (")) << result.output;
  EXPECT_NE(result.output.find("): the picture is not shown\nunchained: no audio device ("),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(result.output.ends_with("): the show plays on silently\n")) << result.output;
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2) << result.output;

  result = testing_support::run_command(env + player +
                                        " --cpu emulated --sound-card none </dev/null 2>&1 >/dev/null");
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1)
      << "no card, nothing to say of sound: " << result.output;
}

}  // namespace
