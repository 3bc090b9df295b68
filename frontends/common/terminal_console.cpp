#include "frontends/common/terminal_console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace frontends {

namespace {
// The terminal's settings as we found them, for the signal handlers.
struct termios saved_settings;
volatile sig_atomic_t settings_changed = 0;

constexpr uint8_t esc_byte = 0x1B;
constexpr uint8_t ctrl_c_byte = 0x03;
constexpr uint8_t esc_scan_code = 0x01;
// How long the rest of a terminal escape sequence (an arrow key sends ESC [ A)
// may take to arrive after its ESC.
constexpr int escape_sequence_ms = 30;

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

void enter_raw_mode() {
  if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    signal(s, restore_and_reraise);
  }
  std::atexit(restore_terminal);
  struct termios raw = saved_settings;
  // Keys one by one, no echo, Ctrl-C and Ctrl-Z as plain bytes; output
  // processing stays as it was, so other programs' text still reads right.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  settings_changed = 1;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}
}  // namespace

void restore_terminal_settings() { restore_terminal(); }

TerminalConsole::TerminalConsole() : input_is_terminal_(isatty(STDIN_FILENO) != 0) {
  if (pipe(wake_pipe_) != 0) {
    wake_pipe_[0] = wake_pipe_[1] = -1;
  }
  if (!input_is_terminal_) return;
  enter_raw_mode();
  reader_ = std::thread([this] { read_terminal(); });
}

TerminalConsole::~TerminalConsole() {
  flush();
  if (reader_.joinable()) {
    if (wake_pipe_[1] >= 0) {
      char stop = 0;
      (void)!::write(wake_pipe_[1], &stop, 1);
    }
    reader_.join();
  }
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  restore_terminal();
}

void TerminalConsole::set_key_handler(KeyHandler handler) {
  std::lock_guard lock(mutex_);
  on_key_ = std::move(handler);
}

void TerminalConsole::set_interrupt_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  on_interrupt_ = std::move(handler);
}

void TerminalConsole::write(uint8_t byte) {
  std::fputc(byte, stdout);
  if (byte == '\n') std::fflush(stdout);
}

void TerminalConsole::flush() { std::fflush(stdout); }

int TerminalConsole::read() {
  flush();
  if (!input_is_terminal_) return read_pipe();
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return !typed_.empty() || input_ended_; });
  if (typed_.empty()) return end_of_input;
  int c = typed_.front();
  typed_.pop_front();
  return c;
}

// One byte of standard input, unless end_input() comes first.
int TerminalConsole::read_pipe() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, wake_pipe_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return end_of_input;
    }
    if (fds[1].revents != 0) return end_of_input;
    uint8_t c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? c : end_of_input;
  }
}

void TerminalConsole::end_input() {
  // The wake pipe stays readable: it stops the terminal's reader thread, or
  // ends every later read from a pipe.
  if (wake_pipe_[1] >= 0) {
    char stop = 0;
    (void)!::write(wake_pipe_[1], &stop, 1);
  }
  std::lock_guard lock(mutex_);
  input_ended_ = true;
  arrived_.notify_all();
}

void TerminalConsole::pass_to_keyboard(const uint8_t* bytes, size_t count) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < count; ++i) typed_.push_back(bytes[i]);
  arrived_.notify_all();
  if (!on_key_) return;
  // ESC on its own (not the start of an escape sequence) and Ctrl-C are the
  // PC's ESC key; the terminal cannot tell the PC about other keys' presses.
  bool ctrl_c = false;
  for (size_t i = 0; i < count; ++i) ctrl_c = ctrl_c || bytes[i] == ctrl_c_byte;
  if (ctrl_c || (count == 1 && bytes[0] == esc_byte)) {
    on_key_(esc_scan_code, false);
    on_key_(esc_scan_code, true);
  }
  if (ctrl_c && on_interrupt_) on_interrupt_();
}

void TerminalConsole::read_terminal() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;
    uint8_t bytes[64];
    ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) break;
    size_t count = static_cast<size_t>(n);
    // An ESC that arrives alone may be followed at once by the rest of a
    // sequence: wait a moment for it before calling it the ESC key.
    if (count == 1 && bytes[0] == esc_byte && poll(fds, 1, escape_sequence_ms) > 0) {
      ssize_t more = ::read(STDIN_FILENO, bytes + 1, sizeof bytes - 1);
      if (more > 0) count += static_cast<size_t>(more);
    }
    pass_to_keyboard(bytes, count);
  }
  std::lock_guard lock(mutex_);
  input_ended_ = true;
  arrived_.notify_all();
}

}  // namespace frontends
