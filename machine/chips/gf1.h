// The Gravis UltraSound: the GF1 synthesizer with its on-board DRAM, and the
// UltraSound PnP's AMD Interwave, which answers as a GF1 and has an
// enhanced mode of its own. Ports, relative to the base 2X0h (X = 1 to 6):
//
//   2X0h  mix control (write): bit 0 line in off, 1 output off, 2 mic on,
//         3 latches on, 6 port 2XBh reaches the IRQ latch (1) or DMA latch (0)
//   2X6h  IRQ status (read): bit 2 timer 1, 3 timer 2, 5 a voice's wave IRQ,
//         6 a voice's ramp IRQ, 7 DMA terminal count
//   2X8h  timer status (read: bit 7 either, 6 timer 1, 5 timer 2 expired) /
//         timer register select (write: 04h is timer control)
//   2X9h  timer control (write, register 04h): bit 7 clears the expired
//         flags; else bit 0 starts timer 1, 1 timer 2, 6 masks 1, 5 masks 2
//   2XBh  IRQ latch (bits 2-0: codes 1-7 are IRQ 2 (9), 5, 3, 7, 11, 12, 15)
//         or DMA latch (bits 2-0: codes 1-5 are channels 1, 3, 5, 6, 7)
//   3X0h/3X1h  MIDI control and data (no MIDI port is fitted: idle)
//   3X2h  voice select          3X3h  register select
//   3X4h  data low byte         3X5h  data high byte; a 16-bit register
//         takes its value when its high byte is written (a word written to
//         3X4h writes 3X5h second), an 8-bit register at 3X5h
//   3X7h  DRAM at the address in registers 43h/44h
//
// Registers (written at their index, voice registers read at index | 80h,
// the other registers read at their own index):
//   00h-0Dh  the selected voice (Gf1Voice)      0Eh  active voices - 1 (14-32)
//   0Fh      IRQ source, read at 8Fh: bits 4-0 a voice with an IRQ waiting,
//            bit 7 clear: its wave IRQ, bit 6 clear: its ramp IRQ; reading clears them
//   41h  DMA control: bit 0 go, 1 DRAM to memory, 2 16-bit channel, 4-3 rate,
//        5 IRQ at terminal count, 6 16-bit data (read: IRQ pending, cleared
//        by the read), 7 invert the sample's top bit (unsigned to signed)
//   42h  DMA DRAM address bits 19-4 (16-bit channels: in samples, as voices)
//   43h/44h  DRAM I/O address bits 15-0 / 19-16
//   45h  timer control: bit 2 timer 1 IRQ, 3 timer 2 IRQ (clearing a bit clears its IRQ)
//   46h/47h  timer 1 and 2 counts: period (256 - count) x 80 us / x 320 us
//   48h  sampling rate   49h  sampling control (no input is fitted)
//   4Ch  reset: bit 0 run (0 holds the synthesizer in reset), 1 DAC on,
//        2 IRQs on; the write that leaves reset takes bit 0 only
// Interwave only:
//   15h  voice mode (read 95h): bit 1 switches the voice off in enhanced mode
//   19h  global mode (read 99h): bit 0 enhanced mode, 32 voices at 44.1 kHz
//   5Bh  version: bits 7-4 read-only, bits 3-0 read back as written. A GF1
//        has no such register: the detection (write the complement, read it
//        back, see the low bits change and the high ones stay) fails there.
// Registers a model does not have read FFh and ignore writes.
//
// The synthesizer makes one stereo frame every 1.619695497 us per active
// voice (14 voices: 44.1 kHz; 32: 19.3 kHz); an Interwave in enhanced mode
// 44,100 a second. The card is brought up to the machine's time before every
// port access, so every register change lands on the right frame.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "machine/board/dma_line.h"
#include "machine/board/io_bus.h"
#include "machine/board/irq_line.h"
#include "machine/board/timed_device.h"
#include "machine/chips/gf1_voice.h"

namespace machine {

enum class SoundCardModel : uint8_t { none, gf1, interwave };

struct SoundCardConfig {
  SoundCardModel model = SoundCardModel::none;
  uint16_t port = 0x220;     // 2X0h: 210h to 260h
  uint8_t dma = 1;           // 1, 3, 5, 6 or 7
  uint8_t irq = 7;           // 2 (9), 3, 5, 7, 11, 12 or 15
  uint32_t dram_kb = 1024;   // 256, 512, 768 or 1024: banks of 256 KB from address 0
  bool low_pass = true;      // the GF1's analogue output filter (near 8 kHz)
};

class Gf1 : public PortDevice, public TimedDevice {
 public:
  static constexpr int voices = 32;
  static constexpr uint32_t dram_bytes = 1u << 20;  // the address space; banks may be missing
  static constexpr uint32_t bank_bytes = 256 * 1024;
  static constexpr uint8_t open_bus = 0xFF;
  static constexpr uint16_t high_ports = 0x100;  // 3X0h = base + 100h

  // The frames the card makes: stereo, interleaved, at `rate_hz`.
  using FrameSink = std::function<void(std::span<const float> stereo, double rate_hz)>;

  // Starts as the card's set-up program leaves it: latches at the
  // configured IRQ and DMA channel, output on, running, voices stopped.
  Gf1(const SoundCardConfig& config, IrqLine& irq_line, DmaLine& dma);

  void set_output(FrameSink sink) { sink_ = std::move(sink); }
  // Each voice's part of those frames on its own, before the voices are
  // added up (32 calls per batch, voices 0 to 31; a voice that does not
  // run gives silence), for checking a song voice by voice. nullptr: none.
  using VoiceSink = std::function<void(int voice, std::span<const float> stereo, double rate_hz)>;
  void set_voice_output(VoiceSink sink) { voice_sink_ = std::move(sink); }

  // TimedDevice: runs the synthesizer, the timers and the DMA to t_ns.
  void advance_to(uint64_t t_ns) override;
  uint64_t next_event_ns() const override;
  // Its sound is mixed, and its DMA moves memory, as time passes.
  bool may_lag() const override { return false; }

  uint8_t read(uint16_t port);  // 2X6h, 8Fh and 41h reads have side effects
  uint8_t peek(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  // For tests and tools.
  const SoundCardConfig& config() const { return config_; }
  const Gf1Voice& voice(int n) const { return voices_[n & 31]; }
  int active_voices() const { return active_voices_; }
  double frame_rate_hz() const;
  uint64_t frames() const { return frames_; }  // made since machine start
  uint8_t dram_peek(uint32_t address) const { return dram_[address & gf1::dram_mask]; }
  void dram_poke(uint32_t address, uint8_t value);  // lost in a missing bank
  int irq() const;  // the IRQ the latch routes to; -1 for none
  int dma_channel() const;  // -1 for none
  bool enhanced_mode() const { return (global_mode_ & 0x01) != 0; }

  // PortDevice
  uint8_t read_port(uint16_t port) override { return read(port); }
  void write_port(uint16_t port, uint8_t value) override { write(port, value); }

 private:
  // Time: frames are counted from a moment at which the rate last changed.
  uint64_t frames_at(uint64_t t_ns) const;
  uint64_t time_of_frame(uint64_t frame) const;
  void rebase();  // the frame rate is about to change
  void render(uint64_t frames);
  void run_timers(uint64_t t_ns);
  void run_dma(uint64_t t_ns);
  void update_irq_line();
  bool irq_line_can_rise() const;
  bool audible() const;
  uint8_t irq_status() const;  // port 2X6h

  void write_register(uint8_t index, uint16_t value);
  uint16_t register_value(uint8_t index) const;
  void write_voice_register(Gf1Voice& v, uint8_t index, uint16_t value);
  uint16_t read_voice_register(const Gf1Voice& v, uint8_t index) const;
  static bool sixteen_bit_register(uint8_t index);
  void reset();
  void start_dma();
  void write_timer_control(uint8_t value);
  uint8_t irq_source() const;  // register 8Fh
  void clear_irq_source();     // what reading 8Fh reported
  uint32_t dma_address() const;    // DRAM address of the next DMA byte
  bool has(uint32_t address) const { return (address & gf1::dram_mask) < config_.dram_kb * 1024u; }

  struct Timer {
    uint8_t count = 0;          // 46h / 47h
    bool running = false;       // 2X9h bit 0 / 1
    bool masked = false;        // 2X9h bit 6 / 5
    bool expired = false;       // 2X8h bit 6 / 5
    uint64_t next_ns = never;   // when it next overflows
  };

  SoundCardConfig config_;
  IrqLine& irq_line_;
  DmaLine& dma_;
  FrameSink sink_;
  VoiceSink voice_sink_;
  Gf1Gains gains_;
  std::vector<uint8_t> dram_;
  std::vector<float> mix_;
  std::vector<float> voice_mix_;  // one voice's frames, for voice_sink_
  Gf1Voice voices_[voices];

  uint8_t mix_control_ = 0x08;     // 2X0h: latches on, line in and output on
  uint8_t irq_latch_ = 0;          // 2XBh with 2X0h bit 6 set
  uint8_t dma_latch_ = 0;          // 2XBh with 2X0h bit 6 clear
  uint8_t timer_select_ = 0;       // 2X8h as written
  uint8_t voice_select_ = 0;       // 3X2h
  uint8_t register_select_ = 0;    // 3X3h
  uint8_t data_low_ = 0;           // 3X4h as written, for a 16-bit register
  int active_voices_ = 14;         // 0Eh + 1
  uint8_t dma_control_ = 0;        // 41h as written
  uint16_t dma_start_ = 0;         // 42h
  uint32_t dram_address_ = 0;      // 43h/44h
  uint8_t timer_control_ = 0;      // 45h
  uint8_t sampling_rate_ = 0;      // 48h
  uint8_t sampling_control_ = 0;   // 49h
  uint8_t reset_ = 0x07;           // 4Ch: running, DAC on, IRQs on
  uint8_t global_mode_ = 0;        // 19h (Interwave)
  uint8_t version_low_ = 0;        // 5Bh bits 3-0 (Interwave)
  bool timer_irq_[2] = {};         // 2X6h bits 2 and 3
  bool dma_irq_ = false;           // 41h read bit 6, 2X6h bit 7
  bool line_high_ = false;         // the IRQ line as the card drives it
  Timer timers_[2];

  bool dma_running_ = false;
  uint64_t dma_start_ns_ = 0;      // when the running DMA began
  uint64_t dma_done_ = 0;          // transfers made since then
  uint32_t dma_offset_ = 0;        // bytes moved since then

  uint64_t now_ns_ = 0;            // machine time the card has reached
  uint64_t frames_ = 0;            // frames made
  uint64_t base_ns_ = 0;           // the frame rate's last change
  uint64_t base_frame_ = 0;        // frames made by then
};

}  // namespace machine
