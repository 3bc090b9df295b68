// The frame converters. Each walks the frame row by row; within a row it
// selects one plane after the other through the Map Mask and writes that
// plane's bytes of the row's screen line(s) into the window. Screen pixel
// (X, Y) is byte Y x 80 + X div 4 of plane X mod 4.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "host/host.h"
#include "video/video.h"

namespace host {

namespace {

constexpr uint16_t sequencer_index_port = 0x3C4;
constexpr uint16_t sequencer_data_port = 0x3C5;
constexpr uint8_t map_mask_index = 0x02;
constexpr uint32_t plane_line_bytes = 80;  // one screen line's bytes in one plane

// One frame row as 32-bit words: blue in bits 0-7, green 8-15, red 16-23,
// bits 24-31 unused.
using Row = std::array<uint32_t, frame_pixels_per_row>;
template <uint32_t LinesPerRow>
using PlaneLines = std::array<std::array<uint8_t, plane_line_bytes * LinesPerRow>, 4>;

using Indexes = std::array<uint8_t, frame_pixels_per_row>;  // one palette index per pixel

// Line `line` of each plane: byte k of plane p is the index of pixel 4k + p,
// taken from `even` for planes 0 and 2 and from `odd` for planes 1 and 3.
template <typename Planes>
void deal_out(const Indexes& even, const Indexes& odd, Planes& planes, uint32_t line) {
  uint32_t at = line * plane_line_bytes;
  for (uint32_t k = 0; k < plane_line_bytes; ++k) {
    uint32_t e = 0;  // indexes of pixels 4k to 4k + 3, pixel 4k in bits 0-7
    uint32_t o = 0;
    std::memcpy(&e, &even[4 * k], 4);
    std::memcpy(&o, &odd[4 * k], 4);
    planes[0][at + k] = static_cast<uint8_t>(e);
    planes[1][at + k] = static_cast<uint8_t>(o >> 8);
    planes[2][at + k] = static_cast<uint8_t>(e >> 16);
    planes[3][at + k] = static_cast<uint8_t>(o >> 24);
  }
}

}  // namespace

uint32_t Video::readable_frame_bytes() const {
  // The reported size may wrap modulo 2^32 where the buffer was allocated:
  // what was allocated bounds the reads, and so does the reported size.
  uint64_t pixels = static_cast<uint64_t>(host_.frame_width) * host_.frame_height;  // < 2^64
  uint64_t reported = std::min<uint64_t>(pixels, frame_bytes / 4) * 4;
  uint64_t readable = std::min<uint64_t>(reported, host_.frame_buffer_bytes);
  return static_cast<uint32_t>(readable & ~uint64_t{3});
}

template <uint32_t LinesPerRow, typename ConvertRow>
void Video::walk(uint32_t frame, ConvertRow convert_row) {
  platform::Platform& p = host_.platform;
  uint32_t readable = readable_frame_bytes();
  uint32_t at = window();
  Row pixels;
  PlaneLines<LinesPerRow> planes;
  auto* row_bytes = reinterpret_cast<uint8_t*>(pixels.data());
  p.out8(sequencer_index_port, map_mask_index);
  for (uint32_t y = 0; y < frame_rows; ++y) {
    // The row as far as the frame holds it; the rest reads as black.
    uint32_t row_start = y * frame_row_bytes;
    uint32_t present = readable > row_start ? std::min(readable - row_start, frame_row_bytes) : 0;
    p.read_block(frame + row_start, std::span(row_bytes, present));
    std::memset(row_bytes + present, 0, frame_row_bytes - present);
    convert_row(pixels, planes);
    for (uint32_t plane = 0; plane < 4; ++plane) {
      p.out8(sequencer_data_port, static_cast<uint8_t>(1u << plane));
      p.write_block(at + y * LinesPerRow * plane_line_bytes, planes[plane]);
    }
  }
}

// Each converter first turns the row into palette indexes, pixel by pixel
// (a loop the compiler vectorises), then deals them out to the planes.

// 64 grays: (r + g + b) div 8, 0 to 95; the palette shows 64 and up as white.
void Video::convert_gray(uint32_t frame) {
  walk<1>(frame, [](const Row& pixels, PlaneLines<1>& planes) {
    Indexes gray;
    for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
      uint32_t v = pixels[x];
      gray[x] = static_cast<uint8_t>(((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF)) >> 3);
    }
    deal_out(gray, gray, planes, 0);
  });
}

// 3-3-2: red's top 3 bits in bits 7-5, green's top 3 in 4-2, blue's top 2 in 1-0.
void Video::convert_332(uint32_t frame) {
  walk<1>(frame, [](const Row& pixels, PlaneLines<1>& planes) {
    Indexes colour;
    for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
      uint32_t v = pixels[x];
      colour[x] = static_cast<uint8_t>(((v >> 16) & 0xE0) | ((v >> 11) & 0x1C) | ((v >> 6) & 0x03));
    }
    deal_out(colour, colour, planes, 0);
  });
}

// 4-4-3 on two screen lines per row: a red index (red's top 4 bits in bits
// 3-0, bit 7 clear) and a green index (green's top 4, bit 7 set), both with
// blue's top 3 bits in 6-4, in a checkerboard: red above green in even
// columns (planes 0 and 2), green above red in odd ones.
void Video::convert_443(uint32_t frame) {
  walk<2>(frame, [](const Row& pixels, PlaneLines<2>& planes) {
    Indexes red;
    Indexes green;
    for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
      uint32_t v = pixels[x];
      uint32_t blue = (v >> 1) & 0x70;
      red[x] = static_cast<uint8_t>(blue | ((v >> 20) & 0x0F));
      green[x] = static_cast<uint8_t>(0x80 | blue | ((v >> 12) & 0x0F));
    }
    deal_out(red, green, planes, 0);
    deal_out(green, red, planes, 1);
  });
}

}  // namespace host
