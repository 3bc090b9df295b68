// An engine that runs module code for the machine's processor (machine/cpu/
// cpu.h): one context of x86-32 code in flat 4 GB segments at privilege
// level 3, over the machine's memory. Two kinds: Unicorn, which emulates
// (exact, counted: the recorder's), and the host processor itself in a
// sandboxed process (the player's, where it works). Both keep the same
// protection map (machine/cpu/module_memory.h), name faults alike, and hand
// back a Stop that the caller acts on with no engine call in progress.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/platform.h"

namespace machine {

enum class ServiceId { stream_read, error_exit, alloc_any, debug_trap };

// The engine's own page above all RAM, read-only to module code: the address
// a call returns to, the four service entries, and the descriptor table.
// A run ends when EIP reaches the return trap. Each service entry is code
// that leaves every register and flag as it was: it writes the service's
// number to the marker page and jumps to the return trap, so a run that ends
// there with a marker is a service call, with its return address at [ESP].
struct TrapPage {
  static constexpr uint32_t start = 0xFFFFF000;
  static constexpr uint32_t size = 0x1000;
  static constexpr uint32_t return_trap = start;
  static constexpr uint32_t entry_spacing = 0x10;
  static constexpr uint32_t service_entry(ServiceId id) {
    return start + entry_spacing * (static_cast<uint32_t>(id) + 1);
  }
  // Writable, the engine's own. Not next to the trap page: with a mapping
  // there, Unicorn 2.0.1 translated the call's code again on every run
  // (measured: 5 us instead of 0.2 us per call).
  static constexpr uint32_t marker_page = 0xFFFF0000;
};

// How a run on one engine ended.
struct Stop {
  enum class Kind {
    slice_end,       // the slice ran out or a stop was requested: resume at EIP
    returned,        // the call returned to the return trap
    service,         // a near call reached a service entry: `service`, return address at [ESP]
    fault,           // module code faulted: `fault` names it and its address
    time_stamp,      // RDTSC at EIP: set_time_stamp answers it and steps over it
    host_exception,  // a device threw inside a hook: `exception`
  };
  Kind kind = Kind::slice_end;
  ServiceId service = ServiceId::stream_read;
  std::string fault;
  std::exception_ptr exception;
};

class CpuEngine {
 public:
  virtual ~CpuEngine() = default;

  static constexpr uint32_t vga_window_linear = 0xA0000;
  static constexpr uint32_t vga_window_bytes = 0x10000;
  static constexpr uint32_t page_bytes = 0x1000;

  // Back to the state right after set-up (selectors, flags, x87/SSE, no
  // exception pending), then the registers of a new call.
  // `esp` points at the return address.
  virtual void begin_call(const platform::CpuRegisters& in, uint32_t eip, uint32_t esp,
                          uint32_t eflags) = 0;

  // Runs from EIP until the call returns, a service is called, a fault, or
  // the slice ends: after `instruction_limit` instructions (counted engines)
  // or at stop().
  virtual Stop run(uint64_t instruction_limit) = 0;
  // Instructions of the last run (counted engines; 0 for the others).
  virtual uint64_t executed() const = 0;
  // Inside a counted run (from a port access): the instructions it has
  // executed so far, and a new end for it: at most `instructions` more (0:
  // stop before the next one). A limit never grows. Others count nothing.
  virtual uint64_t executed_so_far() const { return 0; }
  virtual void limit(uint64_t /*instructions*/) {}

  // Thread-safe, and safe from inside a port or memory access of module
  // code: ends the current run soon (before the next instruction of a
  // counted engine).
  virtual void stop() = 0;

  virtual platform::CpuRegisters registers() = 0;
  virtual uint32_t eip() = 0;
  virtual uint32_t esp() = 0;
  virtual uint32_t eflags() = 0;  // as module code sees them: IOPL 3, IF as CLI and STI left it
  virtual void set_eax(uint32_t value) = 0;
  // The answer to the RDTSC at EIP (Stop::Kind::time_stamp): EDX:EAX, and
  // EIP past the instruction.
  virtual void set_time_stamp(uint64_t value) = 0;
  virtual void set_eip(uint32_t value) = 0;
  virtual void set_esp(uint32_t value) = 0;
  // Memory as module code sees it; false where it has nothing mapped.
  virtual bool read32(uint32_t flat, uint32_t& value) = 0;
  virtual bool write32(uint32_t flat, uint32_t value) = 0;

  // Drops translated code of flat [begin, end) (RAM only), where the engine
  // keeps any.
  virtual void invalidate(uint32_t begin, uint32_t end) = 0;
};

}  // namespace machine
