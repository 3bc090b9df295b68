// The machine's CPU process: a child process that runs module code on the
// host processor, in 32-bit compatibility mode with flat segments of base 0,
// over the machine's memory shared with it. Flat address = its own address.
//
// It is a plain executor: it holds no state of its own between runs. The
// player sends the whole guest state (general registers, EIP, EFLAGS, the
// x87/SSE area) and the process runs it until a trap: a fault, a port
// instruction (it runs with I/O privilege level 0, so every IN, OUT, CLI and
// STI faults), a jump into the trap page (the return trap, a service entry),
// a system call (refused by its seccomp filter), or a stop asked for with
// interrupt(). It answers with the guest state and what stopped it; the
// player decides everything else.
//
// Module code may leave 32-bit mode by a far jump and take the process over,
// so the player trusts nothing it says: every answer is checked, and a
// process that dies or answers nonsense is a fault of module code. The
// process is locked down to reading and writing its socket, returning from
// signals and exiting; it shares only the machine's memory with the player.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace machine::native {

// The guest's registers as they travel between the player and the process.
struct GuestState {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
  uint32_t esi = 0;
  uint32_t edi = 0;
  uint32_t ebp = 0;
  uint32_t esp = 0;
  uint32_t eip = 0;
  uint32_t eflags = 0;
  alignas(16) uint8_t fpu[416] = {};  // the FXSAVE image up to XMM7..XMM15 (x87, MXCSR, XMM)
};

// What stopped a run.
struct StopReport {
  uint32_t generation = 0;  // of the run it ended
  int32_t signal = 0;       // the host signal that stopped it
  int32_t code = 0;         // its si_code
  uint32_t trap = 0;        // processor exception number
  uint32_t error = 0;       // its error code (page faults: bit 1 write, bit 4 fetch)
  uint64_t address = 0;     // faulting address; a system call's return address
  uint32_t syscall_arch = 0;
  uint16_t cs = 0;  // code selector at the stop: 32-bit code or not
  GuestState state;
};

// A flat range of the process's address space and what it is.
struct Region {
  uint32_t flat = 0;     // page-aligned
  uint32_t bytes = 0;    // page multiple
  uint32_t offset = 0;   // into the shared memory
  bool memory = false;   // the shared memory, readable, writable and executable
  bool readable = false; // otherwise: an anonymous page readable only (the trap page)
};

class NativeProcess {
 public:
  static constexpr uint16_t code32_selector = 0x23;  // Linux's flat 32-bit user code

  // Starts the process with `regions` mapped (everything else below 4 GB
  // stays reserved and inaccessible). Null with `why_not` set when this host
  // cannot run module code natively.
  static std::unique_ptr<NativeProcess> start(int memory_fd, const std::vector<Region>& regions,
                                              std::string& why_not);
  ~NativeProcess();
  NativeProcess(const NativeProcess&) = delete;
  NativeProcess& operator=(const NativeProcess&) = delete;

  // Runs `state` until the next stop. False, with `error` set, when the
  // process died, stopped answering or answered with something malformed.
  bool run(const GuestState& state, StopReport& stop, std::string& error);

  // Thread-safe and async-signal-safe: ends the run in progress (if any) as
  // soon as the process takes the signal. A request for a run that already
  // ended is dropped by the process.
  void interrupt();

  int pid() const { return pid_; }
  // The signal that stops a run for interrupt(): a report with it is a stop
  // asked for, not a fault.
  static int stop_signal();

 private:
  NativeProcess(int pid, int socket) : pid_(pid), socket_(socket) {}
  bool receive(StopReport& stop, std::string& error);
  void end();
  void share_a_core();

  bool sharing_a_core_ = false;  // the first run's thread and the process keep to one core

  int pid_ = -1;
  int socket_ = -1;
  uint32_t generation_ = 0;
  std::atomic<bool> running_ = false;
  std::atomic<uint32_t> running_generation_ = 0;
  std::atomic<int64_t> interrupted_at_ms_ = 0;  // the first unanswered interrupt of this run
};

}  // namespace machine::native
