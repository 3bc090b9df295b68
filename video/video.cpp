#include "video/video.h"

#include <array>
#include <string>
#include <string_view>

#include "host/host.h"

namespace host {

namespace {

constexpr uint8_t video_bios_vector = 0x10;
constexpr uint32_t window_linear = 0xA0000;
constexpr uint32_t window_bytes = 0x10000;

// VGA ports.
constexpr uint16_t misc_output_port = 0x3C2;
constexpr uint16_t sequencer_index_port = 0x3C4;
constexpr uint16_t dac_write_index_port = 0x3C8;
constexpr uint16_t dac_data_port = 0x3C9;
constexpr uint16_t graphics_index_port = 0x3CE;
constexpr uint16_t crtc_index_port = 0x3D4;
constexpr uint16_t crtc_data_port = 0x3D5;  // each data port is its index port + 1

constexpr uint8_t crtc_vertical_retrace_end = 0x11;
constexpr uint8_t crtc_maximum_scan_line = 0x09;
constexpr uint8_t two_scan_lines_per_line = 0x41;  // devices 1 and 2: 240 lines shown twice
constexpr uint8_t one_scan_line_per_line = 0x40;   // device 3: 480 lines

constexpr std::string_view prompt =
    "SELECT VIDEO DEVICE:\n"
    " 0 : No Video\n"
    " 1 : 320x240 standard VGA, 64 grayscales\n"
    " 2 : 320x240 standard VGA, 3-3-2 solid color\n"
    " 3 : 320x480 standard VGA, 4-4-3 dithered color\n"
    " > ";

// One write of the register program: an indexed register (index port, then
// value to the data port) or the Miscellaneous Output (no index).
struct RegisterWrite {
  uint16_t index_port;  // 0: none
  uint8_t index;
  uint8_t value;
};

constexpr RegisterWrite misc(uint8_t value) {
  return {0, 0, value};
}
constexpr RegisterWrite crtc(uint8_t index, uint8_t value) {
  return {crtc_index_port, index, value};
}
constexpr RegisterWrite sequencer(uint8_t index, uint8_t value) {
  return {sequencer_index_port, index, value};
}
constexpr RegisterWrite graphics(uint8_t index, uint8_t value) {
  return {graphics_index_port, index, value};
}

// The tweaked modes, after the write protection of CRTC 00h-07h is lifted.
// The Maximum Scan Line's value stands here as 0 and is the device's.
constexpr std::array<RegisterWrite, 24> register_program = {{
    misc(0xE3),        // CRTC at 3Dxh, memory on, 25 MHz clock, 480-line sync polarities
    crtc(0x00, 0x5F),  // Horizontal Total
    crtc(0x01, 0x4F),  // Horizontal Display End: 320 pixels
    crtc(0x02, 0x50),  // Start Horizontal Blanking
    crtc(0x03, 0x82),  // End Horizontal Blanking
    crtc(0x04, 0x54),  // Start Horizontal Retrace
    crtc(0x05, 0x80),  // End Horizontal Retrace
    crtc(0x06, 0x0D),  // Vertical Total
    crtc(0x07, 0x3E),  // Overflow
    crtc(0x08, 0x00),  // Preset Row Scan
    crtc(crtc_maximum_scan_line, 0x00),
    crtc(0x10, 0xEA),       // Vertical Retrace Start
    crtc(0x11, 0xAC),       // Vertical Retrace End, write protection back on
    crtc(0x12, 0xDF),       // Vertical Display End: 480 scan lines
    crtc(0x13, 0x28),       // Offset: 80 bytes per line
    crtc(0x14, 0x00),       // Underline Location: doubleword addressing off
    crtc(0x15, 0xE7),       // Start Vertical Blanking
    crtc(0x16, 0x06),       // End Vertical Blanking
    crtc(0x17, 0xE3),       // CRTC Mode Control: byte addressing
    sequencer(0x01, 0x01),  // Clocking Mode: 8-dot characters, screen on
    sequencer(0x04, 0x06),  // Memory Mode: chain-4 off
    graphics(0x05, 0x40),   // Graphics Mode: 256-colour shift, write and read mode 0
    graphics(0x06, 0x05),   // Miscellaneous: graphics, window A0000h-AFFFFh
    sequencer(0x02, 0x0F),  // Map Mask: all four planes
}};

struct Colour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// Device 1: 64 grays, then white.
constexpr Colour gray_colour(uint32_t i) {
  uint8_t level = static_cast<uint8_t>(i < 64 ? i : 63);
  return {level, level, level};
}

// Device 2: red in bits 7-5, green in bits 4-2 (steps of 9), blue in bits
// 1-0 (steps of 21).
constexpr Colour colour_332(uint32_t i) {
  return {static_cast<uint8_t>((i / 32) * 9), static_cast<uint8_t>(((i / 4) % 8) * 9),
          static_cast<uint8_t>((i % 4) * 21)};
}

// Device 3: a red half (entries 0-127) and a green half (128-255), each with
// 16 levels of its colour in bits 3-0 and 8 of blue in bits 6-4.
constexpr uint8_t level_443(uint32_t k) {
  return static_cast<uint8_t>((k * 0x43333) >> 16);
}
constexpr Colour colour_443(uint32_t i) {
  uint8_t blue = static_cast<uint8_t>(((i % 128) / 16) * 9);
  if (i < 128) return {level_443(i % 16), 0, blue};
  return {0, level_443(i % 16), blue};
}

}  // namespace

uint32_t Video::window() const {
  return window_linear - host_.platform.program_base();
}

void Video::video_select() {
  host_.console.print_string(prompt);
  uint8_t answer = host_.console.read_answer();
  uint8_t device = static_cast<uint8_t>(answer - '0');  // below '0' wraps high
  if (device > 3) host_.error_exit("ERROR: Bad answer, stupid!");
  video_mode = device;
  if (device == 0) return;

  platform::RealModeRegisters registers;
  registers.eax = 0x0013;  // AH 00h set mode, AL 13h
  host_.platform.real_mode_interrupt(video_bios_vector, registers);
  write_register_program(device == 3 ? one_scan_line_per_line : two_scan_lines_per_line);
  clear_video_memory();
  load_palette(device);
  display_frame = device == 1   ? &Video::convert_gray
                  : device == 2 ? &Video::convert_332
                                : &Video::convert_443;
}

void Video::write_register_program(uint8_t maximum_scan_line) {
  platform::Platform& p = host_.platform;
  // Vertical Retrace End bit 7 off: CRTC 00h-07h become writable.
  p.out8(crtc_index_port, crtc_vertical_retrace_end);
  p.out8(crtc_data_port, static_cast<uint8_t>(p.in8(crtc_data_port) & 0x7F));
  for (const RegisterWrite& w : register_program) {
    if (w.index_port == 0) {
      p.out8(misc_output_port, w.value);
      continue;
    }
    bool is_scan_line = w.index_port == crtc_index_port && w.index == crtc_maximum_scan_line;
    p.out8(w.index_port, w.index);
    p.out8(static_cast<uint16_t>(w.index_port + 1), is_scan_line ? maximum_scan_line : w.value);
  }
}

void Video::clear_video_memory() {
  // 32-bit zeros over the whole window; the Map Mask (0Fh) puts them into
  // all four planes.
  uint32_t at = window();
  for (uint32_t offset = 0; offset < window_bytes; offset += 4)
    host_.platform.write32(at + offset, 0);
}

void Video::load_palette(uint8_t device) {
  platform::Platform& p = host_.platform;
  p.out8(dac_write_index_port, 0);
  for (uint32_t i = 0; i < 256; ++i) {
    Colour c = device == 1 ? gray_colour(i) : device == 2 ? colour_332(i) : colour_443(i);
    p.out8(dac_data_port, c.red);
    p.out8(dac_data_port, c.green);
    p.out8(dac_data_port, c.blue);
  }
}

void Video::video_restore() {
  if (video_mode == 0) return;
  video_mode = 0;  // first, so a shutdown started over leaves the mode alone
  platform::RealModeRegisters registers;
  registers.eax = 0x0003;  // AH 00h set mode, AL 03h
  host_.platform.real_mode_interrupt(video_bios_vector, registers);
}

void Video::check_frame_size() {
  uint32_t width = host_.frame_width;
  uint32_t height = host_.frame_height;
  if (width == frame_pixels_per_row && height == frame_rows) return;
  std::string line = "the 3D module's frames are " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels, but the screen shows " +
                     std::to_string(frame_pixels_per_row) + " x " + std::to_string(frame_rows) +
                     ": ";
  if (width != frame_pixels_per_row) {
    line += "its rows are read as rows of " + std::to_string(frame_pixels_per_row) +
            " pixels, so the picture looks scrambled";
  } else if (height > frame_rows) {
    line += "only the top " + std::to_string(frame_rows) + " rows are shown";
  } else {
    line += "the rows below row " + std::to_string(height) + " are shown black";
  }
  host_.platform.warn(line);
}

void Video::show_frame(uint32_t frame) {
  (this->*display_frame)(frame);
}

}  // namespace host
