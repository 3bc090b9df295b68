#include "frontends/common/terminal_console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace frontends {

namespace {
// The terminal's settings as we found them, for the signal handler.
struct termios saved_settings;
volatile sig_atomic_t settings_changed = 0;

void restore_terminal() {
  if (settings_changed) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
    settings_changed = 0;
  }
}

void restore_and_reraise(int signal_number) {
  restore_terminal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT}) signal(s, restore_and_reraise);
  std::atexit(restore_terminal);
}
}  // namespace

TerminalConsole::TerminalConsole() : input_is_terminal_(isatty(STDIN_FILENO) != 0) {
  if (input_is_terminal_) install_signal_handlers();
}

TerminalConsole::~TerminalConsole() {
  flush();
  restore_terminal();
}

void TerminalConsole::write(uint8_t byte) {
  std::fputc(byte, stdout);
  if (byte == '\n') std::fflush(stdout);
}

void TerminalConsole::flush() {
  std::fflush(stdout);
}

int TerminalConsole::read() {
  flush();
  if (input_is_terminal_ && tcgetattr(STDIN_FILENO, &saved_settings) == 0) {
    struct termios one_key = saved_settings;
    one_key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // Ctrl-C still signals
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    settings_changed = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &one_key);
  }
  unsigned char c = 0;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  restore_terminal();
  return n == 1 ? c : end_of_input;
}

}  // namespace frontends
