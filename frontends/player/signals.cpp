#include "frontends/player/signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace player {

namespace {

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};

// The handler's whole state: plain words and a pipe, as a handler allows.
volatile sig_atomic_t first_signal = 0;
int wake_pipe[2] = {-1, -1};  // a byte per signal; 0 from the destructor ends the watch
std::atomic<bool> ended{false};
std::atomic<int> requested_exit_code{1};
constexpr char key_request = static_cast<char>(0xFF);  // end_within_grace(), on the pipe

void on_signal_handler(int signal_number) {
  int saved = errno;
  if (first_signal == 0) first_signal = signal_number;
  char byte = static_cast<char>(signal_number);
  (void)!::write(wake_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalWatch::SignalWatch(std::function<void(int)> on_signal, std::function<void()> restore)
    : on_signal_(std::move(on_signal)), restore_(std::move(restore)) {
  if (pipe(wake_pipe) != 0) return;
  struct sigaction action{};
  action.sa_handler = on_signal_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : watched) sigaction(s, &action, nullptr);
  thread_ = std::thread([this] { watch(); });
}

SignalWatch::~SignalWatch() {
  program_ended();
  if (thread_.joinable()) {
    char stop = 0;
    (void)!::write(wake_pipe[1], &stop, 1);
    thread_.join();
  }
  for (int s : watched) signal(s, SIG_DFL);
}

void SignalWatch::end_within_grace(int exit_code) {
  requested_exit_code = exit_code;
  char byte = key_request;
  (void)!::write(wake_pipe[1], &byte, 1);
}

void SignalWatch::program_ended() { ended = true; }

int SignalWatch::received() const { return first_signal; }

void SignalWatch::watch() {
  char byte = 0;
  for (;;) {
    ssize_t n = ::read(wake_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    break;
  }
  int exit_code = requested_exit_code;
  if (byte != key_request) {
    on_signal_(first_signal);
    exit_code = 128 + first_signal;
  }
  // Wait for the program's end; a further signal or the grace running out
  // ends the process here.
  pollfd fd{wake_pipe[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (ready > 0) {
      if (::read(wake_pipe[0], &byte, 1) == 1 && byte == 0) return;  // the destructor
      break;                                                          // a second request
    }
  }
  if (ended) return;
  restore_();
  _exit(exit_code);
}

}  // namespace player
