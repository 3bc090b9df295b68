// One Unicorn x86-32 engine over the machine's memory. Flat address F is
// linear F + base: flat RAM is mapped straight onto Memory's bytes, the VGA
// window (linear A0000h-AFFFFh) goes through Memory's read8/write8 so that a
// mapped device sees every access, and IN/OUT reach the machine's ports.
//
// Module code runs at privilege level 3 with I/O privilege level 3 in flat
// 4 GB segments: ports, CLI and STI work; HLT, MOV CRn, LGDT and the like
// fault. Hooks only record what happened and stop the engine; run() returns
// a Stop that the caller acts on, with no Unicorn call in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "machine/board/io_bus.h"
#include "machine/board/memory.h"
#include "platform/platform.h"

struct uc_struct;
struct uc_context;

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
    host_exception,  // a device threw inside a hook: `exception`
  };
  Kind kind = Kind::slice_end;
  ServiceId service = ServiceId::stream_read;
  std::string fault;
  std::exception_ptr exception;
};

class CpuEngine {
 public:
  // Counted engines count every instruction they execute (slices end after
  // an exact number of instructions); uncounted ones run at full speed.
  CpuEngine(Memory& memory, PortDevice& ports, uint32_t base, bool counted);
  ~CpuEngine();
  CpuEngine(const CpuEngine&) = delete;
  CpuEngine& operator=(const CpuEngine&) = delete;

  static constexpr uint32_t vga_window_linear = 0xA0000;
  static constexpr uint32_t vga_window_bytes = 0x10000;
  static constexpr uint32_t page_bytes = 0x1000;

  uint32_t vga_window_flat() const { return vga_window_linear - base_; }

  // Back to the state right after set-up (selectors, flags, no exception
  // pending), then the registers of a new call.
  // `esp` points at the return address.
  void begin_call(const platform::CpuRegisters& in, uint32_t eip, uint32_t esp, uint32_t eflags);

  // Runs from EIP until the call returns, a service is called, a fault, or
  // the slice ends: after `instruction_limit` instructions (counted engines)
  // or at stop().
  Stop run(uint64_t instruction_limit);
  uint64_t executed() const { return executed_; }  // instructions of the last run (counted)

  // Thread-safe, and safe from inside a hook: ends the current run before
  // its next instruction (counted engines) or block.
  void stop();

  platform::CpuRegisters registers();
  uint32_t eip();
  uint32_t esp();
  uint32_t eflags();
  void set_eax(uint32_t value);
  void set_eip(uint32_t value);
  void set_esp(uint32_t value);
  // Memory as module code sees it; false where it has nothing mapped.
  bool read32(uint32_t flat, uint32_t& value);
  bool write32(uint32_t flat, uint32_t value);

  // Drops translated code of flat [begin, end) (RAM only).
  void invalidate(uint32_t begin, uint32_t end);

 private:
  // What a hook saw, acted on after uc_emu_start has returned.
  struct Pending {
    enum class What { none, memory, interrupt, instruction, host_exception };
    What what = What::none;
    int access = 0;          // uc_mem_type of a memory fault
    uint32_t address = 0;    // faulting data or code address
    uint32_t eip = 0;        // where the fault happened
    uint32_t interrupt = 0;  // vector of a CPU exception or INT n
    const char* name = "";   // an instruction trapped by name (SYSCALL)
    std::exception_ptr exception;
  };

  void map_memory();
  void enter_user_mode();
  void add_hooks();
  void check(int err, const char* what);
  std::string describe(int err);

  friend struct EngineHooks;  // the Unicorn callbacks, in cpu_engine.cpp
  void record_exception();    // inside a hook: keep the exception, stop the run

  Memory& memory_;
  PortDevice& ports_;     // where IN and OUT go
  uint32_t base_ = 0;     // linear address of flat 0
  uint32_t ram_end_ = 0;  // end of mapped flat RAM, page-aligned (the VGA window aside)
  bool counted_ = false;
  uc_struct* uc_ = nullptr;
  uc_context* clean_ = nullptr;  // the state right after set-up
  Pending pending_;
  uint64_t slice_left_ = 0;  // instructions the counted slice may still run
  uint64_t executed_ = 0;
  uint32_t return_esp_ = 0;             // ESP after the call's near return
  std::vector<uint8_t> marker_;         // the marker page: byte 0 = service number + 1
  std::atomic<bool> stop_now_ = false;  // stop() asked; a hook takes it inside the run
  bool stop_taken_ = false;             // the last run ended by stop()
};

}  // namespace machine
