// The frame converters. Each walks the frame row by row; within a row it
// selects one plane after the other through the Map Mask and writes that
// plane's bytes of the row's screen line(s) into the window. Screen pixel
// (X, Y) is byte Y x 80 + X div 4 of plane X mod 4.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 intrinsics start some results from an undefined value,
// which its own uninitialised-use warning reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "host/host.h"
#include "video/video.h"

namespace host {

namespace {

constexpr uint16_t sequencer_index_port = 0x3C4;
constexpr uint16_t sequencer_data_port = 0x3C5;
constexpr uint8_t map_mask_index = 0x02;
constexpr uint32_t plane_line_bytes = 80;  // one screen line's bytes in one plane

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

// A row is read in place where the platform offers its bytes so, else
// copied; nothing runs between the look and the conversion, so both give
// the same.
template <uint32_t LinesPerRow, typename ConvertRow>
void Video::walk(uint32_t frame, ConvertRow convert_row) {
  platform::Platform& p = host_.platform;
  uint32_t readable = readable_frame_bytes();
  uint32_t at = window();
  std::array<uint8_t, frame_row_bytes> copy;
  PlaneLines<LinesPerRow> planes;
  p.out8(sequencer_index_port, map_mask_index);
  for (uint32_t y = 0; y < frame_rows; ++y) {
    // The row as far as the frame holds it; the rest reads as black.
    uint32_t row_start = y * frame_row_bytes;
    uint32_t present = readable > row_start ? std::min(readable - row_start, frame_row_bytes) : 0;
    std::span<const uint8_t> row;
    if (present == frame_row_bytes) row = p.view_block(frame + row_start, frame_row_bytes);
    if (row.size() != frame_row_bytes) {
      p.read_block(frame + row_start, std::span(copy.data(), present));
      std::memset(copy.data() + present, 0, frame_row_bytes - present);
      row = copy;
    }
    convert_row(row.data(), planes);
    for (uint32_t plane = 0; plane < 4; ++plane) {
      p.out8(sequencer_data_port, static_cast<uint8_t>(1u << plane));
      p.write_block(at + y * LinesPerRow * plane_line_bytes, planes[plane]);
    }
  }
}

// Each converter turns a row of 320 pixels (blue, green, red, unused) into
// palette indexes and deals them out to the planes: byte k of plane p comes
// from pixel 4k + p. Pixel by pixel on any processor; with SSSE3's or AVX2's
// byte shuffles and byte multiplies, 64 pixels at a time, picked at run time.
namespace {

// Pixel x of a row: blue in bits 0-7, green 8-15, red 16-23.
uint32_t pixel(const uint8_t* row, uint32_t x) {
  uint32_t v;
  std::memcpy(&v, row + 4 * x, 4);
  return v;  // the frame is little-endian, and so is every host we build for
}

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

void gray_row_plain(const uint8_t* pixels, PlaneLines<1>& planes) {
  Indexes gray;
  for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
    uint32_t v = pixel(pixels, x);
    gray[x] = static_cast<uint8_t>(((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF)) >> 3);
  }
  deal_out(gray, gray, planes, 0);
}

void colour_332_row_plain(const uint8_t* pixels, PlaneLines<1>& planes) {
  Indexes colour;
  for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
    uint32_t v = pixel(pixels, x);
    colour[x] = static_cast<uint8_t>(((v >> 16) & 0xE0) | ((v >> 11) & 0x1C) | ((v >> 6) & 0x03));
  }
  deal_out(colour, colour, planes, 0);
}

void colour_443_row_plain(const uint8_t* pixels, PlaneLines<2>& planes) {
  Indexes red;
  Indexes green;
  for (uint32_t x = 0; x < frame_pixels_per_row; ++x) {
    uint32_t v = pixel(pixels, x);
    uint32_t blue = (v >> 1) & 0x70;
    red[x] = static_cast<uint8_t>(blue | ((v >> 20) & 0x0F));
    green[x] = static_cast<uint8_t>(0x80 | blue | ((v >> 12) & 0x0F));
  }
  deal_out(red, green, planes, 0);
  deal_out(green, red, planes, 1);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define UNCHAINED_VECTOR_ROWS 1

// An index rule as byte arithmetic: the pixel's bytes (blue, green, red,
// unused) are masked, multiplied by small weights and added up, and the sum
// shifted right: index = ((b & m0) w0 + (g & m1) w1 + (r & m2) w2) >> shift.
// Every sum stays below 2^15.
struct ByteRule {
  uint32_t mask;     // m0 in bits 0-7, m1 in 8-15, m2 in 16-23; bits 24-31 clear
  uint32_t weights;  // w0, w1, w2 likewise, each below 128
  int shift;
};

// The rules of devices 1 and 2.
constexpr ByteRule gray_rule{0x00FFFFFF, 0x00010101, 3};  // (r + g + b) / 8
// (r & E0h) x 64 + (g & E0h) x 8 + (b & C0h), over 64.
constexpr ByteRule colour_332_rule{0x00E0E0C0, 0x00400801, 6};

// 4-4-3 takes both of a pixel's indexes in one pass. Each group of four
// pixels (one per plane) is spread into eight 16-bit words, one per index:
// first the upper line's (red for planes 0 and 2, green for 1 and 3), then
// the lower line's. A word holds the pixel's blue and that colour, masked
// (E0h, F0h) and weighted (8, 1): over 16 it is the index but for bit 7,
// which then marks the green ones.
constexpr uint16_t mask_443 = 0xF0E0;
constexpr uint16_t weights_443 = 0x0108;
#define UNCHAINED_SPREAD_443 0, 2, 4, 5, 8, 10, 12, 13, 0, 1, 4, 6, 8, 9, 12, 14
// Packed two groups to 16 bytes (group A's upper and lower line, group B's),
// the green indexes' bit 7,
#define UNCHAINED_GREEN_443 0, -128, 0, -128, -128, 0, -128, 0, 0, -128, 0, -128, -128, 0, -128, 0
// and per line the two groups' bytes pixel by pixel: A0 B0 A1 B1 A2 B2 A3 B3.
#define UNCHAINED_PAIRS_443 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15
// Bytes 4p to 4p + 3 of 16: pixels p, p + 4, p + 8, p + 12.
#define UNCHAINED_BY_PLANE 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15

__attribute__((target("ssse3"))) inline void store_16(uint8_t* at, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

// SSSE3: 4 pixels to a register.

__attribute__((target("ssse3"))) inline __m128i load_4(const uint8_t* pixels, int group) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * group));
}

// Per pixel two 16-bit sums (blue and green's, red's), then one 32-bit.
__attribute__((target("ssse3"))) inline __m128i rule_sums_4(__m128i v, const ByteRule& rule) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(rule.mask));
  const __m128i weights = _mm_set1_epi32(static_cast<int>(rule.weights));
  return _mm_madd_epi16(_mm_maddubs_epi16(_mm_and_si128(v, mask), weights), _mm_set1_epi16(1));
}

// The indexes of 16 pixels, ordered plane by plane: bytes 4p to 4p + 3 are
// those of pixels p, p + 4, p + 8 and p + 12.
__attribute__((target("ssse3"))) inline __m128i indexes_16(const uint8_t* pixels,
                                                           const ByteRule& rule) {
  __m128i low = _mm_srli_epi16(
      _mm_packs_epi32(rule_sums_4(load_4(pixels, 0), rule), rule_sums_4(load_4(pixels, 1), rule)),
      rule.shift);  // pixels 0-7
  __m128i high = _mm_srli_epi16(
      _mm_packs_epi32(rule_sums_4(load_4(pixels, 2), rule), rule_sums_4(load_4(pixels, 3), rule)),
      rule.shift);  // 8-15
  return _mm_shuffle_epi8(_mm_packus_epi16(low, high), _mm_setr_epi8(UNCHAINED_BY_PLANE));
}

// A group's eight 4-4-3 indexes over 16, as words.
__attribute__((target("ssse3"))) inline __m128i words_443_4(__m128i v) {
  __m128i spread = _mm_shuffle_epi8(v, _mm_setr_epi8(UNCHAINED_SPREAD_443));
  __m128i masked = _mm_and_si128(spread, _mm_set1_epi16(static_cast<int16_t>(mask_443)));
  return _mm_srli_epi16(_mm_maddubs_epi16(masked, _mm_set1_epi16(weights_443)), 4);
}

// Two groups' words paired pixel by pixel per line, the green ones marked.
__attribute__((target("ssse3"))) inline __m128i pairs_443(__m128i a, __m128i b) {
  __m128i bytes = _mm_or_si128(_mm_packus_epi16(a, b), _mm_setr_epi8(UNCHAINED_GREEN_443));
  return _mm_shuffle_epi8(bytes, _mm_setr_epi8(UNCHAINED_PAIRS_443));
}

// 16 pixels: both lines' indexes in indexes_16's order.
__attribute__((target("ssse3"))) inline void indexes_443_16(const uint8_t* pixels, __m128i& upper,
                                                            __m128i& lower) {
  __m128i q0 = pairs_443(words_443_4(load_4(pixels, 0)), words_443_4(load_4(pixels, 1)));
  __m128i q1 = pairs_443(words_443_4(load_4(pixels, 2)), words_443_4(load_4(pixels, 3)));
  upper = _mm_unpacklo_epi16(q0, q1);
  lower = _mm_unpackhi_epi16(q0, q1);
}

// 64 pixels' indexes, as four lots of 16 in indexes_16's order, dealt out
// to bytes `at` to `at` + 15 of each plane's lines.
template <typename Planes>
__attribute__((target("ssse3"))) inline void deal_64(__m128i w0, __m128i w1, __m128i w2, __m128i w3,
                                                     Planes& planes, uint32_t at) {
  // A 4 x 4 transpose of 32-bit lanes: lane p of each lot to plane p.
  __m128i t0 = _mm_unpacklo_epi32(w0, w1);
  __m128i t1 = _mm_unpackhi_epi32(w0, w1);
  __m128i t2 = _mm_unpacklo_epi32(w2, w3);
  __m128i t3 = _mm_unpackhi_epi32(w2, w3);
  store_16(&planes[0][at], _mm_unpacklo_epi64(t0, t2));
  store_16(&planes[1][at], _mm_unpackhi_epi64(t0, t2));
  store_16(&planes[2][at], _mm_unpacklo_epi64(t1, t3));
  store_16(&planes[3][at], _mm_unpackhi_epi64(t1, t3));
}

template <const ByteRule& rule>
__attribute__((target("ssse3"))) void one_line_row_ssse3(const uint8_t* pixels,
                                                         PlaneLines<1>& planes) {
  for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {
    const uint8_t* p = pixels + 4 * x;
    deal_64(indexes_16(p, rule), indexes_16(p + 64, rule), indexes_16(p + 128, rule),
            indexes_16(p + 192, rule), planes, x / 4);
  }
}

__attribute__((target("ssse3"))) void colour_443_row_ssse3(const uint8_t* pixels,
                                                           PlaneLines<2>& planes) {
  for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {
    const uint8_t* p = pixels + 4 * x;
    __m128i u0, l0, u1, l1, u2, l2, u3, l3;
    indexes_443_16(p, u0, l0);
    indexes_443_16(p + 64, u1, l1);
    indexes_443_16(p + 128, u2, l2);
    indexes_443_16(p + 192, u3, l3);
    deal_64(u0, u1, u2, u3, planes, x / 4);
    deal_64(l0, l1, l2, l3, planes, plane_line_bytes + x / 4);
  }
}

// AVX2: 8 pixels to a register. Its byte operations work in two 128-bit
// halves, so the indexes of 32 pixels come out with the 16 of even groups
// of four (k = 0, 2, 4, 6) in the low half and those of odd ones in the
// high half: 32-bit lane p of a half holds plane p's bytes.

__attribute__((target("avx2"))) inline __m256i load_8(const uint8_t* pixels, int lot) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 32 * lot));
}

__attribute__((target("avx2"))) inline __m256i rule_sums_8(__m256i v, const ByteRule& rule) {
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(rule.mask));
  const __m256i weights = _mm256_set1_epi32(static_cast<int>(rule.weights));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_and_si256(v, mask), weights),
                           _mm256_set1_epi16(1));
}

__attribute__((target("avx2"))) inline __m256i indexes_32(const uint8_t* pixels,
                                                          const ByteRule& rule) {
  // Halves: pixels 0-3 and 8-11 | 4-7 and 12-15; then 16-19 and 24-27 | 20-23 and 28-31.
  __m256i low = _mm256_srli_epi16(_mm256_packs_epi32(rule_sums_8(load_8(pixels, 0), rule),
                                                     rule_sums_8(load_8(pixels, 1), rule)),
                                  rule.shift);
  __m256i high = _mm256_srli_epi16(_mm256_packs_epi32(rule_sums_8(load_8(pixels, 2), rule),
                                                      rule_sums_8(load_8(pixels, 3), rule)),
                                   rule.shift);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(low, high),
                             _mm256_setr_epi8(UNCHAINED_BY_PLANE, UNCHAINED_BY_PLANE));
}

__attribute__((target("avx2"))) inline __m256i words_443_8(__m256i v) {
  __m256i spread =
      _mm256_shuffle_epi8(v, _mm256_setr_epi8(UNCHAINED_SPREAD_443, UNCHAINED_SPREAD_443));
  __m256i masked = _mm256_and_si256(spread, _mm256_set1_epi16(static_cast<int16_t>(mask_443)));
  return _mm256_srli_epi16(_mm256_maddubs_epi16(masked, _mm256_set1_epi16(weights_443)), 4);
}

__attribute__((target("avx2"))) inline __m256i pairs_443(__m256i a, __m256i b) {
  __m256i bytes = _mm256_or_si256(_mm256_packus_epi16(a, b),
                                  _mm256_setr_epi8(UNCHAINED_GREEN_443, UNCHAINED_GREEN_443));
  return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(UNCHAINED_PAIRS_443, UNCHAINED_PAIRS_443));
}

// 32 pixels: both lines' indexes in indexes_32's order (each half works as
// indexes_443_16 does, on the even or the odd groups).
__attribute__((target("avx2"))) inline void indexes_443_32(const uint8_t* pixels, __m256i& upper,
                                                           __m256i& lower) {
  __m256i q0 = pairs_443(words_443_8(load_8(pixels, 0)), words_443_8(load_8(pixels, 1)));
  __m256i q1 = pairs_443(words_443_8(load_8(pixels, 2)), words_443_8(load_8(pixels, 3)));
  upper = _mm256_unpacklo_epi16(q0, q1);
  lower = _mm256_unpackhi_epi16(q0, q1);
}

// 64 pixels' indexes, as two lots of 32 in indexes_32's order, dealt out to
// bytes `at` to `at` + 15 of each plane's lines.
template <typename Planes>
__attribute__((target("avx2"))) inline void deal_64(__m256i first, __m256i second, Planes& planes,
                                                    uint32_t at) {
  // Even groups (k = 0, 2, ... 14) and odd ones, each as 8 bytes per plane
  // in two halves; interleaved byte by byte they give k = 0-7 | 8-15.
  __m256i even = _mm256_permute2x128_si256(first, second, 0x20);
  __m256i odd = _mm256_permute2x128_si256(first, second, 0x31);
  __m256i planes_01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi8(even, odd), 0xD8);
  __m256i planes_23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi8(even, odd), 0xD8);
  store_16(&planes[0][at], _mm256_castsi256_si128(planes_01));
  store_16(&planes[1][at], _mm256_extracti128_si256(planes_01, 1));
  store_16(&planes[2][at], _mm256_castsi256_si128(planes_23));
  store_16(&planes[3][at], _mm256_extracti128_si256(planes_23, 1));
}

template <const ByteRule& rule>
__attribute__((target("avx2"))) void one_line_row_avx2(const uint8_t* pixels,
                                                       PlaneLines<1>& planes) {
  for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {
    const uint8_t* p = pixels + 4 * x;
    deal_64(indexes_32(p, rule), indexes_32(p + 128, rule), planes, x / 4);
  }
}

__attribute__((target("avx2"))) void colour_443_row_avx2(const uint8_t* pixels,
                                                         PlaneLines<2>& planes) {
  for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {
    const uint8_t* p = pixels + 4 * x;
    __m256i u0, l0, u1, l1;
    indexes_443_32(p, u0, l0);
    indexes_443_32(p + 128, u1, l1);
    deal_64(u0, u1, planes, x / 4);
    deal_64(l0, l1, planes, plane_line_bytes + x / 4);
  }
}

// AVX-512 with VBMI: 16 pixels to a register, and a byte permutation
// across all 64 (or 128) bytes deals a row's indexes out to the planes in
// one step. Its byte operations still work in 128-bit quarters: 64 pixels'
// indexes come out of the packs with pixel 16s + 4j + q in byte
// 16j + 4s + q (the rules'), and those of 4-4-3 in two registers with
// pixel 4g + p's line l in byte 16 (g mod 4) + 8 ((g div 4) mod 2) + 4l + p
// of the first (g below 8) or the second.

// Where byte 16p + k of the dealt-out indexes (pixel 4k + p's) comes from.
struct Deal512 {
  std::array<uint8_t, 64> rule{};
  std::array<uint8_t, 64> upper_443{};  // from 128 bytes: bit 6 picks the second register
  std::array<uint8_t, 64> lower_443{};
  constexpr Deal512() {
    for (uint32_t p = 0; p < 4; ++p) {
      for (uint32_t k = 0; k < 16; ++k) {
        rule[16 * p + k] = static_cast<uint8_t>(16 * (k % 4) + 4 * (k / 4) + p);
        uint32_t from = (k >= 8 ? 64 : 0) + 16 * (k % 4) + 8 * ((k % 8) / 4) + p;
        upper_443[16 * p + k] = static_cast<uint8_t>(from);
        lower_443[16 * p + k] = static_cast<uint8_t>(from + 4);
      }
    }
  }
};
constexpr Deal512 deal_512;

#define UNCHAINED_AVX512 "avx512f,avx512bw,avx512vbmi"

__attribute__((target(UNCHAINED_AVX512))) inline __m512i load_16(const uint8_t* pixels, int lot) {
  return _mm512_loadu_si512(pixels + 64 * lot);
}

__attribute__((target(UNCHAINED_AVX512))) inline __m512i bytes_512(
    const std::array<uint8_t, 64>& bytes) {
  return _mm512_loadu_si512(bytes.data());
}

// Plane p's 16 bytes, 16p to 16p + 15, to bytes `at` to `at` + 15 of its line.
template <typename Planes>
__attribute__((target(UNCHAINED_AVX512))) inline void store_planes(__m512i dealt, Planes& planes,
                                                                   uint32_t at) {
  store_16(&planes[0][at], _mm512_castsi512_si128(dealt));
  store_16(&planes[1][at], _mm512_extracti32x4_epi32(dealt, 1));
  store_16(&planes[2][at], _mm512_extracti32x4_epi32(dealt, 2));
  store_16(&planes[3][at], _mm512_extracti32x4_epi32(dealt, 3));
}

__attribute__((target(UNCHAINED_AVX512))) inline __m512i rule_sums_16(__m512i v,
                                                                      const ByteRule& rule) {
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(rule.mask));
  const __m512i weights = _mm512_set1_epi32(static_cast<int>(rule.weights));
  return _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_and_si512(v, mask), weights),
                           _mm512_set1_epi16(1));
}

template <const ByteRule& rule>
__attribute__((target(UNCHAINED_AVX512))) void one_line_row_avx512(const uint8_t* pixels,
                                                                   PlaneLines<1>& planes) {
  const __m512i deal = bytes_512(deal_512.rule);
  for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {
    const uint8_t* p = pixels + 4 * x;
    __m512i low = _mm512_srli_epi16(
        _mm512_packs_epi32(rule_sums_16(load_16(p, 0), rule), rule_sums_16(load_16(p, 1), rule)),
        rule.shift);
    __m512i high = _mm512_srli_epi16(
        _mm512_packs_epi32(rule_sums_16(load_16(p, 2), rule), rule_sums_16(load_16(p, 3), rule)),
        rule.shift);
    store_planes(_mm512_permutexvar_epi8(deal, _mm512_packus_epi16(low, high)), planes, x / 4);
  }
}

__attribute__((target(UNCHAINED_AVX512))) inline __m512i words_443_16(__m512i v) {
  const __m128i spread = _mm_setr_epi8(UNCHAINED_SPREAD_443);
  __m512i spread_out = _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(spread));
  __m512i masked = _mm512_and_si512(spread_out, _mm512_set1_epi16(static_cast<int16_t>(mask_443)));
  return _mm512_srli_epi16(_mm512_maddubs_epi16(masked, _mm512_set1_epi16(weights_443)), 4);
}

__attribute__((target(UNCHAINED_AVX512))) void colour_443_row_avx512(const uint8_t* pixels,
                                                                     PlaneLines<2>& planes) {
  const __m512i upper = bytes_512(deal_512.upper_443);
  const __m512i lower = bytes_512(deal_512.lower_443);
  // Bit 7 of the green indexes: planes 1 and 3 in the upper line, 0 and 2
  // in the lower (16 bytes each, plane 3 first).
  constexpr long long green = static_cast<long long>(0x8080808080808080u);
  const __m512i green_upper = _mm512_set_epi64(green, green, 0, 0, green, green, 0, 0);
  const __m512i green_lower = _mm512_set_epi64(0, 0, green, green, 0, 0, green, green);
  for (uint32_t x = 0; x < frame_pixels_per_row; x += 64) {
    const uint8_t* p = pixels + 4 * x;
    __m512i first = _mm512_packus_epi16(words_443_16(load_16(p, 0)), words_443_16(load_16(p, 1)));
    __m512i second = _mm512_packus_epi16(words_443_16(load_16(p, 2)), words_443_16(load_16(p, 3)));
    __m512i u = _mm512_permutex2var_epi8(first, upper, second);
    __m512i l = _mm512_permutex2var_epi8(first, lower, second);
    store_planes(_mm512_or_si512(u, green_upper), planes, x / 4);
    store_planes(_mm512_or_si512(l, green_lower), planes, plane_line_bytes + x / 4);
  }
}

#undef UNCHAINED_AVX512
#undef UNCHAINED_SPREAD_443
#undef UNCHAINED_GREEN_443
#undef UNCHAINED_PAIRS_443
#undef UNCHAINED_BY_PLANE

Lanes lanes_offered() {
  __builtin_cpu_init();  // this may run among the program's static constructors
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
    return Lanes::avx512;
  }
  return __builtin_cpu_supports("avx2")    ? Lanes::avx2
         : __builtin_cpu_supports("ssse3") ? Lanes::ssse3
                                           : Lanes::plain;
}

#else

Lanes lanes_offered() {
  return Lanes::plain;
}

#endif

// The lanes the converters use: the best this processor offers, unless a
// test asked for fewer.
std::atomic<Lanes> lanes_in_use{lanes_offered()};

template <typename Planes>
using RowFunction = void (*)(const uint8_t* pixels, Planes& planes);

// A converter's row function for each kind of lane; a build without vector
// rows has the plain one only (and never uses more lanes).
template <typename Planes>
struct RowFunctions {
  RowFunction<Planes> plain = nullptr;
  RowFunction<Planes> ssse3 = nullptr;
  RowFunction<Planes> avx2 = nullptr;
  RowFunction<Planes> avx512 = nullptr;

  RowFunction<Planes> in_use() const {
    RowFunction<Planes> picked = nullptr;
    switch (lanes_in_use.load(std::memory_order_relaxed)) {
      case Lanes::avx512:
        picked = avx512;
        break;
      case Lanes::avx2:
        picked = avx2;
        break;
      case Lanes::ssse3:
        picked = ssse3;
        break;
      case Lanes::plain:
        break;
    }
    return picked ? picked : plain;
  }
};

#ifdef UNCHAINED_VECTOR_ROWS
constexpr RowFunctions<PlaneLines<1>> gray_rows{gray_row_plain, one_line_row_ssse3<gray_rule>,
                                                one_line_row_avx2<gray_rule>,
                                                one_line_row_avx512<gray_rule>};
constexpr RowFunctions<PlaneLines<1>> colour_332_rows{
    colour_332_row_plain, one_line_row_ssse3<colour_332_rule>, one_line_row_avx2<colour_332_rule>,
    one_line_row_avx512<colour_332_rule>};
constexpr RowFunctions<PlaneLines<2>> colour_443_rows{colour_443_row_plain, colour_443_row_ssse3,
                                                      colour_443_row_avx2, colour_443_row_avx512};
#else
constexpr RowFunctions<PlaneLines<1>> gray_rows{gray_row_plain};
constexpr RowFunctions<PlaneLines<1>> colour_332_rows{colour_332_row_plain};
constexpr RowFunctions<PlaneLines<2>> colour_443_rows{colour_443_row_plain};
#endif

}  // namespace

Lanes best_lanes() {
  static const Lanes best = lanes_offered();
  return best;
}

void use_lanes(Lanes lanes) {
  lanes_in_use.store(std::min(lanes, best_lanes()), std::memory_order_relaxed);
}

// 64 grays: (r + g + b) div 8, 0 to 95; the palette shows 64 and up as white.
void Video::convert_gray(uint32_t frame) {
  walk<1>(frame, gray_rows.in_use());
}

// 3-3-2: red's top 3 bits in bits 7-5, green's top 3 in 4-2, blue's top 2 in 1-0.
void Video::convert_332(uint32_t frame) {
  walk<1>(frame, colour_332_rows.in_use());
}

// 4-4-3 on two screen lines per row: a red index (red's top 4 bits in bits
// 3-0, bit 7 clear) and a green index (green's top 4, bit 7 set), both with
// blue's top 3 bits in 6-4, in a checkerboard: red above green in even
// columns (planes 0 and 2), green above red in odd ones.
void Video::convert_443(uint32_t frame) {
  walk<2>(frame, colour_443_rows.in_use());
}

}  // namespace host
