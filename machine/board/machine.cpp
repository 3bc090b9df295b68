#include "machine/board/machine.h"

#include <stdexcept>

#include "machine/board/sound_settings.h"

namespace machine {

namespace {
constexpr uint8_t video_vector = 0x10;
constexpr uint8_t dos_vector = 0x21;
// Where the BIOS's own handlers of the hardware interrupts live (F000h segment).
constexpr uint32_t bios_irq_entry(int irq) {
  return Bios::irq_entry(irq);
}
uint8_t irq_vector(int irq) {
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x68 + irq);
}
}  // namespace

Machine::Machine(const MachineConfig& config, ConsoleDevice& console)
    : memory_(Memory::extended_start + config.extended_memory_kb * 1024),
      dos_(memory_, console),
      low_pool_(low_pool_flat, dos_block_end - base),
      high_pool_(high_memory_linear - base, memory_.size() - base),
      system_type_(config.system_type & 3) {
  build_low_memory(config);
  start_timing(config);
  install_sound_card(config.sound_card);
  attach(0x3C0, 0x3DF, &vga_);  // its time runs through advance_video
  attach(DebugPort::port, DebugPort::port, &debug_port_);
  memory_.map_device(Vga::window_linear, Vga::window_bytes, &vga_);
  if (config.cpu == CpuKind::native && !cpu_.use(CpuKind::native, cpu_fallback_)) {
    if (cpu_fallback_.empty()) cpu_fallback_ = "the native CPU could not start";
  }
}

Machine::~Machine() = default;

void Machine::build_low_memory(const MachineConfig& config) {
  // Interrupt vectors of the hardware interrupts point into the BIOS.
  for (int irq = 0; irq < 16; ++irq) memory_.write32(irq_vector(irq) * 4u, bios_irq_entry(irq));

  // The environment block: NAME=value strings, each NUL-terminated, then an
  // empty string.
  std::string block;
  bool has_ultrasnd = false;
  for (const std::string& entry : config.environment) {
    block += entry;
    block.push_back('\0');
    has_ultrasnd = has_ultrasnd || entry.rfind("ULTRASND=", 0) == 0;
  }
  // The card's set-up program leaves its line for programs to find.
  if (config.sound_card.model != SoundCardModel::none && !has_ultrasnd) {
    block += ultrasnd_line(config.sound_card);
    block.push_back('\0');
  }
  block.push_back('\0');
  if (block.size() > environment_max) {
    throw std::invalid_argument(
        "the environment is too large for DOS: " + std::to_string(block.size()) +
        " bytes, at most " + std::to_string(environment_max));
  }
  memory_.write_block(environment_linear,
                      std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));

  // The command tail as DOS builds it: one blank, then the arguments joined
  // by single blanks, then a carriage return that the length does not count.
  std::string tail;
  for (const std::string& argument : config.arguments) tail += " " + argument;
  if (tail.size() > max_command_tail) {
    throw std::invalid_argument(
        "the command line is too long for DOS: " + std::to_string(tail.size()) +
        " characters, at most " + std::to_string(max_command_tail));
  }
  memory_.write8(psp_address + 0x00, 0xCD);  // INT 20h, as in every PSP
  memory_.write8(psp_address + 0x01, 0x20);
  memory_.write16(psp_address + 0x02, static_cast<uint16_t>(dos_block_end / 16));
  memory_.write16(psp_address + 0x2C, static_cast<uint16_t>(environment_linear / 16));
  memory_.write8(psp_address + 0x80, static_cast<uint8_t>(tail.size()));
  memory_.write_block(psp_address + 0x81,
                      std::span(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
  memory_.write8(psp_address + 0x81 + static_cast<uint32_t>(tail.size()), 0x0D);
}

int Machine::run(const std::function<void()>& entry) {
  try {
    entry();
  } catch (const ReturnToDos& exit) {
    return exit.exit_code;
  }
  throw std::logic_error("the program returned without leaving through DOS");
}

void Machine::exit_to_dos(int exit_code) {
  if (trace_) trace_->exit(now_ns(), exit_code);
  throw ReturnToDos{exit_code};
}

void Machine::read_block(uint32_t flat, std::span<uint8_t> out) {
  memory_.read_block(flat + base, out);
}

std::span<const uint8_t> Machine::view_block(uint32_t flat, uint32_t size) {
  uint32_t linear = flat + base;  // as read_block takes it
  if (size == 0 || !memory_.is_ram(linear, size)) return {};
  return {memory_.data() + linear, size};
}

void Machine::write_block(uint32_t flat, std::span<const uint8_t> in) {
  if (write_window_quietly(flat, in)) return;
  while (!in.empty()) {
    // A block into the VGA window goes in pieces that end at the byte
    // during which the next event falls due, so that the picture an event
    // shows and the IRQ it raises come between the right two bytes.
    size_t piece = in.size();
    uint64_t video = video_bytes(flat, piece);
    if (video > 0 && costs_.video_byte_ns > 0 && virtual_clock_ != nullptr) {
      uint64_t next = next_event_ns();
      uint64_t ahead = uint64_t{flat} + base < Vga::window_linear
                           ? Vga::window_linear - (uint64_t{flat} + base)
                           : 0;  // RAM below the window, written with the first piece
      uint64_t affordable = operations_until(next, costs_.video_byte_ns, video);
      if (affordable < video) piece = static_cast<size_t>(ahead + affordable);
    }
    write_piece(flat, in.first(piece));
    flat += static_cast<uint32_t>(piece);
    in = in.subspan(piece);
  }
}

// A block wholly inside the VGA window that ends before anything falls due
// goes straight into the planes: no device needs to be brought up to the
// clock, and no event comes between its bytes. The bytes reach the planes,
// not RAM, so no code the processor holds changes.
inline bool Machine::write_window_quietly(uint32_t flat, std::span<const uint8_t> in) {
  uint64_t linear = uint64_t{flat} + base;
  if (in.empty() || linear < Vga::window_linear ||
      linear + in.size() > uint64_t{Vga::window_linear} + Vga::window_bytes) {
    return false;
  }
  if (virtual_clock_) {
    uint64_t cost_ns = in.size() * costs_.video_byte_ns;  // < 2^16 x cost
    if (!quiet_at(virtual_clock_->now_ns() + cost_ns)) return false;
    vga_.write_block(static_cast<uint32_t>(linear - Vga::window_linear), in);
    spend(cost_ns);
    return true;
  }
  // In wall time every write is a window, whose look at the time this one is.
  if (!quiet_for_plain_access()) return false;
  vga_.write_block(static_cast<uint32_t>(linear - Vga::window_linear), in);
  if (irq_waiting()) interrupt_window();
  return true;
}

void Machine::write_piece(uint32_t flat, std::span<const uint8_t> in) {
  before_video_write(flat, in.size());
  memory_.write_block(flat + base, in);
  cpu_.wrote(flat, static_cast<uint32_t>(in.size()));
  charge(video_bytes(flat, in.size()), costs_.video_byte_ns);
}

std::optional<uint32_t> Machine::allocate_high(uint32_t size) {
  return high_pool_.allocate(size);
}

// DOS and the BIOS services that are not behind an IRQ vector (those go
// through the interrupt vector table: Machine::real_mode_interrupt).
void Machine::real_mode_service(uint8_t vector, platform::RealModeRegisters& registers) {
  switch (vector) {
    case dos_vector:
      dos_.interrupt_21h(registers);
      break;
    case video_vector:
      vga_.interrupt_10h(registers);
      break;
    default:
      break;  // vectors nobody services point at an IRET
  }
}

uint32_t Machine::install_real_mode_routine(platform::RealModeRoutine routine) {
  uint32_t flat = routines_flat + static_cast<uint32_t>(routines_.size()) * 16;
  uint32_t linear = flat + base;
  memory_.write8(linear, 0xCB);  // RETF: what a far call finds there
  routines_.push_back(std::move(routine));
  return (linear / 16) << 16 | (linear % 16);
}

void Machine::real_mode_far_call(uint32_t segment_offset, platform::RealModeRegisters& registers) {
  uint32_t linear = linear_of(segment_offset);
  uint32_t index = (linear - base - routines_flat) / 16;
  if (linear < base + routines_flat || (linear - base - routines_flat) % 16 != 0 ||
      index >= routines_.size()) {
    return;  // nothing of ours there: the call returns at once
  }
  platform::RealModeRoutine routine = routines_[index];  // a copy: the routine may install others
  run_in_real_mode([&] { routine(registers); });
}

void Machine::set_irq_handler(int irq, platform::Handler handler) {
  if (irq >= 0 && irq < 16) irq_handlers_[irq] = std::move(handler);
}

uint32_t Machine::route_real_mode_irq(int irq, platform::Handler handler, uint32_t stub_flat) {
  if (irq < 0 || irq >= 16) return 0;
  uint32_t vector_at = irq_vector(irq) * 4u;
  uint32_t previous = memory_.read32(vector_at);
  // The stub: INT F0h+irq (the extender's way back into protected mode), IRET.
  uint32_t linear = stub_flat + base;
  memory_.write8(linear, 0xCD);
  memory_.write8(linear + 1, static_cast<uint8_t>(0xF0 + irq));
  memory_.write8(linear + 2, 0xCF);
  memory_.write32(vector_at, (linear / 16) << 16 | (linear % 16));
  real_mode_stubs_[irq] = std::move(handler);
  return previous;
}

void Machine::restore_real_mode_irq(int irq, uint32_t vector) {
  if (irq < 0 || irq >= 16) return;
  memory_.write32(irq_vector(irq) * 4u, vector);
}

platform::CpuRegisters Machine::call_module(uint32_t address, const platform::CpuRegisters& in) {
  platform::CpuRegisters out = cpu_.call(address, in);
  // Back in the host's own code: what fell due at the call's last
  // instructions is taken here.
  interrupt_window();
  return out;
}

platform::ServiceAddresses Machine::install_services(platform::Services services) {
  return cpu_.install_services(std::move(services));
}

}  // namespace machine
