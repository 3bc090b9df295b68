// The frame converters. Each walks the frame row by row; within a row it
// selects one plane after the other through the Map Mask and writes that
// plane's bytes of the row's screen line(s) into the window. Screen pixel
// (X, Y) is byte Y x 80 + X div 4 of plane X mod 4.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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
// planes: byte k of plane p comes from pixel 4k + p. Pixel by pixel on any
// processor; with SSSE3's byte shuffles and byte multiplies, 64 pixels at a
// time, picked at run time.
namespace {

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

void gray_row_plain(const Row& pixels, PlaneLines<1>& planes) {
  Indexes gray;
  for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
    uint32_t v = pixels[x];
    gray[x] = static_cast<uint8_t>(((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF)) >> 3);
  }
  deal_out(gray, gray, planes, 0);
}

void colour_332_row_plain(const Row& pixels, PlaneLines<1>& planes) {
  Indexes colour;
  for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
    uint32_t v = pixels[x];
    colour[x] = static_cast<uint8_t>(((v >> 16) & 0xE0) | ((v >> 11) & 0x1C) | ((v >> 6) & 0x03));
  }
  deal_out(colour, colour, planes, 0);
}

void colour_443_row_plain(const Row& pixels, PlaneLines<2>& planes) {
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

#if defined(__x86_64__) && defined(__GNUC__)
#define UNCHAINED_SSSE3_ROWS 1

// An index rule as byte arithmetic: the pixel's bytes (blue, green, red,
// unused) are masked, multiplied by small weights and added up, and the sum
// shifted right: index = ((b & m0) w0 + (g & m1) w1 + (r & m2) w2) >> shift,
// OR `set`. Every sum stays below 2^15.
struct ByteRule {
  uint32_t mask;     // m0 in bits 0-7, m1 in 8-15, m2 in 16-23; bits 24-31 clear
  uint32_t weights;  // w0, w1, w2 likewise, each below 128
  int shift;
  uint8_t set;
};

// The three converters' rules.
constexpr ByteRule gray_rule{0x00FFFFFF, 0x00010101, 3, 0x00};  // (r + g + b) / 8
// (r & E0h) x 64 + (g & E0h) x 8 + (b & C0h), over 64.
constexpr ByteRule colour_332_rule{0x00E0E0C0, 0x00400801, 6, 0x00};
// (b & E0h) x 8 + (r & F0h), over 16: blue's top 3 bits in 6-4, red's top 4 in 3-0.
constexpr ByteRule red_443_rule{0x00F000E0, 0x00010008, 4, 0x00};
// The same with green, bit 7 set.
constexpr ByteRule green_443_rule{0x0000F0E0, 0x00000108, 4, 0x80};

// The indexes of 16 pixels, ordered plane by plane: bytes 4p to 4p + 3 are
// those of pixels p, p + 4, p + 8 and p + 12.
__attribute__((target("ssse3"))) inline __m128i indexes_16(const uint32_t* pixels,
                                                           const ByteRule& rule) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(rule.mask));
  const __m128i weights = _mm_set1_epi32(static_cast<int>(rule.weights));
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sums[4];
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * i));
    // Per pixel two 16-bit sums (blue and green's, red's), then one 32-bit.
    sums[i] = _mm_madd_epi16(_mm_maddubs_epi16(_mm_and_si128(v, mask), weights), ones);
  }
  __m128i low = _mm_srli_epi16(_mm_packs_epi32(sums[0], sums[1]), rule.shift);  // pixels 0-7
  __m128i high = _mm_srli_epi16(_mm_packs_epi32(sums[2], sums[3]), rule.shift);  // 8-15
  __m128i bytes = _mm_packus_epi16(low, high);  // pixels 0-15 in order
  if (rule.set) bytes = _mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(rule.set)));
  const __m128i by_plane = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm_shuffle_epi8(bytes, by_plane);
}

// 64 pixels: 16 bytes for each plane's line, out[p], from four lots of 16.
__attribute__((target("ssse3"))) inline void planes_64(const uint32_t* pixels,
                                                       const ByteRule& rule, __m128i* out) {
  __m128i w0 = indexes_16(pixels, rule);
  __m128i w1 = indexes_16(pixels + 16, rule);
  __m128i w2 = indexes_16(pixels + 32, rule);
  __m128i w3 = indexes_16(pixels + 48, rule);
  // A 4 x 4 transpose of 32-bit lanes: lane p of each lot into out[p].
  __m128i t0 = _mm_unpacklo_epi32(w0, w1);
  __m128i t1 = _mm_unpackhi_epi32(w0, w1);
  __m128i t2 = _mm_unpacklo_epi32(w2, w3);
  __m128i t3 = _mm_unpackhi_epi32(w2, w3);
  out[0] = _mm_unpacklo_epi64(t0, t2);
  out[1] = _mm_unpackhi_epi64(t0, t2);
  out[2] = _mm_unpacklo_epi64(t1, t3);
  out[3] = _mm_unpackhi_epi64(t1, t3);
}

// The same with AVX2, 32 pixels to a register. Its byte operations work in
// two 128-bit halves, so the indexes of 32 pixels come out with the 16
// of even groups of four (k = 0, 2, 4, 6) in the low half and those of odd
// ones in the high half: 32-bit lane p of a half holds plane p's bytes.
__attribute__((target("avx2"))) inline __m256i indexes_32(const uint32_t* pixels,
                                                          const ByteRule& rule) {
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(rule.mask));
  const __m256i weights = _mm256_set1_epi32(static_cast<int>(rule.weights));
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i sums[4];
  for (int i = 0; i < 4; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 8 * i));
    sums[i] = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_and_si256(v, mask), weights), ones);
  }
  // Halves: pixels 0-3 and 8-11 | 4-7 and 12-15; then 16-19 and 24-27 | 20-23 and 28-31.
  __m256i low = _mm256_srli_epi16(_mm256_packs_epi32(sums[0], sums[1]), rule.shift);
  __m256i high = _mm256_srli_epi16(_mm256_packs_epi32(sums[2], sums[3]), rule.shift);
  __m256i bytes = _mm256_packus_epi16(low, high);
  if (rule.set) bytes = _mm256_or_si256(bytes, _mm256_set1_epi8(static_cast<char>(rule.set)));
  const __m256i by_plane =
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                       0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_shuffle_epi8(bytes, by_plane);
}

__attribute__((target("avx2"))) inline void planes_64_avx2(const uint32_t* pixels,
                                                           const ByteRule& rule, __m128i* out) {
  __m256i first = indexes_32(pixels, rule);
  __m256i second = indexes_32(pixels + 32, rule);
  // Even groups (k = 0, 2, ... 14) and odd ones, each as 8 bytes per plane
  // in two halves; interleaved byte by byte they give k = 0-7 | 8-15.
  __m256i even = _mm256_permute2x128_si256(first, second, 0x20);
  __m256i odd = _mm256_permute2x128_si256(first, second, 0x31);
  __m256i planes_01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi8(even, odd), 0xD8);
  __m256i planes_23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi8(even, odd), 0xD8);
  out[0] = _mm256_castsi256_si128(planes_01);
  out[1] = _mm256_extracti128_si256(planes_01, 1);
  out[2] = _mm256_castsi256_si128(planes_23);
  out[3] = _mm256_extracti128_si256(planes_23, 1);
}

void store_16(uint8_t* at, __m128i bytes) {
  std::memcpy(at, &bytes, sizeof bytes);
}

// A row through one rule or, for 4-4-3, two; the planes' bytes of 64 pixels
// come from planes_64 (SSSE3) or planes_64_avx2.
#define UNCHAINED_ROW_FUNCTIONS(TARGET, PLANES_64)                                            \
  template <const ByteRule& rule>                                                             \
  __attribute__((target(TARGET))) void one_line_row_##PLANES_64(const Row& pixels,            \
                                                                PlaneLines<1>& planes) {      \
    for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {                                 \
      __m128i out[4];                                                                         \
      PLANES_64(&pixels[x], rule, out);                                                       \
      for (uint32_t p = 0; p < 4; ++p) store_16(&planes[p][x / 4], out[p]);                  \
    }                                                                                         \
  }                                                                                           \
  __attribute__((target(TARGET))) void colour_443_row_##PLANES_64(const Row& pixels,          \
                                                                  PlaneLines<2>& planes) {    \
    for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {                                 \
      __m128i red[4];                                                                         \
      __m128i green[4];                                                                       \
      PLANES_64(&pixels[x], red_443_rule, red);                                               \
      PLANES_64(&pixels[x], green_443_rule, green);                                           \
      /* Even planes: red above green; odd planes: green above red. */                        \
      for (uint32_t p = 0; p < 4; ++p) {                                                      \
        bool even = p % 2 == 0;                                                               \
        store_16(&planes[p][x / 4], even ? red[p] : green[p]);                                \
        store_16(&planes[p][plane_line_bytes + x / 4], even ? green[p] : red[p]);             \
      }                                                                                       \
    }                                                                                         \
  }

UNCHAINED_ROW_FUNCTIONS("ssse3", planes_64)
UNCHAINED_ROW_FUNCTIONS("avx2", planes_64_avx2)
#undef UNCHAINED_ROW_FUNCTIONS

enum class Lanes { none, ssse3, avx2 };

Lanes lanes() {
  static const Lanes best = __builtin_cpu_supports("avx2")    ? Lanes::avx2
                            : __builtin_cpu_supports("ssse3") ? Lanes::ssse3
                                                              : Lanes::none;
  return best;
}

#endif

void gray_row(const Row& pixels, PlaneLines<1>& planes) {
#ifdef UNCHAINED_SSSE3_ROWS
  if (lanes() == Lanes::avx2) return one_line_row_planes_64_avx2<gray_rule>(pixels, planes);
  if (lanes() == Lanes::ssse3) return one_line_row_planes_64<gray_rule>(pixels, planes);
#endif
  gray_row_plain(pixels, planes);
}

void colour_332_row(const Row& pixels, PlaneLines<1>& planes) {
#ifdef UNCHAINED_SSSE3_ROWS
  if (lanes() == Lanes::avx2) return one_line_row_planes_64_avx2<colour_332_rule>(pixels, planes);
  if (lanes() == Lanes::ssse3) return one_line_row_planes_64<colour_332_rule>(pixels, planes);
#endif
  colour_332_row_plain(pixels, planes);
}

void colour_443_row(const Row& pixels, PlaneLines<2>& planes) {
#ifdef UNCHAINED_SSSE3_ROWS
  if (lanes() == Lanes::avx2) return colour_443_row_planes_64_avx2(pixels, planes);
  if (lanes() == Lanes::ssse3) return colour_443_row_planes_64(pixels, planes);
#endif
  colour_443_row_plain(pixels, planes);
}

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
