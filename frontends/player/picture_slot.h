// The edge between the machine thread and the window thread: the machine
// hands over the latest picture at each vertical refresh, the window takes
// it when it draws. The machine's end is handed over the same way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "machine/chips/vga.h"

namespace player {

class PictureSlot {
 public:
  // Machine thread: the picture now on the screen (empty in text mode).
  // Swaps buffers with `picture`, so the caller's buffer is reused.
  void put(machine::Picture& picture) {
    std::lock_guard lock(mutex_);
    std::swap(latest_, picture);
    ++serial_;
    changed_.notify_all();
  }
  // Machine thread: the program has returned to DOS with `exit_code`.
  void finish(int exit_code) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    exit_code_ = exit_code;
    changed_.notify_all();
  }

  // Window thread: waits up to `timeout` for a picture newer than `serial`;
  // true and the picture copied into `out` (serial updated) when there is one.
  bool take(uint64_t& serial, machine::Picture& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return serial_ != serial || finished_; });
    if (serial_ == serial) return false;
    serial = serial_;
    out.width = latest_.width;
    out.height = latest_.height;
    out.rgb.assign(latest_.rgb.begin(), latest_.rgb.end());
    return true;
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  int exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  machine::Picture latest_;  // guarded by mutex_, as are the fields below
  uint64_t serial_ = 0;      // pictures put so far
  bool finished_ = false;
  int exit_code_ = 0;
};

}  // namespace player
