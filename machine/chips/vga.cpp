#include "machine/chips/vga.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {
constexpr uint64_t picoseconds_per_second = 1'000'000'000'000;
constexpr uint8_t rotate_right(uint8_t value, unsigned count) {
  count &= 7;
  return static_cast<uint8_t>((value >> count) | (value << ((8 - count) & 7)));
}
constexpr uint8_t spread(bool bit) {
  return bit ? 0xFF : 0x00;
}
// A 6-bit DAC component as 8 bits: 0 stays 0, 63 becomes 255.
constexpr uint8_t expand6(uint8_t component) {
  return static_cast<uint8_t>(component << 2 | component >> 4);
}
}  // namespace

Vga::Vga() {
  for (auto& p : planes_) p.assign(plane_bytes, 0);
  set_mode(0x03);
}

void Vga::record(VgaEvent::Kind kind, uint16_t port, uint8_t value) {
  if (keep_log) log_.push_back({kind, port, value});
}

// Ports.

uint8_t Vga::read_port(uint16_t port) {
  uint8_t value = 0xFF;
  switch (port) {
    case vga_port::attribute:
      value = attribute_select_;
      break;
    case vga_port::attribute_read:
      value = (attribute_select_ & 0x1F) < attribute_.size() ? attribute_[attribute_select_ & 0x1F]
                                                             : 0x00;
      break;
    case vga_port::misc_write:
      value = 0x00;  // Input Status 0: no switch sense, no pending interrupt
      break;
    case vga_port::sequencer_index:
      value = sequencer_select_;
      break;
    case vga_port::sequencer_data:
      value = sequencer_select_ < sequencer_.size() ? sequencer_[sequencer_select_] : 0xFF;
      break;
    case vga_port::pel_mask:
      value = pel_mask_;
      break;
    case vga_port::dac_read_index:
      value = dac_reading_ ? 0x03 : 0x00;  // DAC state: 3 read cycle, 0 write cycle
      break;
    case vga_port::dac_write_index:
      value = dac_write_index_;
      break;
    case vga_port::dac_data:
      value = read_dac_data();
      break;
    case vga_port::feature_read:
      value = 0x00;
      break;
    case vga_port::misc_read:
      value = misc_output_;
      break;
    case vga_port::graphics_index:
      value = graphics_select_;
      break;
    case vga_port::graphics_data:
      value = graphics_select_ < graphics_.size() ? graphics_[graphics_select_] : 0xFF;
      break;
    case vga_port::crtc_index:
      if (colour_addressing()) value = crtc_select_;
      break;
    case vga_port::crtc_data:
      if (colour_addressing() && crtc_select_ < crtc_.size()) value = crtc_[crtc_select_];
      break;
    case vga_port::input_status_1:
      if (colour_addressing()) value = read_input_status_1();
      break;
    default:
      break;
  }
  record(VgaEvent::Kind::port_read, port, value);
  return value;
}

void Vga::write_port(uint16_t port, uint8_t value) {
  record(VgaEvent::Kind::port_write, port, value);
  switch (port) {
    case vga_port::attribute:
      if (!attribute_data_next_) {
        attribute_select_ = value & 0x3F;  // bits 0-4 register, bit 5 palette address source
      } else if ((attribute_select_ & 0x1F) < attribute_.size()) {
        attribute_[attribute_select_ & 0x1F] = value;
      }
      attribute_data_next_ = !attribute_data_next_;
      break;
    case vga_port::misc_write:
      misc_output_ = value;
      break;
    case vga_port::sequencer_index:
      sequencer_select_ = value & 0x07;
      break;
    case vga_port::sequencer_data:
      if (sequencer_select_ < sequencer_.size()) sequencer_[sequencer_select_] = value;
      break;
    case vga_port::pel_mask:
      pel_mask_ = value;
      break;
    case vga_port::dac_read_index:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_reading_ = true;
      break;
    case vga_port::dac_write_index:
      dac_write_index_ = value;
      dac_write_component_ = 0;
      dac_reading_ = false;
      break;
    case vga_port::dac_data:
      write_dac_data(value);
      break;
    case vga_port::graphics_index:
      graphics_select_ = value & 0x0F;
      break;
    case vga_port::graphics_data:
      if (graphics_select_ < graphics_.size()) graphics_[graphics_select_] = value;
      break;
    case vga_port::crtc_index:
      if (colour_addressing()) crtc_select_ = value & 0x1F;
      break;
    case vga_port::crtc_data:
      if (colour_addressing()) write_crtc(value);
      break;
    default:
      break;  // 3DAh Feature Control and the rest: nothing to keep
  }
}

void Vga::write_crtc(uint8_t value) {
  if (crtc_select_ >= crtc_.size()) return;
  // Vertical Retrace End bit 7: registers 00h-07h are write-protected, but
  // for the Overflow's bit 4 (line compare bit 8).
  bool protect = (crtc_[crtc_index::vertical_retrace_end] & 0x80) != 0;
  if (protect && crtc_select_ <= crtc_index::overflow) {
    if (crtc_select_ == crtc_index::overflow) {
      crtc_[crtc_index::overflow] =
          static_cast<uint8_t>((crtc_[crtc_index::overflow] & ~0x10) | (value & 0x10));
    }
    return;
  }
  crtc_[crtc_select_] = value;
}

void Vga::write_dac_data(uint8_t value) {
  // Three writes per entry, red, green, blue; the entry changes on the third
  // and the index moves on by itself.
  dac_write_latch_[dac_write_component_] = value & 0x3F;
  if (++dac_write_component_ < 3) return;
  dac_write_component_ = 0;
  dac_[dac_write_index_] = {dac_write_latch_[0], dac_write_latch_[1], dac_write_latch_[2]};
  ++dac_write_index_;
}

uint8_t Vga::read_dac_data() {
  const DacEntry& e = dac_[dac_read_index_];
  uint8_t value = dac_read_component_ == 0 ? e.red : dac_read_component_ == 1 ? e.green : e.blue;
  if (++dac_read_component_ == 3) {
    dac_read_component_ = 0;
    ++dac_read_index_;
  }
  return value;
}

uint8_t Vga::read_input_status_1() {
  attribute_data_next_ = false;  // the next 3C0h write is an index
  // Where the beam is, from the time into the current frame.
  uint32_t line_dots = horizontal_total_dots();
  double dots = static_cast<double>(frame_phase_ps_) * dot_clock_hz() /
                static_cast<double>(picoseconds_per_second);
  auto line = static_cast<uint32_t>(dots / line_dots);
  auto x = static_cast<uint32_t>(dots - static_cast<double>(line) * line_dots);
  uint32_t character_dots = (sequencer_[sequencer_index::clocking_mode] & 0x01) ? 8 : 9;
  uint32_t display_dots = (crtc_[crtc_index::horizontal_display_end] + 1u) * character_dots;
  uint8_t overflow = crtc_[crtc_index::overflow];
  // Vertical Retrace Start: bits 8 and 9 in Overflow bits 2 and 7. The
  // retrace ends when the line's low 4 bits match Vertical Retrace End's.
  uint32_t retrace_start =
      crtc_[crtc_index::vertical_retrace_start] | (overflow & 0x04) << 6 | (overflow & 0x80) << 2;
  uint32_t retrace_lines = (crtc_[crtc_index::vertical_retrace_end] - retrace_start) & 0x0F;
  if (retrace_lines == 0) retrace_lines = 16;
  bool blank = line >= vertical_display_lines() || x >= display_dots;
  bool retrace = line >= retrace_start && line < retrace_start + retrace_lines;
  return static_cast<uint8_t>(
      (blank ? 0x01 : 0) | (retrace ? 0x08 : 0));  // bit 0 not displaying, bit 3 vertical retrace
}

// The window.

bool Vga::window_decoded() const {
  // Misc Output bit 1: video memory enabled. Graphics Miscellaneous bits 2-3:
  // the memory map, 0 A0000h-BFFFFh, 1 A0000h-AFFFFh, 2 B0000h, 3 B8000h.
  return (misc_output_ & 0x02) != 0 &&
         ((graphics_[graphics_index::miscellaneous] >> 2) & 0x03) <= 1;
}

bool Vga::plain_writes() const {
  // Write mode 0 with no set/reset, rotation, logical operation or bit mask:
  // the CPU's byte goes to the planes unchanged.
  return (graphics_[graphics_index::graphics_mode] & 0x03) == 0 &&
         (graphics_[graphics_index::enable_set_reset] & 0x0F) == 0 &&
         (graphics_[graphics_index::data_rotate] & 0x1F) == 0 &&
         graphics_[graphics_index::bit_mask] == 0xFF;
}

uint8_t Vga::write_pipeline(int plane, uint8_t value) const {
  uint8_t mode = graphics_[graphics_index::graphics_mode] & 0x03;  // bits 0-1: write mode
  uint8_t rotate = graphics_[graphics_index::data_rotate] & 0x07;  // bits 0-2: rotate count
  uint8_t function =
      (graphics_[graphics_index::data_rotate] >> 3) & 0x03;  // bits 3-4: 0 none, 1 AND, 2 OR, 3 XOR
  bool set_reset = (graphics_[graphics_index::set_reset] >> plane) & 1;
  bool enable = (graphics_[graphics_index::enable_set_reset] >> plane) & 1;
  uint8_t bit_mask = graphics_[graphics_index::bit_mask];
  uint8_t latch = latch_[plane];
  uint8_t data = 0;
  switch (mode) {
    case 0:
      data = enable ? spread(set_reset) : rotate_right(value, rotate);
      break;
    case 1:
      return latch;
    case 2:
      data = spread((value >> plane) & 1);
      break;
    default:
      bit_mask &= rotate_right(value, rotate);
      data = spread(set_reset);
      break;
  }
  switch (function) {
    case 1:
      data &= latch;
      break;
    case 2:
      data |= latch;
      break;
    case 3:
      data ^= latch;
      break;
    default:
      break;
  }
  return static_cast<uint8_t>((data & bit_mask) | (latch & ~bit_mask));
}

void Vga::store(uint32_t offset, uint8_t value) {
  uint8_t memory_mode = sequencer_[sequencer_index::memory_mode];
  uint8_t planes = sequencer_[sequencer_index::map_mask] & 0x0F;
  uint32_t address = offset & (plane_bytes - 1);
  if (memory_mode & 0x08) {  // bit 3: chain-4, the low two address bits pick the plane
    planes &= static_cast<uint8_t>(1u << (address & 3));
    address &= ~3u;
  } else if ((memory_mode & 0x04) == 0) {  // bit 2 clear: odd/even, bit 0 picks planes 0/2 or 1/3
    planes &= (address & 1) ? 0x0A : 0x05;
    address &= ~1u;
  }
  bool plain = plain_writes();
  for (int p = 0; p < 4; ++p) {
    if (planes & (1 << p)) planes_[p][address] = plain ? value : write_pipeline(p, value);
  }
}

uint8_t Vga::read(uint32_t offset) {
  if (!window_decoded()) return 0xFF;
  uint8_t memory_mode = sequencer_[sequencer_index::memory_mode];
  uint8_t graphics_mode = graphics_[graphics_index::graphics_mode];
  uint32_t address = offset & (plane_bytes - 1);
  int plane = graphics_[graphics_index::read_map_select] & 0x03;
  if (memory_mode & 0x08) {  // chain-4
    plane = static_cast<int>(address & 3);
    address &= ~3u;
  } else if (graphics_mode & 0x10) {  // bit 4: odd/even reads
    plane = (plane & 2) | static_cast<int>(address & 1);
    address &= ~1u;
  }
  for (int p = 0; p < 4; ++p) latch_[p] = planes_[p][address];
  if ((graphics_mode & 0x08) == 0) return latch_[plane];  // bit 3 clear: read mode 0
  // Read mode 1: a bit is set where every plane that counts matches the
  // Color Compare.
  uint8_t compare = graphics_[graphics_index::color_compare];
  uint8_t care = graphics_[graphics_index::color_dont_care];
  uint8_t result = 0xFF;
  for (int p = 0; p < 4; ++p) {
    if ((care >> p) & 1) result &= static_cast<uint8_t>(~(latch_[p] ^ spread((compare >> p) & 1)));
  }
  return result;
}

void Vga::write(uint32_t offset, uint8_t value) {
  if (!window_decoded()) return;
  ++window_bytes_written_;
  store(offset, value);
}

void Vga::write_block(uint32_t offset, std::span<const uint8_t> in) {
  if (!window_decoded()) return;
  uint8_t memory_mode = sequencer_[sequencer_index::memory_mode];
  bool separate = (memory_mode & 0x0C) == 0x04;  // chain-4 off, odd/even off
  if (!separate || !plain_writes()) {
    for (size_t i = 0; i < in.size(); ++i) write(offset + static_cast<uint32_t>(i), in[i]);
    return;
  }
  // The planes' own addressing: the block goes as it is into every plane
  // of the Map Mask. Beyond the window's end nothing is decoded.
  uint32_t start = offset & (plane_bytes - 1);
  size_t count = std::min<size_t>(in.size(), plane_bytes - start);
  window_bytes_written_ += count;
  uint8_t planes = sequencer_[sequencer_index::map_mask] & 0x0F;
  for (int p = 0; p < 4; ++p) {
    if (planes & (1 << p)) std::memcpy(&planes_[p][start], in.data(), count);
  }
}

// Scan-out.

uint32_t Vga::vertical_display_lines() const {
  uint8_t overflow = crtc_[crtc_index::overflow];  // bit 1: display end bit 8, bit 6: bit 9
  return (crtc_[crtc_index::vertical_display_end] | (overflow & 0x02) << 7 |
          (overflow & 0x40) << 3) +
         1u;
}

Picture Vga::picture() const {
  Picture out;
  picture(out);
  return out;
}

void Vga::picture(Picture& out) const {
  // Only the 256-colour shift mode (Graphics Mode bit 6) is drawn.
  bool drawn = graphics_mode() && (graphics_[graphics_index::graphics_mode] & 0x40) != 0;
  if (!drawn) {
    out.width = out.height = 0;
    out.rgb.clear();
    return;
  }
  // Each character clock shows one byte of each plane: four pixels.
  uint32_t characters =
      std::min<uint32_t>(crtc_[crtc_index::horizontal_display_end] + 1u, max_picture_width / 4);
  out.width = characters * 4;
  out.height = std::min(vertical_display_lines(), max_picture_height);
  size_t line_bytes = out.width * 3u;
  out.rgb.assign(line_bytes * out.height, 0);
  if (sequencer_[sequencer_index::clocking_mode] & 0x20) return;  // bit 5: screen off

  std::array<std::array<uint8_t, 3>, 256> colours;
  for (int i = 0; i < 256; ++i) {
    const DacEntry& e = dac_[i & pel_mask_];
    colours[i] = {expand6(e.red), expand6(e.green), expand6(e.blue)};
  }
  // Maximum Scan Line bits 0-4: scan lines per row, less one; bit 7: each
  // doubled again.
  uint8_t max_scan = crtc_[crtc_index::maximum_scan_line];
  uint32_t scan_lines_per_row = ((max_scan & 0x1Fu) + 1u) << (max_scan >> 7);
  uint32_t row_step = crtc_[crtc_index::offset] * 2u;  // character clocks per row
  uint32_t start = static_cast<uint32_t>(crtc_[crtc_index::start_address_high]) << 8 |
                   crtc_[crtc_index::start_address_low];
  // Underline Location bit 6: doubleword addressing; CRTC Mode Control
  // bit 6: byte (set) or word addressing, bit 5: the word mode's wrap bit.
  bool doubleword = (crtc_[crtc_index::underline_location] & 0x40) != 0;
  bool byte_mode = (crtc_[crtc_index::mode_control] & 0x40) != 0;
  unsigned wrap_bit = (crtc_[crtc_index::mode_control] & 0x20) ? 15 : 13;
  auto address = [&](uint32_t counter) -> uint32_t {
    counter &= 0xFFFF;
    if (doubleword) return ((counter << 2) | (counter >> 14)) & (plane_bytes - 1);
    if (!byte_mode) return ((counter << 1) | ((counter >> wrap_bit) & 1)) & (plane_bytes - 1);
    return counter;
  };

  uint32_t previous_row = UINT32_MAX;
  for (uint32_t y = 0; y < out.height; ++y) {
    uint8_t* line = &out.rgb[y * line_bytes];
    uint32_t row = y / scan_lines_per_row;
    if (row == previous_row) {
      std::memcpy(line, line - line_bytes, line_bytes);
      continue;
    }
    previous_row = row;
    uint32_t counter = start + row * row_step;
    for (uint32_t c = 0; c < characters; ++c) {
      uint32_t a = address(counter + c);
      for (int p = 0; p < 4; ++p) {
        const std::array<uint8_t, 3>& rgb = colours[planes_[p][a]];
        *line++ = rgb[0];
        *line++ = rgb[1];
        *line++ = rgb[2];
      }
    }
  }
}

// Timing.

uint32_t Vga::dot_clock_hz() const {
  // Misc Output bits 2-3: 0 the 25 MHz clock, 1 the 28 MHz clock; nothing is
  // fitted for the others, taken here as the 25 MHz one.
  uint32_t clock = ((misc_output_ >> 2) & 0x03) == 1 ? dot_clock_28_hz : dot_clock_25_hz;
  // Clocking Mode bit 3: the dot clock halved.
  return (sequencer_[sequencer_index::clocking_mode] & 0x08) ? clock / 2 : clock;
}

uint32_t Vga::horizontal_total_dots() const {
  // Clocking Mode bit 0: 8-dot characters (set) or 9-dot (text modes).
  uint32_t character_dots = (sequencer_[sequencer_index::clocking_mode] & 0x01) ? 8 : 9;
  return (crtc_[crtc_index::horizontal_total] + 5u) * character_dots;
}

uint32_t Vga::vertical_total_lines() const {
  uint8_t overflow = crtc_[crtc_index::overflow];  // bit 0: total bit 8, bit 5: bit 9
  return (crtc_[crtc_index::vertical_total] | (overflow & 0x01) << 8 | (overflow & 0x20) << 4) + 2u;
}

double Vga::refresh_hz() const {
  return static_cast<double>(dot_clock_hz()) /
         (static_cast<double>(horizontal_total_dots()) * vertical_total_lines());
}

uint64_t Vga::frame_period_ps() const {
  // Worked out again only when one of the registers it comes from changed
  // (those of changes_timing).
  uint64_t key = misc_output_ | sequencer_[sequencer_index::clocking_mode] << 8 |
                 crtc_[crtc_index::horizontal_total] << 16 |
                 static_cast<uint64_t>(crtc_[crtc_index::vertical_total]) << 24 |
                 static_cast<uint64_t>(crtc_[crtc_index::overflow]) << 32;
  if (key != period_key_) {
    // At most 2340 x 1025 dots at 12.5 MHz: well inside 64 bits.
    uint64_t dots = static_cast<uint64_t>(horizontal_total_dots()) * vertical_total_lines();
    period_ps_ = dots * picoseconds_per_second / dot_clock_hz();
    period_key_ = key;
  }
  return period_ps_;
}

uint64_t Vga::next_refresh_ns() const {
  uint64_t period = frame_period_ps();
  uint64_t left_ps = period - std::min(frame_phase_ps_, period - 1);
  return now_ns_ + (left_ps + 999) / 1000;
}

void Vga::advance_to(uint64_t t_ns) {
  if (t_ns <= now_ns_) return;
  uint64_t elapsed_ns = t_ns - now_ns_;
  now_ns_ = t_ns;
  constexpr uint64_t step_ns = 1'000'000'000'000'000;  // 10^15 ns: 10^18 ps, no overflow
  uint64_t period = frame_period_ps();
  while (elapsed_ns > 0) {
    uint64_t ns = std::min(elapsed_ns, step_ns);
    elapsed_ns -= ns;
    frame_phase_ps_ += ns * 1000;
    if (frame_phase_ps_ >= period) {
      refreshes_ += frame_phase_ps_ / period;
      frame_phase_ps_ %= period;
    }
  }
}

}  // namespace machine
