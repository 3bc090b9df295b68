// SIGINT, SIGTERM and SIGHUP end the player as ESC does: the first one is
// handed to `on_signal` on a thread of the watch's own (never in the signal
// handler), which asks the program to end; the player then exits with 128 +
// the signal's number. Should the program not end within `grace` (module
// code that loops before the keyboard service exists), the watch restores
// the terminal and ends the process itself with that code; a second signal
// does so at once. Ctrl-C and closing the window get the same grace.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace player {

class SignalWatch {
 public:
  static constexpr std::chrono::seconds grace{2};

  // `restore`: what must come back before a forced exit (the terminal).
  SignalWatch(std::function<void(int signal_number)> on_signal, std::function<void()> restore);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The user asked for the end another way (Ctrl-C in the terminal, closing
  // the window), which the program sees as ESC: should it not end within
  // the grace, the process ends with `exit_code`.
  void end_within_grace(int exit_code);
  // The program has ended: no forced exit from now on.
  void program_ended();
  // The first signal's number; 0 when none came.
  int received() const;

 private:
  void watch();  // the watch's thread

  std::function<void(int)> on_signal_;
  std::function<void()> restore_;
  std::thread thread_;
};

}  // namespace player
