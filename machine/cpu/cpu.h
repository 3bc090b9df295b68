// The machine's processor: module code called by the host with a near call,
// run in slices on Unicorn engines over the machine's memory.
//
// - A call pushes the return trap's address, runs until execution reaches
//   it, and hands back the registers. Between slices the window callback
//   runs (the interrupt controller's chance to deliver an interrupt).
// - Slices end when the machine's next event falls due (SliceTiming):
//   counted slices run just enough instructions to reach it, timed slices
//   are stopped by a watchdog thread that wakes at it.
// - RDTSC reads the machine's clock at the processor's rate.
// - Nesting: a call made while another is suspended (from the window, or
//   from a service) runs on the next engine of a small pool, on the
//   suspended code's stack below its ESP. Each engine is only ever run
//   counted or only ever uncounted, so none drops its translations.
// - A call abandoned by an exception (ReturnToDos from a service or the
//   window) is never resumed; the pool stays usable.
// - Host services: a near call by module code to one of four entry
//   addresses stops the engine; the service runs with the caller's
//   registers, then the call returns as its contract says.
// - Faults end the run through the installed fault handler with
//   "ERROR: Module code fault: <what> at <address>h".
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/board/io_bus.h"
#include "machine/board/memory.h"
#include "machine/cpu/cpu_engine.h"
#include "machine/cpu/module_memory.h"
#include "platform/platform.h"

namespace machine {

namespace native {
class NativeProcess;
}

enum class CpuKind {
  emulated,  // Unicorn: exact, counted or timed (the recorder's; the fallback everywhere)
  native,    // the host processor in a sandboxed process: timed only (the player's)
};

enum class SliceMode {
  counted,  // slices of an exact number of instructions: virtual time (recorder, tests)
  timed,    // uncounted, full speed; slices end by wall time or request_window (player)
};

struct Slicing {
  SliceMode mode = SliceMode::counted;
  uint64_t instructions = 1'000'000;  // counted: instructions per slice at most (at least 1)
  uint64_t period_us = 0;  // timed: a watchdog thread ends slices at the next event and at
                           // least this often; 0: only request_window ends a slice
};

// How slices meet machine time. Without it, counted slices run
// Slicing::instructions each and timed ones end only on request.
struct SliceTiming {
  std::function<uint64_t()> now_ns;        // the machine's clock; thread-safe in timed mode
  std::function<uint64_t()> slice_end_ns;  // when the next slice must end: the next event
  uint64_t instruction_ns = 0;             // what one instruction costs (counted slices)
};

class Cpu {
 public:
  static constexpr int max_depth = 8;                    // nested calls at most
  static constexpr uint32_t interrupt_frame_bytes = 64;  // kept free below a suspended ESP
  static constexpr uint32_t entry_flags = 0x3202;        // IOPL 3, IF set, DF clear
  // RDTSC counts the processor's clock: 66.67 MHz, one count every 15 ns of
  // machine time (virtual time in the recorder, wall time in the player).
  static constexpr uint64_t time_stamp_period_ns = 15;

  // `map`: what module code reaches of flat memory.
  // `stack_top`: flat end of the stack a call starts on when no module code
  // is suspended.
  // `ports`: where module code's IN and OUT go.
  Cpu(Memory& memory, PortDevice& ports, const ModuleMemory& map, uint32_t stack_top);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // A near call to flat `address`; the registers at its return.
  platform::CpuRegisters call(uint32_t address, const platform::CpuRegisters& in);
  platform::ServiceAddresses install_services(platform::Services services);

  // Only while no module code runs. Native: starts the CPU process, or, where
  // that cannot be, stays emulated and says why in `why_not`. Native slices
  // are timed (no period until set_slicing gives one).
  bool use(CpuKind kind, std::string& why_not);
  CpuKind kind() const { return kind_; }
  // The CPU process's id (native), for measurements; 0 otherwise.
  int process_id() const;

  // Runs between slices, with no engine running; may call module code (it
  // nests) or throw (the interrupted call is abandoned).
  void set_window(std::function<void()> window) { window_ = std::move(window); }
  // Called after every run of module code with the instructions it executed
  // (counted mode; 0 when timed), before any window: the clock's feed.
  void set_executed(std::function<void(uint64_t)> executed) { executed_ = std::move(executed); }
  // Only while no module code runs; a change of mode drops the engines. The
  // native CPU cannot count (std::logic_error).
  // Only while no module code runs.
  void set_timing(SliceTiming timing) { timing_ = std::move(timing); }
  // Timed slices with a period start a watchdog thread that calls
  // request_window() every period.
  void set_slicing(const Slicing& slicing);
  const Slicing& slicing() const { return slicing_; }
  // Ends the running slice and opens a window: before module code's next
  // instruction (counted) or its next block of straight-line code (timed).
  // Thread-safe, and safe from a device inside a port or VGA access of module
  // code. When no module code runs, or the call returns first, the window
  // opens when the next call starts.
  void request_window();
  // From a device inside a port access of module code (machine thread):
  // reports the running slice's instructions so far through the executed
  // callback, so that the clock is exact for the access...
  void catch_up();
  // ...and, after the access, ends the slice anew at SliceTiming's end,
  // which the access may have brought closer (an IRQ now pending).
  void reschedule();

  // Instructions executed by module code so far (counted mode only): the
  // machine's clock in virtual time.
  uint64_t instructions() const { return instructions_; }
  int depth() const { return depth_; }  // calls in progress
  // Whether the innermost suspended module code runs with interrupts enabled
  // (IF); true when none is suspended.
  bool interrupt_flag();

  // The host wrote flat [flat, flat + size): translations of that code are
  // dropped before module code runs again.
  void wrote(uint32_t flat, uint32_t size) {
    if (engines_.empty() || size == 0) return;
    uint32_t first = flat / CpuEngine::page_bytes;
    uint32_t last = static_cast<uint32_t>((uint64_t{flat} + size - 1) / CpuEngine::page_bytes);
    if (first == last && first < ram_pages_ && first - vga_first_page_ >= vga_pages_) {
      mark_page(first);  // the common case: a byte or a word in RAM
    } else {
      mark_pages(first, last);
    }
  }

 private:
  CpuEngine& engine_at(int depth);
  uint32_t next_call_stack() const;  // ESP above the return trap of the next call
  // Instructions from now until `end_ns`, rounded up; 0 when it has come.
  uint64_t instructions_until(uint64_t end_ns) const;
  bool event_due() const;
  Stop run_slice(CpuEngine& engine);
  void publish_deadline(uint64_t end_ns);  // to the watchdog (timed slices)
  void open_window();
  void serve(CpuEngine& engine, ServiceId id);
  [[noreturn]] void fail(const std::string& what);
  void mark_page(uint32_t page) {
    dirty_[page / 64] |= uint64_t{1} << (page % 64);
    if (page < dirty_first_) dirty_first_ = page;
    if (page > dirty_last_) dirty_last_ = page;
  }
  void mark_pages(uint32_t first, uint32_t last);
  void drop_translations();
  void start_watchdog(uint64_t period_us);
  void stop_watchdog();

  Memory& memory_;
  PortDevice& ports_;
  ModuleMemory map_;
  uint32_t base_ = 0;       // linear address of flat 0
  uint32_t stack_top_ = 0;  // flat
  Slicing slicing_;
  std::function<void()> window_;
  std::function<void(uint64_t)> executed_;
  SliceTiming timing_;
  platform::Services services_;
  CpuKind kind_ = CpuKind::emulated;
  std::unique_ptr<native::NativeProcess> process_;   // the native CPU's
  std::vector<std::unique_ptr<CpuEngine>> engines_;  // engine i runs calls at depth i
  struct CallStack {
    uint32_t start_esp = 0;  // where its return trap lies; 0 until written
    bool faulted = false;    // its code faulted: the call is abandoned
  };
  std::array<CallStack, max_depth> calls_{};  // of the calls in progress, by depth
  int depth_ = 0;
  uint64_t instructions_ = 0;
  uint64_t reported_ = 0;  // instructions of the running slice the executed callback has had
  std::atomic<CpuEngine*> running_ = nullptr;  // the engine inside uc_emu_start
  std::atomic<bool> window_requested_ = false;

  // Flat RAM pages the host wrote since module code last ran (one bit each).
  uint32_t ram_pages_ = 0;
  uint32_t vga_first_page_ = 0;
  uint32_t vga_pages_ = 0;
  std::vector<uint64_t> dirty_;
  uint32_t dirty_first_ = UINT32_MAX;
  uint32_t dirty_last_ = 0;

  // Timed slices: the thread that asks for a window every period.
  std::thread watchdog_;
  std::mutex watchdog_mutex_;
  std::condition_variable watchdog_wake_;
  bool watchdog_quit_ = false;       // under watchdog_mutex_
  uint64_t deadline_ns_ = UINT64_MAX;  // under watchdog_mutex_: the running slice's end
  uint64_t deadline_serial_ = 0;      // under watchdog_mutex_: counts published deadlines
  uint64_t watchdog_waits_for_ns_ = UINT64_MAX;  // under watchdog_mutex_: deadline it sleeps to
};

}  // namespace machine
