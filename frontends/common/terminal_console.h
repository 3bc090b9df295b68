// DOS's console on the process's standard streams.
//
// When standard input is a terminal it is put into raw mode for the whole
// run: a key counts the moment it is pressed (no Enter, no echo by the
// terminal: DOS echoes the answer itself), and every key also reaches the
// PC's keyboard through `on_key`, as on a real PC, so that ESC and Ctrl-C
// end the show. The terminal's settings come back on every way out: normal
// exit, Ctrl-C, fatal signals.
//
// From a pipe, a read takes one byte; the end of input is end_of_input.
// Either way end_input() ends the input early, as a signal needs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "machine/board/console_device.h"

namespace frontends {

// The terminal's settings as the first TerminalConsole found them, back now
// (nothing when they were never changed); for a process that must end at once.
void restore_terminal_settings();

class TerminalConsole : public machine::ConsoleDevice {
 public:
  // A key for the PC's keyboard: a set-1 scan code, press or release.
  using KeyHandler = std::function<void(uint8_t scan_code, bool release)>;

  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Starts passing keys to the PC (the terminal only).
  void set_key_handler(KeyHandler handler);
  // Called after Ctrl-C has reached the PC as ESC (the terminal only).
  void set_interrupt_handler(std::function<void()> handler);

  void write(uint8_t byte) override;
  int read() override;
  void flush();
  // From any thread: the input ends here; a read waiting for a key and every
  // later one return end_of_input.
  void end_input();

 private:
  void read_terminal();  // the reader thread
  int read_pipe();       // standard input that is no terminal
  void pass_to_keyboard(const uint8_t* bytes, size_t count);

  bool input_is_terminal_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<int> typed_;  // bytes typed and not yet read by DOS; guarded by mutex_
  bool input_ended_ = false;
  KeyHandler on_key_;      // guarded by mutex_
  std::function<void()> on_interrupt_;  // guarded by mutex_
  int wake_pipe_[2] = {-1, -1};  // written to stop the reader thread
  std::thread reader_;
};

}  // namespace frontends
