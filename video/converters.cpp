// The frame converters. Each walks the frame row by row; within a row it
// selects one plane after the other through the Map Mask and writes that
// plane's bytes of the row's screen line(s) into the window. Screen pixel
// (X, Y) is byte Y x 80 + X div 4 of plane X mod 4.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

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

// Each converter turns a row into palette indexes and deals them out to the
// planes: byte k of plane p comes from pixel 4k + p. With vector registers
// the row goes a block of pixels at a time: loads, a 4 x 4 transpose of
// 32-bit lanes that gathers the pixels of each plane, the index worked out
// in each lane, and packs that leave the plane bytes in order. Without
// them, pixel by pixel.
namespace {

#if defined(__SSE2__) && defined(__GNUC__)

// Four lanes of 32 bits: pixels, or indexes in their low bytes.
using Lanes4 = uint32_t __attribute__((vector_size(16)));

// Gathers the lanes of each plane: out[p] holds lane p of a, b, c and d.
void transpose(__m128i a, __m128i b, __m128i c, __m128i d, Lanes4* out) {
  __m128i low_ab = _mm_unpacklo_epi32(a, b);  // lanes 0 and 1 of a and b
  __m128i high_ab = _mm_unpackhi_epi32(a, b);  // lanes 2 and 3
  __m128i low_cd = _mm_unpacklo_epi32(c, d);
  __m128i high_cd = _mm_unpackhi_epi32(c, d);
  out[0] = Lanes4(_mm_unpacklo_epi64(low_ab, low_cd));
  out[1] = Lanes4(_mm_unpackhi_epi64(low_ab, low_cd));
  out[2] = Lanes4(_mm_unpacklo_epi64(high_ab, high_cd));
  out[3] = Lanes4(_mm_unpackhi_epi64(high_ab, high_cd));
}

// 64 pixels from `pixels`: 16 bytes of each plane's line(s), at `at` in them.
// `index(plane, lanes, out)` fills out[0 .. LinesPerRow - 1] with the
// indexes of the pixels in `lanes` for each screen line of the row.
template <uint32_t LinesPerRow, typename Index>
void block_64(const uint32_t* pixels, PlaneLines<LinesPerRow>& planes, uint32_t at, Index index) {
  Lanes4 lanes[4][LinesPerRow][4];  // plane, line, group of four plane bytes
  for (uint32_t group = 0; group < 4; ++group) {
    __m128i v[4];
    std::memcpy(v, pixels + 16 * group, sizeof v);
    Lanes4 plane[4];
    transpose(v[0], v[1], v[2], v[3], plane);
    for (uint32_t p = 0; p < 4; ++p) {
      Lanes4 out[LinesPerRow];
      index(p, plane[p], out);
      for (uint32_t line = 0; line < LinesPerRow; ++line) lanes[p][line][group] = out[line];
    }
  }
  for (uint32_t p = 0; p < 4; ++p) {
    for (uint32_t line = 0; line < LinesPerRow; ++line) {
      const Lanes4* l = lanes[p][line];
      __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(__m128i(l[0]), __m128i(l[1])),
                                       _mm_packs_epi32(__m128i(l[2]), __m128i(l[3])));
      std::memcpy(&planes[p][line * plane_line_bytes + at], &bytes, sizeof bytes);
    }
  }
}

template <uint32_t LinesPerRow, typename Index>
void row_to_planes(const Row& pixels, PlaneLines<LinesPerRow>& planes, Index index) {
  for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {
    block_64<LinesPerRow>(&pixels[x], planes, x / 4, index);
  }
}

// The index rules, on four lanes at once.
void gray_row(const Row& pixels, PlaneLines<1>& planes) {
  row_to_planes<1>(pixels, planes, [](uint32_t, auto v, auto* out) {
    out[0] = ((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF)) >> 3;
  });
}

void colour_332_row(const Row& pixels, PlaneLines<1>& planes) {
  row_to_planes<1>(pixels, planes, [](uint32_t, auto v, auto* out) {
    out[0] = ((v >> 16) & 0xE0) | ((v >> 11) & 0x1C) | ((v >> 6) & 0x03);
  });
}

void colour_443_row(const Row& pixels, PlaneLines<2>& planes) {
  row_to_planes<2>(pixels, planes, [](uint32_t p, auto v, auto* out) {
    auto blue = (v >> 1) & 0x70;
    auto red = blue | ((v >> 20) & 0x0F);
    auto green = blue | ((v >> 12) & 0x0F) | 0x80;
    bool even = p % 2 == 0;
    out[0] = even ? red : green;
    out[1] = even ? green : red;
  });
}

#else

using Indexes = std::array<uint8_t, frame_pixels_per_row>;  // one palette index per pixel

// Line `line` of each plane: byte k of plane p is the index of pixel 4k + p,
// taken from `even` for planes 0 and 2 and from `odd` for planes 1 and 3.
template <typename Planes>
void deal_out(const Indexes& even, const Indexes& odd, Planes& planes, uint32_t line) {
  uint32_t at = line * plane_line_bytes;
  for (uint32_t k = 0; k < plane_line_bytes; ++k) {
    planes[0][at + k] = even[4 * k];
    planes[1][at + k] = odd[4 * k + 1];
    planes[2][at + k] = even[4 * k + 2];
    planes[3][at + k] = odd[4 * k + 3];
  }
}

void gray_row(const Row& pixels, PlaneLines<1>& planes) {
  Indexes gray;
  for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
    uint32_t v = pixels[x];
    gray[x] = static_cast<uint8_t>(((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF)) >> 3);
  }
  deal_out(gray, gray, planes, 0);
}

void colour_332_row(const Row& pixels, PlaneLines<1>& planes) {
  Indexes colour;
  for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
    uint32_t v = pixels[x];
    colour[x] = static_cast<uint8_t>(((v >> 16) & 0xE0) | ((v >> 11) & 0x1C) | ((v >> 6) & 0x03));
  }
  deal_out(colour, colour, planes, 0);
}

void colour_443_row(const Row& pixels, PlaneLines<2>& planes) {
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
}

#endif

}  // namespace

// 64 grays: (r + g + b) div 8, 0 to 95; the palette shows 64 and up as white.
void Video::convert_gray(uint32_t frame) {
  walk<1>(frame, gray_row);
}

// 3-3-2: red's top 3 bits in bits 7-5, green's top 3 in 4-2, blue's top 2 in 1-0.
void Video::convert_332(uint32_t frame) {
  walk<1>(frame, colour_332_row);
}

// 4-4-3 on two screen lines per row: a red index (red's top 4 bits in bits
// 3-0, bit 7 clear) and a green index (green's top 4, bit 7 set), both with
// blue's top 3 bits in 6-4, in a checkerboard: red above green in even
// columns (planes 0 and 2), green above red in odd ones.
void Video::convert_443(uint32_t frame) {
  walk<2>(frame, colour_443_row);
}

}  // namespace host
