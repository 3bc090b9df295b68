// The VGA: its registers (Miscellaneous Output, sequencer, CRTC, graphics
// controller, attribute controller, DAC), the four 64 KB planes behind the
// A0000h window, the BIOS mode sets of INT 10h, and scan-out of the visible
// picture as the CRTC registers define it.
//
// vga.cpp: ports, window, scan-out, timing. vga_bios.cpp: INT 10h and the
// register tables of BIOS modes 03h and 13h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/board/io_bus.h"
#include "machine/board/timed_device.h"
#include "machine/board/memory.h"
#include "platform/platform.h"

namespace machine {

// Register indexes, by unit.
namespace crtc_index {
constexpr uint8_t horizontal_total = 0x00;
constexpr uint8_t horizontal_display_end = 0x01;
constexpr uint8_t vertical_total = 0x06;
constexpr uint8_t overflow = 0x07;
constexpr uint8_t preset_row_scan = 0x08;
constexpr uint8_t maximum_scan_line = 0x09;
constexpr uint8_t start_address_high = 0x0C;
constexpr uint8_t start_address_low = 0x0D;
constexpr uint8_t vertical_retrace_start = 0x10;
constexpr uint8_t vertical_retrace_end = 0x11;
constexpr uint8_t vertical_display_end = 0x12;
constexpr uint8_t offset = 0x13;
constexpr uint8_t underline_location = 0x14;
constexpr uint8_t mode_control = 0x17;
constexpr uint8_t line_compare = 0x18;
}  // namespace crtc_index

namespace sequencer_index {
constexpr uint8_t reset = 0x00;
constexpr uint8_t clocking_mode = 0x01;
constexpr uint8_t map_mask = 0x02;
constexpr uint8_t character_map_select = 0x03;
constexpr uint8_t memory_mode = 0x04;
}  // namespace sequencer_index

namespace graphics_index {
constexpr uint8_t set_reset = 0x00;
constexpr uint8_t enable_set_reset = 0x01;
constexpr uint8_t color_compare = 0x02;
constexpr uint8_t data_rotate = 0x03;
constexpr uint8_t read_map_select = 0x04;
constexpr uint8_t graphics_mode = 0x05;
constexpr uint8_t miscellaneous = 0x06;
constexpr uint8_t color_dont_care = 0x07;
constexpr uint8_t bit_mask = 0x08;
}  // namespace graphics_index

// I/O ports, all decoded by the VGA (3C0h-3DFh).
namespace vga_port {
constexpr uint16_t attribute = 0x3C0;        // index/data, by a flip-flop
constexpr uint16_t attribute_read = 0x3C1;   // data read
constexpr uint16_t misc_write = 0x3C2;       // Miscellaneous Output write; Input Status 0 read
constexpr uint16_t sequencer_index = 0x3C4;  // index
constexpr uint16_t sequencer_data = 0x3C5;
constexpr uint16_t pel_mask = 0x3C6;
constexpr uint16_t dac_read_index = 0x3C7;   // write; read gives the DAC state
constexpr uint16_t dac_write_index = 0x3C8;  // write and read
constexpr uint16_t dac_data = 0x3C9;
constexpr uint16_t feature_read = 0x3CA;
constexpr uint16_t misc_read = 0x3CC;
constexpr uint16_t graphics_index = 0x3CE;
constexpr uint16_t graphics_data = 0x3CF;
constexpr uint16_t crtc_index = 0x3D4;  // colour addressing (Misc Output bit 0 set)
constexpr uint16_t crtc_data = 0x3D5;
constexpr uint16_t input_status_1 = 0x3DA;  // read; resets the attribute flip-flop
}  // namespace vga_port

struct DacEntry {
  uint8_t red = 0;  // 6 bits each
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const DacEntry&) const = default;
};

// One access the VGA saw, for tests and traces.
struct VgaEvent {
  enum class Kind { port_read, port_write, mode_set };
  Kind kind = Kind::port_write;
  uint16_t port = 0;  // 0 for a mode set
  uint8_t value = 0;  // the byte read or written; the mode for a mode set
  bool operator==(const VgaEvent&) const = default;
};

// The visible picture: width x height pixels of 8-bit red, green, blue,
// rows top to bottom. Empty in text mode, which is not drawn.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;  // scan lines
  std::vector<uint8_t> rgb;
};

class Vga : public PortDevice, public MappedDevice, public TimedDevice {
 public:
  static constexpr uint32_t window_linear = 0xA0000;
  static constexpr uint32_t window_bytes = 0x10000;
  static constexpr uint32_t plane_bytes = 0x10000;
  static constexpr uint32_t max_picture_width = 640;
  static constexpr uint32_t max_picture_height = 480;
  static constexpr uint32_t dot_clock_25_hz = 25'175'000;
  static constexpr uint32_t dot_clock_28_hz = 28'322'000;

  // The state the BIOS leaves after start-up: colour text mode 03h.
  Vga();

  // PortDevice: 3C0h-3DFh.
  uint8_t read_port(uint16_t port) override;
  void write_port(uint16_t port, uint8_t value) override;

  // MappedDevice: the 64 KB window at A0000h.
  uint8_t read(uint32_t offset) override;
  void write(uint32_t offset, uint8_t value) override;
  void write_block(uint32_t offset, std::span<const uint8_t> in) override;

  // INT 10h (vga_bios.cpp): AH=00h set mode (03h, 13h; AL bit 7 keeps video
  // memory), AH=0Fh get mode. Other functions do nothing.
  void interrupt_10h(platform::RealModeRegisters& r);
  void set_mode(uint8_t mode, bool clear_memory = true);

  // The visible picture. `picture(out)` reuses out's buffer.
  Picture picture() const;
  void picture(Picture& out) const;

  // Timing from the registers: dot clock, totals, refresh rate.
  uint32_t dot_clock_hz() const;
  uint32_t horizontal_total_dots() const;
  uint32_t vertical_total_lines() const;
  double refresh_hz() const;
  // Brings the VGA to machine time t_ns: counts the vertical refreshes and
  // places the beam for reads of Input Status 1. Earlier times are ignored.
  void advance_to(uint64_t t_ns) override;
  // The VGA raises no interrupt; its refreshes are caught up by advance_to.
  uint64_t next_event_ns() const override { return never; }
  uint64_t refresh_count() const { return refreshes_; }
  // Whether a write to `port` now may change the frame period (a register
  // that frame_period_ps reads); the VGA must be brought to the present first.
  bool changes_timing(uint16_t port) const {
    switch (port) {
      case vga_port::misc_write:
        return true;
      case vga_port::sequencer_data:
        return sequencer_select_ == sequencer_index::clocking_mode;
      case vga_port::crtc_data:
        return crtc_select_ == crtc_index::horizontal_total ||
               crtc_select_ == crtc_index::vertical_total || crtc_select_ == crtc_index::overflow;
      default:
        return false;
    }
  }
  // Machine time at which the next refresh begins.
  uint64_t next_refresh_ns() const;

  // Peeks: no side effects.
  uint8_t peek_plane(int plane, uint32_t offset) const {
    return planes_[plane & 3][offset & (plane_bytes - 1)];
  }
  std::span<const uint8_t> plane(int plane) const { return planes_[plane & 3]; }
  DacEntry peek_dac(uint8_t index) const { return dac_[index]; }
  uint8_t peek_crtc(uint8_t index) const { return crtc_[index % crtc_.size()]; }
  uint8_t peek_sequencer(uint8_t index) const { return sequencer_[index % sequencer_.size()]; }
  uint8_t peek_graphics(uint8_t index) const { return graphics_[index % graphics_.size()]; }
  uint8_t peek_attribute(uint8_t index) const { return attribute_[index % attribute_.size()]; }
  uint8_t peek_misc_output() const { return misc_output_; }
  uint8_t mode() const { return mode_; }
  bool graphics_mode() const { return (graphics_[graphics_index::miscellaneous] & 0x01) != 0; }
  // Bytes written through the window since start (a cost for virtual time).
  uint64_t window_bytes_written() const { return window_bytes_written_; }

  // Port accesses and mode sets, kept while keep_log is set.
  bool keep_log = false;
  const std::vector<VgaEvent>& log() const { return log_; }
  void clear_log() { log_.clear(); }

 private:
  void write_crtc(uint8_t value);
  void write_dac_data(uint8_t value);
  uint8_t read_dac_data();
  uint8_t read_input_status_1();
  bool colour_addressing() const { return (misc_output_ & 0x01) != 0; }
  bool window_decoded() const;
  bool plain_writes() const;
  uint8_t write_pipeline(int plane, uint8_t value) const;
  void store(uint32_t offset, uint8_t value);
  void record(VgaEvent::Kind kind, uint16_t port, uint8_t value);
  uint32_t vertical_display_lines() const;
  uint64_t frame_period_ps() const;

  std::array<std::vector<uint8_t>, 4> planes_;  // 64 KB each
  std::array<uint8_t, 4> latch_{};              // loaded by every window read

  uint8_t misc_output_ = 0x67;           // 3C2h write / 3CCh read: bit 0 colour addressing,
                                         // bit 1 memory enable, bits 2-3 dot clock, bits 6-7 sync
  uint8_t sequencer_select_ = 0;         // 3C4h
  std::array<uint8_t, 5> sequencer_{};   // 3C5h: reset, clocking, map mask, char map, memory mode
  uint8_t crtc_select_ = 0;              // 3D4h
  std::array<uint8_t, 25> crtc_{};       // 3D5h: 00h-18h
  uint8_t graphics_select_ = 0;          // 3CEh
  std::array<uint8_t, 9> graphics_{};    // 3CFh: 00h-08h
  uint8_t attribute_select_ = 0;         // 3C0h index: bits 0-4 register, bit 5 palette source
  bool attribute_data_next_ = false;     // 3C0h flip-flop: next write is data
  std::array<uint8_t, 21> attribute_{};  // 3C0h/3C1h: palette 00h-0Fh, mode 10h-14h
  uint8_t pel_mask_ = 0xFF;              // 3C6h
  std::array<DacEntry, 256> dac_{};      // 256 entries, 6-bit components
  uint8_t dac_write_index_ = 0;          // 3C8h
  uint8_t dac_read_index_ = 0;           // 3C7h write
  uint8_t dac_write_component_ = 0;      // 0 red, 1 green, 2 blue
  uint8_t dac_read_component_ = 0;
  std::array<uint8_t, 3> dac_write_latch_{};  // components written so far
  bool dac_reading_ = false;                  // last index set was 3C7h (state at 3C7h read)

  uint8_t mode_ = 0x03;          // last BIOS mode set
  uint64_t now_ns_ = 0;          // machine time the VGA has reached
  uint64_t frame_phase_ps_ = 0;  // time into the current frame
  uint64_t refreshes_ = 0;
  mutable uint64_t period_key_ = UINT64_MAX;  // the timing registers period_ps_ is for
  mutable uint64_t period_ps_ = 0;            // frame_period_ps() for them
  uint64_t window_bytes_written_ = 0;
  std::vector<VgaEvent> log_;
};

}  // namespace machine
