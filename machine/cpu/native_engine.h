// One context of module code run natively by the CPU process: the player's
// side. It keeps the whole guest state (so a context that an interrupt
// suspends is resumed exactly, x87/SSE included, and nested calls each have
// their own), sends it to the process for each run, and acts on every stop:
//
// - IN and OUT of every form, and CLI and STI, fault in the process (it runs
//   at I/O privilege level 0); they are done here, on the machine's ports and
//   on the interrupt flag that module code sees, and the run goes on.
// - The return trap and the service entries lie in the trap page, which
//   module code cannot execute: a jump there is a return or a service call.
// - The VGA window is not mapped in the process: moves into and out of it
//   (MOV, MOVZX, STOS, MOVS) are done here through Memory, byte by byte.
// - Everything else is a fault, named as the emulated CPU names it.
//
// Timed only: slices end by stop(), never by a count of instructions.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "machine/board/io_bus.h"
#include "machine/board/memory.h"
#include "machine/cpu/cpu_engine.h"
#include "machine/cpu/module_memory.h"
#include "machine/cpu/native_process.h"
#include "platform/platform.h"

namespace machine {

class NativeEngine : public CpuEngine {
 public:
  NativeEngine(native::NativeProcess& process, Memory& memory, PortDevice& ports,
               const ModuleMemory& map);
  NativeEngine(const NativeEngine&) = delete;
  NativeEngine& operator=(const NativeEngine&) = delete;

  void begin_call(const platform::CpuRegisters& in, uint32_t eip, uint32_t esp,
                  uint32_t eflags) override;
  // Runs until the call returns, a service is called, a fault, or stop():
  // the instruction limit does not apply.
  Stop run(uint64_t instruction_limit) override;
  uint64_t executed() const override { return 0; }  // nothing is counted
  void stop() override;

  platform::CpuRegisters registers() override;
  uint32_t eip() override { return state_.eip; }
  uint32_t esp() override { return state_.esp; }
  // As on the emulated CPU: IOPL 3, IF as CLI and STI left it. (PUSHFD in
  // module code shows the host's IOPL 0 and IF 1; POPFD leaves IF alone.)
  uint32_t eflags() override;
  void set_eax(uint32_t value) override { state_.eax = value; }
  void set_time_stamp(uint64_t value) override {  // RDTSC runs natively: never asked
    state_.eax = static_cast<uint32_t>(value);
    state_.edx = static_cast<uint32_t>(value >> 32);
    state_.eip += 2;
  }
  void set_eip(uint32_t value) override { state_.eip = value; }
  void set_esp(uint32_t value) override { state_.esp = value; }
  bool read32(uint32_t flat, uint32_t& value) override;
  bool write32(uint32_t flat, uint32_t value) override;
  void invalidate(uint32_t, uint32_t) override {}  // the processor sees new code by itself

 private:
  enum class Next { resume, stop };
  // The instruction at EIP, as far as RAM holds it.
  struct Instruction {
    uint8_t code[15] = {};
    size_t length = 0;
    size_t prefixes = 0;  // bytes of prefixes before the opcode
    bool operand16 = false;
    bool address16 = false;
    bool repeat = false;
  };
  Instruction instruction() const;
  int32_t string_step(uint32_t width) const;  // by the direction flag
  Next on_stop(const native::StopReport& report, Stop& stop);
  Next on_general_protection(Stop& stop);
  Next device_access(Stop& stop);
  // `code`: the instruction after its `prefixes` bytes.
  Next port_instruction(uint32_t prefixes, const uint8_t* code, size_t length, bool operand16,
                        bool repeat, Stop& stop);
  Next fault(Stop& stop, const std::string& what);
  // Code bytes at flat `at` (RAM only); how many could be read.
  size_t code_bytes(uint32_t at, uint8_t* out, size_t count) const;
  int byte_at(uint32_t flat) const;  // -1 where module code has no RAM

  native::NativeProcess& process_;
  Memory& memory_;
  PortDevice& ports_;
  ModuleMemory map_;
  native::GuestState state_;
  bool interrupt_flag_ = true;  // IF as module code sees it
  uint32_t return_esp_ = 0;     // ESP after the call's near return
  std::atomic<bool> stop_now_ = false;
};

}  // namespace machine
