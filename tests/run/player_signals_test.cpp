// The player ended by SIGINT, SIGTERM or SIGHUP: at a prompt, during the
// show (a render that never returns) and in a 3D init that never returns.
// Each run ends through the host's shutdown where the machine allows it, and
// exits with 128 + the signal's number. And Ctrl-C in a terminal, which
// ends even an init that never returns.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/modules/test_demos.h"
#include "tests/support/test_pc.h"

namespace {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Ended {
  int exit_code = -1;  // -1: killed by the signal, or no exit in time
  std::string output;
};

// Starts the player on `demo` with `answers` on a standard input that stays
// open, waits for `ready` in its output (and `settle` more), sends
// `signal_number`, and waits for its end.
Ended signal_player(const char* demo, const std::string& answers, const std::string& ready,
                    std::chrono::milliseconds settle, int signal_number) {
  const char* player = std::getenv("UNCHAINED_PLAYER");
  testing_support::TempDir dir;
  std::string out_path = (dir.path() / "out").string();
  int input[2];
  if (pipe(input) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string command = std::string("exec ") + player + " " + demo + " >" + out_path + " 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  if (!answers.empty()) (void)!write(input[1], answers.data(), answers.size());
  Ended ended;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (read_text(out_path).find(ready) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(settle);
  kill(pid, signal_number);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  close(input[1]);
  if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
  ended.output = read_text(out_path);
  return ended;
}

class PlayerSignals : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (std::getenv("UNCHAINED_PLAYER") == nullptr) GTEST_SKIP() << "UNCHAINED_PLAYER not set";
  }
};

INSTANTIATE_TEST_SUITE_P(Signals, PlayerSignals, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGINT    ? "sigint"
                                              : p.param == SIGTERM ? "sigterm"
                                                                   : "sighup");
                         });

// At the music prompt the answer never comes: the run ends as for a refused
// answer, through the shutdown and its report.
TEST_P(PlayerSignals, AtAPromptTheRunEndsThroughTheShutdown) {
  Ended e = signal_player(test_demos::probe, "", "SELECT MUSIC DEVICE:", 200ms, GetParam());
  EXPECT_EQ(e.exit_code, 128 + GetParam()) << e.output;
  EXPECT_NE(e.output.find("ERROR: Bad answer, stupid!"), std::string::npos) << e.output;
  EXPECT_NE(e.output.find("Total frames drawn:        0"), std::string::npos) << e.output;
}

// During the show, with the render looping for ever: the signal is the ESC
// key, which the keyboard interrupt still takes.
TEST_P(PlayerSignals, DuringTheShowTheRunEndsAsForEsc) {
  Ended e = signal_player(test_demos::render_loop, "01", "SELECT VIDEO DEVICE:", 3000ms, GetParam());
  EXPECT_EQ(e.exit_code, 128 + GetParam()) << e.output;
  EXPECT_NE(e.output.find("ESC key press detected.\r\n\r\nAverage frames per second: "),
            std::string::npos)
      << e.output;
}

// An init that never returns, before the keyboard service exists: nothing
// in the machine can end it, so the player ends itself after a grace.
TEST_P(PlayerSignals, AnEndlessInitEndsAfterTheGrace) {
  Ended e = signal_player(test_demos::probe_init_loop, "00", "Initializing 3D subsystem...", 200ms,
                          GetParam());
  EXPECT_EQ(e.exit_code, 128 + GetParam()) << e.output;
}

// Ctrl-C typed in the terminal (a pseudo-terminal here) during an init that
// never returns: it reaches the PC as ESC, which the BIOS takes, so the
// player ends itself after the grace, with the terminal's settings back.
TEST(PlayerTerminal, CtrlCEndsAnEndlessInit) {
  const char* player = std::getenv("UNCHAINED_PLAYER");
  if (player == nullptr) GTEST_SKIP() << "UNCHAINED_PLAYER not set";
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execl(player, player, test_demos::probe_init_loop, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  auto read_some = [&] {  // false once the terminal has closed
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0) return true;
    char bytes[256];
    ssize_t n = read(terminal, bytes, sizeof bytes);
    if (n <= 0) return false;
    output.append(bytes, static_cast<size_t>(n));
    return true;
  };
  auto read_until = [&](const std::string& text) {
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           read_some()) {
    }
  };
  read_until("SELECT MUSIC DEVICE:");
  (void)!write(terminal, "0", 1);
  read_until("Initializing 3D subsystem...");
  std::this_thread::sleep_for(200ms);
  (void)!write(terminal, "\x03", 1);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    read_some();
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  close(terminal);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << output;
}

}  // namespace
