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

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/firmware/bios.h"
#include "machine/board/clock.h"
#include "machine/chips/cmos.h"
#include "machine/chips/dma.h"
#include "machine/chips/gf1.h"
#include "machine/chips/gf1_output.h"
#include "machine/board/console_device.h"
#include "machine/board/debug_port.h"
#include "machine/cpu/cpu.h"
#include "machine/firmware/dos.h"
#include "machine/firmware/extender.h"
#include "machine/board/io_bus.h"
#include "machine/chips/keyboard_controller.h"
#include "machine/board/memory.h"
#include "machine/board/timed_device.h"
#include "machine/chips/pic.h"
#include "machine/chips/pit.h"
#include "machine/board/trace.h"
#include "machine/chips/vga.h"
#include "platform/platform.h"

namespace machine {

struct MachineConfig {
  std::vector<std::string> arguments;    // become the PSP command tail
  std::vector<std::string> environment;  // NAME=value strings, in order
  uint32_t system_type = 0;              // 0 raw, 1 XMS, 2 VCPI, 3 DPMI
  uint32_t extended_memory_kb = 31 * 1024;
  TimeSource time_source = TimeSource::virtual_time;         // wall for the player
  Costs costs;                                               // virtual time each operation takes
  std::chrono::sys_seconds rtc_start = Cmos::default_start;  // the RTC's time at machine start
  std::vector<std::pair<uint8_t, uint8_t>> cmos_registers;   // raw CMOS values: register, value
  SoundCardConfig sound_card;  // model none: no card
  // The processor for module code. Native where this host cannot: emulated,
  // with the reason in Machine::cpu_fallback().
  CpuKind cpu = CpuKind::emulated;
};

// Thrown by the extender's exit and caught only by Machine::run: the one way
// back to DOS, from wherever the host is.
struct ReturnToDos {
  int exit_code;
};

// Thrown when machine time reaches the limit a front-end set
// (Machine::set_time_limit), from wherever the machine is; nothing in the
// machine or the host catches it.
struct TimeLimitReached {
  uint64_t limit_ns;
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
  Cpu& cpu() { return cpu_; }
  // Why the native CPU that the configuration asked for could not be used;
  // empty when it is (or was not asked for).
  const std::string& cpu_fallback() const { return cpu_fallback_; }
  Vga& vga() { return vga_; }
  const Pool& low_pool() const { return low_pool_; }
  const Pool& high_pool() const { return high_pool_; }
  bool interrupts_enabled() const { return interrupts_enabled_; }

  // Time, timing and input devices, interrupt delivery (machine/interrupts.cpp).
  Clock& clock() { return *clock_; }
  uint64_t now_ns() const { return virtual_clock_ ? virtual_clock_->now_ns() : clock_->now_ns(); }
  // Moves the clock on with no interrupt window, the devices left behind
  // (for tests: the next window catches up).
  void spend(uint64_t cost_ns) {
    if (virtual_clock_) virtual_clock_->spend(cost_ns);  // wall time passes by itself
  }
  // `count` indivisible operations of `unit_ns` each: the clock moves on an
  // event at a time, with an interrupt window at each, so that an interrupt
  // waits for one operation at most. In wall time the work took its real
  // time: one window.
  void charge(uint64_t count, uint64_t unit_ns);
  // Ends the run with TimeLimitReached once machine time reaches `t_ns`.
  void set_time_limit(uint64_t t_ns) {
    time_limit_ns_ = t_ns;
    forget_due();
  }
  const Costs& costs() const { return costs_; }
  Pic& pic() { return pic_; }
  Pit& pit() { return pit_; }
  KeyboardController& keyboard() { return keyboard_; }
  Cmos& cmos() { return cmos_; }
  Bios& bios() { return bios_; }
  Pic& slave_pic() { return slave_pic_; }
  Dma& dma() { return dma_; }

  // The sound card (machine/board/sound.cpp); nullptr when none is fitted.
  Gf1* sound_card() { return sound_card_.get(); }
  // Where the card's sound goes: 44,100 Hz 16-bit stereo, from the machine
  // thread, as machine time passes. Without a sink nothing is mixed.
  void set_audio_sink(Gf1Output::Sink sink);
  // Each of the card's 32 voices on its own, through the same output stage
  // (44,100 Hz 16-bit stereo): `sink(voice, frames)`. nullptr: none.
  using VoiceAudioSink = std::function<void(int voice, std::span<const int16_t> stereo)>;
  void set_voice_audio_sink(VoiceAudioSink sink);
  // Brings the card's sound up to the present moment (at the end of a run).
  void flush_audio();
  void set_trace(TraceSink* sink) { trace_ = sink; }  // nullptr: no trace
  // What the person running the machine hears beside the DOS console (the
  // front-ends' standard error): the bytes written to the debug port, and
  // the host's warnings (one line each, without its line end).
  DebugPort& debug_port() { return debug_port_; }
  void set_debug_output(DebugPort::Sink sink) { debug_port_.set_sink(std::move(sink)); }
  using WarningSink = std::function<void(std::string_view line)>;
  void set_warning_output(WarningSink sink) { warning_output_ = std::move(sink); }
  // Brings the devices up to the clock's time, then delivers every IRQ the
  // interrupt controller has for the processor while interrupts are enabled.
  void interrupt_window() {
    // Nothing fell due and no IRQ waits: the devices may stay behind.
    if (quiet_now() && !irq_waiting()) return;
    catch_up_and_deliver();
  }
  // Machine time at which a device next raises an IRQ by itself (the timer,
  // a queued key); TimedDevice::never when none will.
  uint64_t next_device_event_ns() const;
  // The next moment the machine must stop for: a device event, a moment a
  // video listener waits for, the time limit.
  uint64_t next_event_ns() const;
  // Front-ends that show or capture the picture (machine/video_events.cpp).
  // A listener runs on the machine thread with the VGA brought to exactly
  // t_ns, before anything later can change the picture.
  using VideoListener = std::function<void(uint64_t t_ns)>;
  // At every vertical refresh, in any mode (text mode shows an empty picture).
  void set_refresh_listener(VideoListener listener) {
    on_refresh_ = std::move(listener);
    forget_due();
  }
  // At each of `moments_ns`, taken in ascending order, as machine time passes it.
  void set_video_moments(std::vector<uint64_t> moments_ns, VideoListener listener);
  bool in_real_mode() const { return real_mode_; }
  int irq_depth() const { return irq_depth_; }  // IRQ handlers entered and not yet left
  // A port access with its trace and cost but no interrupt window: for
  // module code's IN and OUT, which run inside the processor. A write tells
  // whether it was a plain VGA access that found nothing due.
  uint8_t read_port(uint16_t port);
  bool write_port(uint16_t port, uint8_t value);
  // Those of module code: at the processor's exact time, and ending its
  // slice before the next instruction when the access brought an event due
  // or left an IRQ pending.
  uint8_t module_read_port(uint16_t port);
  void module_write_port(uint16_t port, uint8_t value);

  // platform::Platform
  uint32_t program_base() const override { return base; }
  uint32_t psp_linear() const override { return psp_address; }
  uint32_t system_type() const override { return system_type_; }
  uint32_t host_data() const override { return host_data_flat; }
  uint32_t host_data_size() const override { return host_data_bytes; }
  uint8_t read8(uint32_t flat) override { return memory_.read8(flat + base); }
  void write8(uint32_t flat, uint8_t value) override {
    before_video_write(flat, 1);
    memory_.write8(flat + base, value);
    cpu_.wrote(flat, 1);
    charge(video_bytes(flat, 1), costs_.video_byte_ns);
  }
  uint32_t read32(uint32_t flat) override { return memory_.read32(flat + base); }
  void write32(uint32_t flat, uint32_t value) override {
    before_video_write(flat, 4);
    memory_.write32(flat + base, value);
    cpu_.wrote(flat, 4);
    charge(video_bytes(flat, 4), costs_.video_byte_ns);
  }
  void read_block(uint32_t flat, std::span<uint8_t> out) override;
  void write_block(uint32_t flat, std::span<const uint8_t> in) override;
  std::span<const uint8_t> view_block(uint32_t flat, uint32_t size) override;
  uint8_t read_linear8(uint32_t linear) override { return memory_.read8(linear); }
  std::optional<uint32_t> allocate_low(uint32_t size) override { return low_pool_.allocate(size); }
  std::optional<uint32_t> allocate_high(uint32_t size) override;
  void real_mode_interrupt(uint8_t vector, platform::RealModeRegisters& registers) override;
  uint32_t install_real_mode_routine(platform::RealModeRoutine routine) override;
  void real_mode_far_call(uint32_t segment_offset, platform::RealModeRegisters& registers) override;
  void set_irq_handler(int irq, platform::Handler handler) override;
  uint32_t route_real_mode_irq(int irq, platform::Handler handler, uint32_t stub_flat) override;
  void restore_real_mode_irq(int irq, uint32_t vector) override;
  void enable_interrupts() override;
  void disable_interrupts() override { interrupts_enabled_ = false; }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  platform::CpuRegisters call_module(uint32_t address, const platform::CpuRegisters& in) override;
  platform::ServiceAddresses install_services(platform::Services services) override;
  [[noreturn]] void exit_to_dos(int exit_code) override;
  void warn(std::string_view line) override {
    if (warning_output_) warning_output_(line);
  }

 private:
  void build_low_memory(const MachineConfig& config);
  void install_sound_card(const SoundCardConfig& config);  // machine/board/sound.cpp
  static uint32_t linear_of(uint32_t segment_offset) {
    return (segment_offset >> 16) * 16 + (segment_offset & 0xFFFF);
  }

  Memory memory_;
  IoBus io_;
  Dos dos_;
  Vga vga_;
  Pool low_pool_;
  Pool high_pool_;
  uint32_t system_type_;
  std::string cpu_fallback_;
  bool interrupts_enabled_ = false;
  std::vector<platform::RealModeRoutine> routines_;
  platform::Handler irq_handlers_[16];     // protected-mode handlers
  platform::Handler real_mode_stubs_[16];  // handlers the real-mode stubs lead to

  // Time, timing and input devices, interrupt delivery (machine/interrupts.cpp).
  static constexpr int max_irq_depth = 32;  // deeper nesting waits (a PC's stack would overflow)
  void start_timing(const MachineConfig& config);
  // The one place that wires a device to the board: its ports on the bus,
  // and, for a device that moves with time, its place in advance_devices.
  void attach(uint16_t first_port, uint16_t last_port, PortDevice* ports,
              TimedDevice* timed = nullptr);
  std::vector<TimedDevice*> timed_;  // advanced in this order, after the VGA
  void advance_devices();
  // While nothing falls due (no device event, no video moment, not the time
  // limit), bringing the devices up to the clock changes nothing anyone can
  // notice: the host's plain VGA accesses then leave them behind, and the
  // next access that needs them catches them up in one step. Not when a
  // device may not lag (devices_may_lag_).
  bool quiet_at(uint64_t t_ns) {
    if (!devices_may_lag_) return false;
    if (!due_known_) {
      due_ns_ = next_event_ns();
      due_known_ = true;
    }
    // Keys come from other threads too: the keyboard's queue is looked at
    // every time.
    return t_ns < due_ns_ && t_ns < keyboard_.next_event_ns();
  }
  // Whether nothing falls due now.
  bool quiet_now() {
    if (virtual_clock_) return quiet_at(virtual_clock_->now_ns());
    wall_seen_ns_ = clock_->now_ns();
    wall_looks_left_ = wall_looks_per_read;
    return quiet_at(wall_seen_ns_);
  }
  // The same for the host's plain VGA accesses (a register that changes no
  // timing, a block into the window), a few hundredths of a microsecond of
  // its work each. In wall time reading the host's clock costs more than
  // such an access itself, so only every wall_looks_per_read-th of them
  // reads it; the others take the time last read (by any look or catch-up),
  // so that an event waits for at most that many of them (about a
  // microsecond of the host's work; the CPU's windows read the clock).
  bool quiet_for_plain_access() {
    if (virtual_clock_ || wall_looks_left_ == 0) return quiet_now();
    --wall_looks_left_;
    return quiet_at(wall_seen_ns_);
  }
  static constexpr int wall_looks_per_read = 32;
  int wall_looks_left_ = 0;
  uint64_t wall_seen_ns_ = 0;
  // The devices moved or were programmed: their next events may have changed.
  void forget_due() { due_known_ = false; }
  bool write_window_quietly(uint32_t flat, std::span<const uint8_t> in);
  bool devices_may_lag_ = true;  // every timed device may lag behind the clock
  bool due_known_ = false;
  uint64_t due_ns_ = 0;  // next_event_ns() while due_known_
  void advance_video(uint64_t t_ns);  // refreshes and moments up to t_ns, in time order
  uint64_t next_video_moment_ns() const;  // of the listeners; TimedDevice::never when none
  // When module code's next slice must end: the next event, or at once when
  // an IRQ is waiting that only the processor's IF holds back (the slice
  // then steps an instruction at a time, so an STI lets it in).
  uint64_t slice_end_ns();
  // An IRQ the host would take now, its IF aside.
  bool irq_waiting() const {
    return interrupts_enabled_ && irq_depth_ < max_irq_depth && pic_.pending().has_value();
  }
  void catch_up_and_deliver();  // the devices to the clock, then the IRQs they raise
  // Of `wanted` operations of `unit_ns` each from now, those up to and
  // including the one during which next_ns falls (at least one).
  uint64_t operations_until(uint64_t next_ns, uint64_t unit_ns, uint64_t wanted) const;
  void deliver(int irq);
  void int_instruction(uint8_t vector);  // INT n in real mode: the IRQ vectors, INT 1Ch
  void run_real_mode_vector(uint8_t vector);
  void real_mode_service(uint8_t vector, platform::RealModeRegisters& registers);  // machine.cpp
  // Runs `body` with the processor in real mode, with an interrupt window
  // before and after it, and charges a real-mode call.
  void run_in_real_mode(const std::function<void()>& body);
  // The picture up to now is the one before a write into the VGA window.
  void before_video_write(uint32_t flat, uint64_t bytes) {
    if (uint64_t{flat} + base + bytes > Vga::window_linear &&
        uint64_t{flat} + base < uint64_t{Vga::window_linear} + Vga::window_bytes) {
      advance_video(now_ns());
    }
  }
  // The bytes of a write that land in the VGA window (they take the video
  // card's time).
  static uint64_t video_bytes(uint32_t flat, uint64_t bytes) {
    uint64_t start = std::max<uint64_t>(uint64_t{flat} + base, Vga::window_linear);
    uint64_t end = std::min<uint64_t>(uint64_t{flat} + base + bytes,
                                      uint64_t{Vga::window_linear} + Vga::window_bytes);
    return start < end ? end - start : 0;
  }
  void write_piece(uint32_t flat, std::span<const uint8_t> in);  // a block, byte-timed
  std::unique_ptr<Clock> clock_ = std::make_unique<VirtualClock>();
  VirtualClock* virtual_clock_ = static_cast<VirtualClock*>(clock_.get());  // nullptr in wall time
  Costs costs_;
  uint64_t time_limit_ns_ = TimedDevice::never;
  Pic pic_;
  Pic slave_pic_{pic_};
  Dma dma_{memory_};
  std::unique_ptr<Gf1> sound_card_;
  std::unique_ptr<Gf1Output> audio_;
  std::vector<std::unique_ptr<Gf1Output>> voice_audio_;  // one per voice, when captured
  Pit pit_{pic_};
  KeyboardController keyboard_{pic_};
  Cmos cmos_;
  Bios bios_{memory_, io_};
  TraceSink* trace_ = nullptr;
  DebugPort debug_port_;
  WarningSink warning_output_;
  VideoListener on_refresh_;
  VideoListener on_moment_;
  std::vector<uint64_t> moments_ns_;  // ascending
  size_t next_moment_ = 0;            // index into moments_ns_
  bool real_mode_ = false;  // the processor is in real mode (a DOS or BIOS call runs)
  int irq_depth_ = 0;       // IRQ handlers entered and not yet left

  // The processor, last: it runs module code over the devices above.
  class CpuPorts : public PortDevice {  // module code's IN and OUT
   public:
    explicit CpuPorts(Machine& machine) : machine_(machine) {}
    uint8_t read_port(uint16_t port) override { return machine_.module_read_port(port); }
    void write_port(uint16_t port, uint8_t value) override {
      machine_.module_write_port(port, value);
    }

   private:
    Machine& machine_;
  };
  CpuPorts cpu_ports_{*this};
  Cpu cpu_{memory_, cpu_ports_,
           ModuleMemory::of(base, host_data_flat + host_data_bytes, memory_.size()),
           stack_flat + stack_bytes};
};

}  // namespace machine
