// The machine's one clock: machine time in nanoseconds since machine start.
// Everything timed in the machine (the timer chip, the real-time clock, the
// keyboard's timed events) runs from it.
//
// In virtual time (the recorder, tests) the clock moves only when the
// machine spends time: module code by the instructions it executes, the
// host's operations by fixed costs. Runs with the same inputs therefore see
// the same time at every step. In wall time (the player) it follows the
// host's steady clock and spending is a no-op: the work took its real time.
#pragma once

#include <chrono>
#include <cstdint>

namespace machine {

enum class TimeSource { virtual_time, wall };

// What each operation costs in virtual time: a 486 DX2-66 class PC with a
// local-bus VGA and an IDE disk, under a DOS extender.
struct Costs {
  uint64_t instruction_ns = 25;         // one x86 instruction: about 40 MIPS
  uint64_t port_access_ns = 1'000;      // one IN or OUT: an ISA bus cycle
  uint64_t real_mode_call_ns = 10'000;  // a DOS or BIOS call: switch to real mode and back
  uint64_t irq_entry_ns = 2'000;        // taking an IRQ and its IRET, through the extender
  uint64_t video_byte_ns = 50;          // one byte written to video memory (about 20 MB/s)
  uint64_t disk_byte_ns = 1'000;        // one byte a DOS file read transfers (about 1 MB/s)
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_ns() const = 0;
  // The machine did `cost_ns` of work.
  virtual void spend(uint64_t cost_ns) = 0;
  // Whether time passes by itself (work takes its real time) rather than by
  // what the machine spends.
  virtual bool follows_wall() const = 0;
};

class VirtualClock final : public Clock {
 public:
  uint64_t now_ns() const override { return now_ns_; }
  void spend(uint64_t cost_ns) override { now_ns_ += cost_ns; }
  bool follows_wall() const override { return false; }

 private:
  uint64_t now_ns_ = 0;  // machine time
};

// Safe to read from any thread.
class WallClock final : public Clock {
 public:
  uint64_t now_ns() const override {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(std::chrono::nanoseconds(elapsed).count());
  }
  void spend(uint64_t) override {}
  bool follows_wall() const override { return true; }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace machine
