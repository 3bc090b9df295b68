// The machine's time and its interrupts: the timing and input devices on
// the port bus, the port accesses and real-mode calls that are interrupt
// windows, and the delivery of IRQs in either processor mode.
#include <algorithm>

#include "machine/board/machine.h"
#include "machine/board/scoped_value.h"

namespace machine {

namespace {
constexpr uint8_t dos_vector = 0x21;
constexpr uint8_t dos_read_file = 0x3F;
constexpr uint8_t opcode_int = 0xCD;
constexpr uint8_t extender_irq_vectors = 0xF0;  // INT F0h+n: a stub's way to IRQ n's handler
}  // namespace

void Machine::start_timing(const MachineConfig& config) {
  if (config.time_source == TimeSource::wall) {
    clock_ = std::make_unique<WallClock>();
    virtual_clock_ = nullptr;
  }
  costs_ = config.costs;
  cmos_ = Cmos(config.rtc_start);
  for (const auto& [index, value] : config.cmos_registers) cmos_.set_register(index, value);
  attach(Pic::command_port, Pic::data_port, &pic_);
  attach(Pit::channel0_port, Pit::control_port, &pit_, &pit_);
  attach(KeyboardController::data_port, KeyboardController::port_b, &keyboard_, &keyboard_);
  attach(KeyboardController::status_port, KeyboardController::status_port, &keyboard_);
  attach(Cmos::index_port, Cmos::data_port, &cmos_, &cmos_);

  // Module code: its instructions are machine time, and between its slices
  // the interrupt controller may deliver (when the code runs with IF set).
  cpu_.set_executed([this](uint64_t count) { spend(count * costs_.instruction_ns); });
  cpu_.set_timing({[this] { return now_ns(); }, [this] { return slice_end_ns(); },
                   costs_.instruction_ns});
  cpu_.set_window([this] {
    if (cpu_.interrupt_flag()) {
      interrupt_window();
    } else {
      advance_devices();
    }
  });

  // The BIOS's timer service calls the user timer hook, INT 1Ch.
  bios_.set_software_interrupt([this](uint8_t vector) { int_instruction(vector); });

  // The BIOS and DOS take their time of day from the real-time clock.
  std::chrono::sys_seconds now = cmos_.now();
  bios_.power_on(now);
  auto midnight = std::chrono::floor<std::chrono::days>(now);
  std::chrono::year_month_day ymd{midnight};
  std::chrono::hh_mm_ss<std::chrono::seconds> time{now - midnight};
  dos_.set_clock(DosDate{static_cast<uint16_t>(static_cast<int>(ymd.year())),
                         static_cast<uint8_t>(static_cast<unsigned>(ymd.month())),
                         static_cast<uint8_t>(static_cast<unsigned>(ymd.day()))},
                 DosTime{static_cast<uint8_t>(time.hours().count()),
                         static_cast<uint8_t>(time.minutes().count()),
                         static_cast<uint8_t>(time.seconds().count()), 0});
}

void Machine::attach(uint16_t first_port, uint16_t last_port, PortDevice* ports,
                     TimedDevice* timed) {
  io_.attach(first_port, last_port, ports);
  if (timed && std::find(timed_.begin(), timed_.end(), timed) == timed_.end()) {
    timed_.push_back(timed);
    devices_may_lag_ = devices_may_lag_ && timed->may_lag();
  }
  forget_due();
}

// The one place where machine time reaches the devices. The VGA goes first,
// through advance_video, so that refresh listeners see it in time order.
void Machine::advance_devices() {
  uint64_t now = now_ns();
  advance_video(now);
  for (TimedDevice* device : timed_) device->advance_to(now);
  forget_due();
  wall_seen_ns_ = now;  // a fresh reading for quiet_for_plain_access
  wall_looks_left_ = wall_looks_per_read;
  if (now >= time_limit_ns_) throw TimeLimitReached{time_limit_ns_};
}

uint64_t Machine::next_device_event_ns() const {
  uint64_t next = TimedDevice::never;
  for (const TimedDevice* device : timed_) next = std::min(next, device->next_event_ns());
  return next;
}

uint64_t Machine::next_event_ns() const {
  return std::min({next_device_event_ns(), next_video_moment_ns(), time_limit_ns_});
}

uint64_t Machine::slice_end_ns() {
  return irq_waiting() ? now_ns() : next_event_ns();
}

void Machine::charge(uint64_t count, uint64_t unit_ns) {
  if (count == 0) return;
  if (!virtual_clock_) {
    interrupt_window();
    return;
  }
  while (count > 0) {
    // The operations up to and including the one during which the next
    // event falls due; then the window that takes it.
    uint64_t next = next_event_ns();
    uint64_t n = operations_until(next, unit_ns, count);
    spend(n * unit_ns);
    count -= n;
    if (now_ns() >= next) interrupt_window();
  }
}

uint64_t Machine::operations_until(uint64_t next_ns, uint64_t unit_ns, uint64_t wanted) const {
  if (wanted == 0 || unit_ns == 0) return wanted;
  uint64_t now = now_ns();
  if (next_ns <= now) return 1;
  // Those that end before next_ns, and the one during which it falls:
  // (next_ns - now - 1) / unit_ns + 1 of them. Most often all that are
  // wanted fit, which a product shows without a division.
  uint64_t left_ns = next_ns - now - 1;
  uint64_t wanted_ns = 0;
  if (!__builtin_mul_overflow(wanted - 1, unit_ns, &wanted_ns) && wanted_ns <= left_ns) {
    return wanted;
  }
  return left_ns / unit_ns + 1;
}

uint8_t Machine::read_port(uint16_t port) {
  advance_devices();
  uint8_t value = io_.read(port);
  forget_due();
  if (trace_) trace_->port_in(now_ns(), port, value);
  spend(costs_.port_access_ns);
  return value;
}

bool Machine::write_port(uint16_t port, uint8_t value) {
  PortDevice* device = io_.decoder(port);
  // A VGA register that its timing does not read, written while nothing
  // falls due: no device needs to be brought up to the clock for it.
  if (device == &vga_ && !vga_.changes_timing(port) && quiet_for_plain_access()) {
    if (trace_) trace_->port_out(now_ns(), port, value);
    vga_.write_port(port, value);
    spend(costs_.port_access_ns);
    return true;
  }
  advance_devices();
  if (trace_) trace_->port_out(now_ns(), port, value);
  if (device) device->write_port(port, value);
  forget_due();
  spend(costs_.port_access_ns);
  return false;
}

uint8_t Machine::module_read_port(uint16_t port) {
  cpu_.catch_up();
  uint8_t value = read_port(port);
  cpu_.reschedule();
  return value;
}

void Machine::module_write_port(uint16_t port, uint8_t value) {
  cpu_.catch_up();
  write_port(port, value);
  cpu_.reschedule();
}

uint8_t Machine::in8(uint16_t port) {
  uint8_t value = read_port(port);
  interrupt_window();
  return value;
}

void Machine::out8(uint16_t port, uint8_t value) {
  bool plain = write_port(port, value);
  // In wall time a plain access's look at the time was the window's own.
  if (plain && !virtual_clock_ && !irq_waiting()) return;
  interrupt_window();
}

void Machine::enable_interrupts() {
  interrupts_enabled_ = true;
  interrupt_window();
}

void Machine::real_mode_interrupt(uint8_t vector, platform::RealModeRegisters& registers) {
  if (trace_) trace_->real_mode_interrupt(now_ns(), vector, registers);
  uint8_t function = registers.ah();
  run_in_real_mode([&] {
    if (pic_.irq_of_vector(vector)) {
      int_instruction(vector);
      return;
    }
    real_mode_service(vector, registers);
    if (vector == dos_vector && function == dos_read_file && !registers.carry()) {
      // The disk's time, byte by byte: IRQs meanwhile find the processor in
      // real mode, inside DOS.
      charge(registers.ax(), costs_.disk_byte_ns);
    }
  });
}

void Machine::run_in_real_mode(const std::function<void()>& body) {
  {
    ScopedValue<bool> real_mode(real_mode_, true);
    interrupt_window();
    body();
    // The switch into real mode and the call: what falls due here finds the
    // processor in real mode.
    charge(costs_.real_mode_call_ns / 2, 1);
  }
  // The switch back: what falls due now finds it in protected mode.
  charge(costs_.real_mode_call_ns - costs_.real_mode_call_ns / 2, 1);
  interrupt_window();
}

void Machine::int_instruction(uint8_t vector) {
  // INT n clears the interrupt flag; the handler's IRET puts it back.
  bool enabled = interrupts_enabled_;
  interrupts_enabled_ = false;
  run_real_mode_vector(vector);
  interrupts_enabled_ = enabled;
}

void Machine::run_real_mode_vector(uint8_t vector) {
  uint32_t target = memory_.read32(vector * 4u);
  uint32_t linear = linear_of(target);
  if (memory_.peek(linear) == opcode_int &&
      (memory_.peek(linear + 1) & 0xF0) == extender_irq_vectors) {
    // A stub of route_real_mode_irq: the extender switches to protected
    // mode, runs the handler it leads to, and comes back for the IRET.
    platform::Handler handler = real_mode_stubs_[memory_.peek(linear + 1) & 0x0F];
    if (handler) {
      ScopedValue<bool> protected_mode(real_mode_, false);
      handler();
    }
    return;
  }
  if (std::optional<int> irq = Bios::irq_of_entry(target)) {
    switch (*irq) {
      case 0:
        bios_.timer_service();
        break;
      case 1:
        bios_.keyboard_service();
        break;
      default:
        bios_.other_irq_service(*irq);
        break;
    }
  }
  // Anywhere else: code this machine does not run; taken as an IRET.
}

void Machine::catch_up_and_deliver() {
  advance_devices();
  while (interrupts_enabled_ && irq_depth_ < max_irq_depth) {
    std::optional<int> irq = pic_.acknowledge();
    if (!irq) return;
    deliver(*irq);
    advance_devices();
  }
}

void Machine::deliver(int irq) {
  if (trace_) {
    trace_->irq(now_ns(), irq,
                real_mode_ ? ProcessorMode::real_mode : ProcessorMode::protected_mode);
  }
  ScopedValue<int> depth(irq_depth_, irq_depth_ + 1);
  interrupts_enabled_ = false;  // the processor clears IF as it enters the handler
  charge(costs_.irq_entry_ns, 1);
  uint8_t vector = pic_.vector_of(irq);
  if (real_mode_) {
    run_real_mode_vector(vector);
  } else if (irq_handlers_[irq]) {
    // A copy: the handler may replace itself (an ESC during the timer
    // handler stops the timer service).
    platform::Handler handler = irq_handlers_[irq];
    handler();
  } else {
    // No protected-mode handler: the extender reflects the IRQ to real mode.
    ScopedValue<bool> real_mode(real_mode_, true);
    run_real_mode_vector(vector);
  }
  // IRET: IF as it was before the interrupt. A handler that never returns
  // (ReturnToDos) skips this; what it interrupted is abandoned.
  interrupts_enabled_ = true;
  forget_due();
}

}  // namespace machine
