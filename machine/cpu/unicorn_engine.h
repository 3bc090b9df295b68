// One Unicorn x86-32 engine over the machine's memory. Flat address F is
// linear F + base: flat RAM (the protection map's) is mapped straight onto Memory's bytes, the VGA
// window (linear A0000h-AFFFFh) goes through Memory's read8/write8 so that a
// mapped device sees every access, and IN/OUT reach the machine's ports.
//
// Module code runs at privilege level 3 with I/O privilege level 3 in flat
// 4 GB segments: ports, CLI and STI work; HLT, MOV CRn, LGDT and the like
// fault. A counted engine stops at RDTSC (counted, not run), so that the
// machine answers it with its own time; an uncounted one runs it with the
// host's. Hooks only record what happened and stop the engine; run() returns
// a Stop that the caller acts on, with no Unicorn call in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "machine/board/io_bus.h"
#include "machine/board/memory.h"
#include "machine/cpu/cpu_engine.h"
#include "machine/cpu/module_memory.h"
#include "platform/platform.h"

struct uc_struct;
struct uc_context;

namespace machine {

class UnicornEngine : public CpuEngine {
 public:
  // Counted engines count every instruction they execute (slices end after
  // an exact number of instructions); uncounted ones run at full speed.
  UnicornEngine(Memory& memory, PortDevice& ports, const ModuleMemory& map, bool counted);
  ~UnicornEngine() override;
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;

  uint32_t vga_window_flat() const { return vga_window_linear - base_; }

  void begin_call(const platform::CpuRegisters& in, uint32_t eip, uint32_t esp,
                  uint32_t eflags) override;
  Stop run(uint64_t instruction_limit) override;
  uint64_t executed() const override { return executed_; }
  uint64_t executed_so_far() const override { return slice_limit_ - slice_left_; }
  void limit(uint64_t instructions) override {
    if (instructions >= slice_left_) return;
    slice_limit_ -= slice_left_ - instructions;
    slice_left_ = instructions;
  }
  void stop() override;
  platform::CpuRegisters registers() override;
  uint32_t eip() override;
  uint32_t esp() override;
  uint32_t eflags() override;
  void set_eax(uint32_t value) override;
  void set_time_stamp(uint64_t value) override;
  void set_eip(uint32_t value) override;
  void set_esp(uint32_t value) override;
  bool read32(uint32_t flat, uint32_t& value) override;
  bool write32(uint32_t flat, uint32_t value) override;
  void invalidate(uint32_t begin, uint32_t end) override;

 private:
  // What a hook saw, acted on after uc_emu_start has returned.
  struct Pending {
    enum class What { none, memory, interrupt, instruction, time_stamp, host_exception };
    What what = What::none;
    int access = 0;          // uc_mem_type of a memory fault
    uint32_t address = 0;    // faulting data or code address
    uint32_t eip = 0;        // where the fault happened
    uint32_t interrupt = 0;  // vector of a CPU exception or INT n
    const char* name = "";   // an instruction trapped by name (SYSCALL)
    std::exception_ptr exception;
  };

  bool is_rdtsc(uint64_t flat) const;  // RDTSC at flat, in RAM
  void map_memory();
  void enter_user_mode();
  void add_hooks();
  void check(int err, const char* what);
  std::string describe(int err);

  friend struct EngineHooks;  // the Unicorn callbacks, in cpu_engine.cpp
  void record_exception();    // inside a hook: keep the exception, stop the run

  Memory& memory_;
  PortDevice& ports_;     // where IN and OUT go
  ModuleMemory map_;
  uint32_t base_ = 0;  // linear address of flat 0
  bool counted_ = false;
  uc_struct* uc_ = nullptr;
  uc_context* clean_ = nullptr;  // the state right after set-up
  Pending pending_;
  uint64_t slice_left_ = 0;   // instructions the counted slice may still run
  uint64_t slice_limit_ = 0;  // instructions the counted slice may run in all
  uint64_t executed_ = 0;
  uint32_t return_esp_ = 0;             // ESP after the call's near return
  std::vector<uint8_t> marker_;         // the marker page: byte 0 = service number + 1
  std::atomic<bool> stop_now_ = false;  // stop() asked; a hook takes it inside the run
  bool stop_taken_ = false;             // the last run ended by stop()
};

}  // namespace machine
