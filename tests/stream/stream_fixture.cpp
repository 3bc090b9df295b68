#include "tests/stream/stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <stdexcept>

namespace stream_test {

namespace {

struct Row {
  uint32_t base;
  uint32_t extra;
};
constexpr Row length_rows[29] = {
    {3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
    {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
    {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}};
constexpr Row distance_rows[30] = {{1, 0},     {2, 0},     {3, 0},      {4, 0},      {5, 1},
                                   {7, 1},     {9, 2},     {13, 2},     {17, 3},     {25, 3},
                                   {33, 4},    {49, 4},    {65, 5},     {97, 5},     {129, 6},
                                   {193, 6},   {257, 7},   {385, 7},    {513, 8},    {769, 8},
                                   {1025, 9},  {1537, 9},  {2049, 10},  {3073, 10},  {4097, 11},
                                   {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}};

// The last row whose base is not above `value`.
template <size_t N>
uint32_t row_of(const Row (&rows)[N], uint32_t value) {
  uint32_t k = 0;
  while (k + 1 < N && rows[k + 1].base <= value) ++k;
  return k;
}

uint32_t largest_of(const std::vector<uint32_t>& sizes) {
  return *std::max_element(sizes.begin(), sizes.end());
}

}  // namespace

Code fixed_literal_code(uint32_t symbol) {
  if (symbol < 144) return {0x30 + symbol, 8};
  if (symbol < 256) return {0x190 + symbol - 144, 9};
  if (symbol < 280) return {symbol - 256, 7};
  return {0xC0 + symbol - 280, 8};
}

void put_fixed_literal(BitWriter& w, uint8_t byte) {
  Code c = fixed_literal_code(byte);
  w.put_code(c.code, c.length);
}

void put_fixed_copy(BitWriter& w, uint32_t length, uint32_t distance) {
  // Length 258 has a symbol of its own (285); 227 + 31 under 284 is not used.
  uint32_t k = length == 258 ? 28 : std::min<uint32_t>(row_of(length_rows, length), 27);
  Code c = fixed_literal_code(257 + k);
  w.put_code(c.code, c.length);
  w.put_bits(length - length_rows[k].base, length_rows[k].extra);
  uint32_t d = row_of(distance_rows, distance);
  w.put_code(d, 5);
  w.put_bits(distance - distance_rows[d].base, distance_rows[d].extra);
}

void put_fixed_end(BitWriter& w) {
  w.put_code(0, 7);
}

std::vector<Code> canonical_codes(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[16] = {};
  for (uint32_t l = 1, code = 0; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<Code> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = {next[lengths[i]]++, lengths[i]};
  }
  return codes;
}

std::vector<LengthSymbol> plain(const std::vector<uint8_t>& lengths) {
  std::vector<LengthSymbol> sequence;
  for (uint8_t l : lengths) sequence.push_back({l});
  return sequence;
}

void put_dynamic_header(BitWriter& w, uint32_t hlit, uint32_t hdist,
                        const std::vector<uint8_t>& code_length_lengths,
                        const std::vector<LengthSymbol>& sequence) {
  static constexpr uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
  uint32_t hclen = 19;
  while (hclen > 4 && code_length_lengths[order[hclen - 1]] == 0) --hclen;
  w.put_bits(hlit - 257, 5);  // HLIT
  w.put_bits(hdist - 1, 5);   // HDIST
  w.put_bits(hclen - 4, 4);   // HCLEN
  for (uint32_t k = 0; k < hclen; ++k) w.put_bits(code_length_lengths[order[k]], 3);
  std::vector<Code> codes = canonical_codes(code_length_lengths);
  for (const LengthSymbol& s : sequence) {
    w.put_code(codes[s.symbol].code, codes[s.symbol].length);
    if (s.symbol == 16) w.put_bits(s.extra, 2);  // repeat 3 + extra
    if (s.symbol == 17) w.put_bits(s.extra, 3);  // zeros 3 + extra
    if (s.symbol == 18) w.put_bits(s.extra, 7);  // zeros 11 + extra
  }
}

std::vector<uint8_t> gzip_member(const std::vector<uint8_t>& deflate, uint8_t flags) {
  const uint8_t header[10] = {0x1F, 0x8B, 8, flags, 0,
                              0,    0,    0, 0,     3};  // ID1 ID2 CM FLG MTIME XFL OS
  std::vector<uint8_t> file(std::begin(header), std::end(header));
  file.resize(10 + deflate.size() + 8);  // then CRC-32 and ISIZE: the reader never looks
  std::copy(deflate.begin(), deflate.end(), file.begin() + 10);
  return file;
}

namespace {

Reads read_stream_in(const std::vector<uint8_t>& file, const std::vector<uint32_t>& sizes,
                     Access access, int after) {
  if (sizes.empty()) throw std::invalid_argument("no read sizes");
  testing_support::TempDir dir;
  machine::MachineConfig config;
  config.arguments = {dir.write("demo.str", file).string()};
  config.extended_memory_kb = 1024 + std::max<uint32_t>(largest_of(sizes) / 1024, 1024);
  testing_support::TestPc t(config);
  Reads r;
  r.exit_code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    h.stream.set_memory_access(access);
    uint32_t destination = *h.platform.allocate_high(std::max<uint32_t>(largest_of(sizes), 1));
    std::vector<uint8_t> piece;
    auto read = [&](uint32_t count) {
      uint32_t got = h.stream.stream_read(destination, count);
      r.results.push_back(got);
      piece.resize(got);
      if (got != 0) h.platform.read_block(destination, piece);
      r.bytes.insert(r.bytes.end(), piece.begin(), piece.end());
      return got;
    };
    for (size_t k = 0;; ++k) {
      uint32_t count = sizes[k % sizes.size()];
      if (read(count) < count) break;
    }
    for (int k = 0; k < after; ++k) read(1);
  });
  r.console = t.output();
  const host::StreamReader& stream = t.host->stream;
  if (stream.window() != 0) {
    r.window.resize(host::StreamReader::window_size);
    t.pc.read_block(stream.window(), r.window);
  }
  if (stream.node_pool() != 0) {
    r.node_pool.resize(host::StreamReader::node_pool_size);
    t.pc.read_block(stream.node_pool(), r.node_pool);
  }
  return r;
}

}  // namespace

Reads read_stream(const std::vector<uint8_t>& file, const std::vector<uint32_t>& sizes,
                  std::optional<Access> access, int after) {
  if (access) return read_stream_in(file, sizes, *access, after);
  Reads mirrored = read_stream_in(file, sizes, Access::mirrored, after);
  Reads direct = read_stream_in(file, sizes, Access::direct, after);
  EXPECT_EQ(direct.exit_code, mirrored.exit_code) << "exit code: direct vs mirrored access";
  EXPECT_EQ(direct.console, mirrored.console) << "console: direct vs mirrored access";
  EXPECT_EQ(direct.results, mirrored.results) << "read results: direct vs mirrored access";
  EXPECT_TRUE(direct.bytes == mirrored.bytes) << "bytes delivered: direct vs mirrored access";
  EXPECT_TRUE(direct.window == mirrored.window) << "window: direct vs mirrored access";
  EXPECT_TRUE(direct.node_pool == mirrored.node_pool) << "node pool: direct vs mirrored access";
  return mirrored;
}

std::string data_error_report() {
  return testing_support::report("Error in data stream");
}

}  // namespace stream_test
