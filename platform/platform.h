// The operations the host needs of its platform: the DOS extender, DOS and
// the BIOS (reached by real-mode interrupts with a register block), the PC's
// ports, flat memory and the module code. The host sees nothing else, so a
// second implementation (a real DOS build) needs no change to the host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The extender's real-mode register block. A DOS or BIOS call reads its
// inputs from here and leaves its results here.
struct RealModeRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
  uint32_t esi = 0;
  uint32_t edi = 0;
  uint32_t ebp = 0;
  uint16_t flags = 0;  // bit 0: carry, set by DOS on failure
  uint16_t ds = 0;
  uint16_t es = 0;
  uint16_t fs = 0;
  uint16_t gs = 0;

  uint8_t ah() const { return static_cast<uint8_t>(eax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(eax); }
  uint16_t ax() const { return static_cast<uint16_t>(eax); }
  bool carry() const { return (flags & carry_flag) != 0; }
  static constexpr uint16_t carry_flag = 0x0001;
};

// General registers of a near call into module code, in and out.
struct CpuRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
  uint32_t esi = 0;
  uint32_t edi = 0;
  uint32_t ebp = 0;
};

// A routine of the host entered by the platform: an interrupt handler, or a
// routine in the host's image that runs in real mode (far-called through the
// extender).
using Handler = std::function<void()>;
using RealModeRoutine = std::function<void(RealModeRegisters&)>;

// A host service that module code reaches by a near call. It gets the
// caller's registers and changes those its contract returns.
using Service = std::function<void(CpuRegisters&)>;

struct Services {
  Service stream_read;
  Service error_exit;
  Service alloc_any;
  Service debug_trap;
  // Called when module code faults (unmapped memory, invalid opcode, ...),
  // with a message naming the fault and its address. Does not return.
  std::function<void(const std::string&)> fault;
};

// Entry addresses (flat) at which module code reaches the four services.
struct ServiceAddresses {
  uint32_t stream_read = 0;
  uint32_t error_exit = 0;
  uint32_t alloc_any = 0;
  uint32_t debug_trap = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // What the extender reports at start-up.
  virtual uint32_t program_base() const = 0;    // linear address of flat 0
  virtual uint32_t psp_linear() const = 0;      // linear address of the PSP
  virtual uint32_t system_type() const = 0;     // 0 raw, 1 XMS, 2 VCPI, 3 DPMI
  virtual uint32_t host_data() const = 0;       // flat address of the host's static data
  virtual uint32_t host_data_size() const = 0;  // below 1 MB, reachable from real mode

  // Flat memory (linear = flat + program base). Addresses outside memory read
  // as FFh and take no writes, as on a PC with nothing decoded there.
  virtual uint8_t read8(uint32_t flat) = 0;
  virtual void write8(uint32_t flat, uint8_t value) = 0;
  virtual uint32_t read32(uint32_t flat) = 0;
  virtual void write32(uint32_t flat, uint32_t value) = 0;
  virtual void read_block(uint32_t flat, std::span<uint8_t> out) = 0;
  virtual void write_block(uint32_t flat, std::span<const uint8_t> in) = 0;
  // The `size` bytes at `flat` to read in place, when they are plain memory
  // (what read_block would copy); empty otherwise. Good until the next call
  // of the platform.
  virtual std::span<const uint8_t> view_block(uint32_t flat, uint32_t size) = 0;
  // Absolute reads through the extender's zero-based selector.
  virtual uint8_t read_linear8(uint32_t linear) = 0;

  // The extender's two bump allocators: a flat address, or nothing (the pool
  // is then unchanged).
  virtual std::optional<uint32_t> allocate_low(uint32_t size) = 0;
  virtual std::optional<uint32_t> allocate_high(uint32_t size) = 0;

  // Real mode: an interrupt (DOS, BIOS), or a far call into a routine of the
  // host's image. `install_real_mode_routine` gives such a routine its
  // segment:offset (segment in the high 16 bits).
  virtual void real_mode_interrupt(uint8_t vector, RealModeRegisters& registers) = 0;
  virtual uint32_t install_real_mode_routine(RealModeRoutine routine) = 0;
  virtual void real_mode_far_call(uint32_t segment_offset, RealModeRegisters& registers) = 0;

  // IRQ handlers in both processor modes.
  virtual void set_irq_handler(int irq, Handler handler) = 0;
  virtual uint32_t route_real_mode_irq(int irq, Handler handler, uint32_t stub_flat) = 0;
  virtual void restore_real_mode_irq(int irq, uint32_t vector) = 0;
  virtual void enable_interrupts() = 0;
  virtual void disable_interrupts() = 0;

  // Ports.
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;

  // Module code: a near call at `address` with registers in and out, and the
  // addresses at which module code reaches the host's services.
  virtual CpuRegisters call_module(uint32_t address, const CpuRegisters& in) = 0;
  virtual ServiceAddresses install_services(Services services) = 0;

  // A warning for whoever runs the program, kept out of the DOS console
  // (on this machine: the front-end's standard error). One line, without
  // its line end. The program's output does not change.
  virtual void warn(std::string_view line) = 0;

  // Back to DOS through the extender's exit. Never returns.
  [[noreturn]] virtual void exit_to_dos(int exit_code) = 0;
};

}  // namespace platform
