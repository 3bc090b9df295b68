// The emulated PC on which the host runs: memory, DOS, the BIOS and the
// extender's operations behind the platform interface.
//
// Low memory (linear):
//   00000h  interrupt vector table, BIOS data area
//   01000h  DOS environment block (up to 32 KB)
//   09F00h  PSP of the program
//   0A000h  the program: flat address 0 (program base)
//             flat 0000h  host's static data (16 KB)
//             flat 4000h  host's real-mode routines
//             flat 5000h  extender stack (7168 bytes)
//             flat 8000h  low pool, up to the end of the DOS memory block
//   9F000h  end of the program's DOS memory block
//   A0000h  adapter area (VGA window)
//  110000h  extended memory after the HMA: the high pool
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/console_device.h"
#include "machine/dos.h"
#include "machine/extender.h"
#include "machine/io_bus.h"
#include "machine/memory.h"
#include "platform/platform.h"

namespace machine {

struct MachineConfig {
  std::vector<std::string> arguments;    // become the PSP command tail
  std::vector<std::string> environment;  // NAME=value strings, in order
  uint32_t system_type = 0;              // 0 raw, 1 XMS, 2 VCPI, 3 DPMI
  uint32_t extended_memory_kb = 31 * 1024;
};

// Thrown by the extender's exit and caught only by Machine::run: the one way
// back to DOS, from wherever the host is.
struct ReturnToDos {
  int exit_code;
};

class Machine : public platform::Platform {
 public:
  static constexpr uint32_t environment_linear = 0x01000;
  static constexpr uint32_t environment_max = 0x8000;
  static constexpr uint32_t psp_address = 0x09F00;
  static constexpr uint32_t base = 0x0A000;
  static constexpr uint32_t host_data_flat = 0x0000;
  static constexpr uint32_t host_data_bytes = 0x4000;
  static constexpr uint32_t routines_flat = 0x4000;
  static constexpr uint32_t stack_flat = 0x5000;
  static constexpr uint32_t stack_bytes = 7168;
  static constexpr uint32_t low_pool_flat = 0x8000;
  static constexpr uint32_t dos_block_end = 0x9F000;
  static constexpr uint32_t high_memory_linear = 0x110000;
  static constexpr size_t max_command_tail = 127;

  // Throws std::invalid_argument with a message for the user when DOS could
  // not start the program so (a command tail over 127 characters, an
  // environment over 32 KB).
  Machine(const MachineConfig& config, ConsoleDevice& console);
  ~Machine() override;

  // Runs the program from its entry until it returns to DOS; the exit code.
  int run(const std::function<void()>& entry);

  // Devices, for front-ends and tests.
  Memory& memory() { return memory_; }
  Dos& dos() { return dos_; }
  IoBus& io() { return io_; }
  const Pool& low_pool() const { return low_pool_; }
  const Pool& high_pool() const { return high_pool_; }
  bool interrupts_enabled() const { return interrupts_enabled_; }

  // platform::Platform
  uint32_t program_base() const override { return base; }
  uint32_t psp_linear() const override { return psp_address; }
  uint32_t system_type() const override { return system_type_; }
  uint32_t host_data() const override { return host_data_flat; }
  uint32_t host_data_size() const override { return host_data_bytes; }
  uint8_t read8(uint32_t flat) override { return memory_.read8(flat + base); }
  void write8(uint32_t flat, uint8_t value) override { memory_.write8(flat + base, value); }
  uint32_t read32(uint32_t flat) override { return memory_.read32(flat + base); }
  void write32(uint32_t flat, uint32_t value) override { memory_.write32(flat + base, value); }
  void read_block(uint32_t flat, std::span<uint8_t> out) override;
  void write_block(uint32_t flat, std::span<const uint8_t> in) override;
  uint8_t read_linear8(uint32_t linear) override { return memory_.read8(linear); }
  std::optional<uint32_t> allocate_low(uint32_t size) override { return low_pool_.allocate(size); }
  std::optional<uint32_t> allocate_high(uint32_t size) override;
  void real_mode_interrupt(uint8_t vector, platform::RealModeRegisters& registers) override;
  uint32_t install_real_mode_routine(platform::RealModeRoutine routine) override;
  void real_mode_far_call(uint32_t segment_offset, platform::RealModeRegisters& registers) override;
  void set_irq_handler(int irq, platform::Handler handler) override;
  uint32_t route_real_mode_irq(int irq, platform::Handler handler, uint32_t stub_flat) override;
  void restore_real_mode_irq(int irq, uint32_t vector) override;
  void enable_interrupts() override { interrupts_enabled_ = true; }
  void disable_interrupts() override { interrupts_enabled_ = false; }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  platform::CpuRegisters call_module(uint32_t address, const platform::CpuRegisters& in) override;
  platform::ServiceAddresses install_services(platform::Services services) override;
  [[noreturn]] void exit_to_dos(int exit_code) override;

 private:
  void build_low_memory(const MachineConfig& config);
  static uint32_t linear_of(uint32_t segment_offset) {
    return (segment_offset >> 16) * 16 + (segment_offset & 0xFFFF);
  }

  Memory memory_;
  IoBus io_;
  Dos dos_;
  Pool low_pool_;
  Pool high_pool_;
  uint32_t system_type_;
  bool interrupts_enabled_ = false;
  std::vector<platform::RealModeRoutine> routines_;
  platform::Handler irq_handlers_[16];     // protected-mode handlers
  platform::Handler real_mode_stubs_[16];  // handlers the real-mode stubs lead to
};

}  // namespace machine
