// The video BIOS: INT 10h mode set and mode query, with the standard register
// tables of the two modes a demo host asks for.
#include <algorithm>

#include "machine/chips/vga.h"

namespace machine {

namespace {

struct ModeTable {
  uint8_t mode;
  uint8_t misc_output;
  std::array<uint8_t, 5> sequencer;   // 00h-04h
  std::array<uint8_t, 25> crtc;       // 00h-18h
  std::array<uint8_t, 9> graphics;    // 00h-08h
  std::array<uint8_t, 21> attribute;  // 00h-14h
  uint8_t columns;                    // reported by AH=0Fh
};

// 80 x 25 colour text: 720 x 400 dots, 9-dot characters at 28 MHz, text
// buffer at B8000h (odd/even), cursor on lines 13-14.
constexpr ModeTable text_mode = {
    0x03,
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
    80,
};

// 320 x 200 in 256 colours: chain-4, doubleword scan-out, each of the 200
// lines shown twice, window A0000h-AFFFFh.
constexpr ModeTable graphics_mode_13h = {
    0x13,
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
    40,
};

const ModeTable* find_mode(uint8_t mode) {
  if (mode == text_mode.mode) return &text_mode;
  if (mode == graphics_mode_13h.mode) return &graphics_mode_13h;
  return nullptr;
}

// The text modes' 64 colours: bits 0-2 add two thirds of blue, green, red;
// bits 3-5 one third.
DacEntry text_colour(int i) {
  auto level = [i](int high_bit, int low_bit) {
    return static_cast<uint8_t>(((i >> high_bit) & 1) * 0x2A + ((i >> low_bit) & 1) * 0x15);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

// The 256-colour default: 16 text colours, 16 grays, then nine rings of 24
// hues (three intensities, each at three saturations), then 8 black.
DacEntry default_colour(int i) {
  static constexpr std::array<uint8_t, 16> base_colours[3] = {
      {0x00, 0x00, 0x00, 0x00, 0x2A, 0x2A, 0x2A, 0x2A, 0x15, 0x15, 0x15, 0x15, 0x3F, 0x3F, 0x3F,
       0x3F},
      {0x00, 0x00, 0x2A, 0x2A, 0x00, 0x00, 0x15, 0x2A, 0x15, 0x15, 0x3F, 0x3F, 0x15, 0x15, 0x3F,
       0x3F},
      {0x00, 0x2A, 0x00, 0x2A, 0x00, 0x2A, 0x00, 0x2A, 0x15, 0x3F, 0x15, 0x3F, 0x15, 0x3F, 0x15,
       0x3F},
  };
  static constexpr std::array<uint8_t, 16> grays = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                                    0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  // The five levels of one ring, lowest to highest, by ring.
  static constexpr std::array<uint8_t, 5> levels[9] = {
      {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
      {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
      {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
      {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
  };
  if (i < 16) return {base_colours[0][i], base_colours[1][i], base_colours[2][i]};
  if (i < 32) return {grays[i - 16], grays[i - 16], grays[i - 16]};
  if (i >= 248) return {};
  int ring = (i - 32) / 24;
  int hue = (i - 32) % 24;
  // Around the ring: blue, magenta, red, yellow, green, cyan, back to blue;
  // each component's level (0 lowest, 4 highest) at each hue.
  auto level_at = [](int h) {  // the rising edge of one component, from h = 0
    h = (h % 24 + 24) % 24;
    if (h <= 4) return h;
    if (h <= 12) return 4;
    if (h <= 16) return 16 - h;
    return 0;
  };
  // Red rises over hues 0-4, is full to 12, falls over 12-16; green the same
  // 8 hues later; blue full at 0, falls over 4-8, rises over 16-20.
  int red = level_at(hue);
  int green = level_at(hue - 8);
  int blue = level_at(hue + 8);
  const std::array<uint8_t, 5>& l = levels[ring];
  return {l[red], l[green], l[blue]};
}

}  // namespace

void Vga::interrupt_10h(platform::RealModeRegisters& r) {
  switch (r.ah()) {
    case 0x00:  // set mode AL; bit 7 keeps video memory
      set_mode(r.al() & 0x7F, (r.al() & 0x80) == 0);
      break;
    case 0x0F: {  // AL mode, AH columns, BH page
      const ModeTable* table = find_mode(mode_);
      uint8_t columns = table != nullptr ? table->columns : 80;
      r.eax = (r.eax & 0xFFFF0000u) | static_cast<uint32_t>(columns) << 8 | mode_;
      r.ebx &= 0xFFFF00FFu;
      break;
    }
    default:
      break;
  }
}

void Vga::set_mode(uint8_t mode, bool clear_memory) {
  record(VgaEvent::Kind::mode_set, 0, mode);
  const ModeTable* table = find_mode(mode);
  if (table == nullptr) return;  // a mode this BIOS lacks: nothing changes
  mode_ = mode;
  misc_output_ = table->misc_output;
  sequencer_ = table->sequencer;
  crtc_ = table->crtc;
  graphics_ = table->graphics;
  attribute_ = table->attribute;
  attribute_data_next_ = false;
  attribute_select_ = 0x20;  // palette address source: the screen on
  pel_mask_ = 0xFF;
  if (mode == graphics_mode_13h.mode) {
    for (int i = 0; i < 256; ++i) dac_[i] = default_colour(i);
    if (clear_memory) {
      for (auto& p : planes_) std::fill(p.begin(), p.end(), uint8_t{0});
    }
  } else {
    for (int i = 0; i < 64; ++i) dac_[i] = text_colour(i);
  }
  dac_write_index_ = 0;
  dac_read_index_ = 0;
  dac_write_component_ = 0;
  dac_read_component_ = 0;
  dac_reading_ = false;
}

}  // namespace machine
