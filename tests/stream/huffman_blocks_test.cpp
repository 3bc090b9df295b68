// Fixed and dynamic Huffman blocks, spelled bit by bit for the cases real
// compressors never write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/stream/stream_fixture.h"

namespace {

using stream_test::BitWriter;
using stream_test::canonical_codes;
using stream_test::Code;
using stream_test::data_error_report;
using stream_test::gzip_member;
using stream_test::LengthSymbol;
using stream_test::put_dynamic_header;
using stream_test::put_fixed_copy;
using stream_test::put_fixed_end;
using stream_test::put_fixed_literal;
using stream_test::read_stream;
using stream_test::Reads;

// The ways a member is read: every access through the platform; over the
// native copies; and over the copies with bytes after the member, which the
// reader never takes but which let its symbol loop over the copies (it keeps
// 10 bytes from the file's end) run to the last symbol.
struct Way {
  const char* what;
  stream_test::Access access;
  size_t bytes_after;
};
constexpr Way ways[] = {
    {"direct", stream_test::Access::direct, 0},
    {"mirrored", stream_test::Access::mirrored, 0},
    {"mirrored, bytes after the member", stream_test::Access::mirrored, 64},
};

std::vector<uint8_t> file_for(const std::vector<uint8_t>& deflate, const Way& way) {
  std::vector<uint8_t> file = gzip_member(deflate);
  file.resize(file.size() + way.bytes_after, 0xA5);
  return file;
}

// Reads the member in single bytes, each way, and checks that it gives
// `want` or, for an empty `want`, ends the run with the data error.
void expect_stream(const std::string& what, const std::vector<uint8_t>& deflate,
                   const std::string& want) {
  for (const Way& way : ways) {
    Reads run = read_stream(file_for(deflate, way), {1}, way.access);
    if (want.empty()) {
      EXPECT_EQ(run.exit_code, 1) << what << ", " << way.what;
      EXPECT_EQ(run.console, data_error_report()) << what << ", " << way.what;
    } else {
      EXPECT_FALSE(run.exit_code) << what << ", " << way.what << "\n" << run.console;
      EXPECT_EQ(std::string(run.bytes.begin(), run.bytes.end()), want) << what << ", " << way.what;
    }
  }
}

void put(BitWriter& w, const std::vector<Code>& codes, uint32_t symbol) {
  w.put_code(codes.at(symbol).code, codes.at(symbol).length);
}

// A code-length code in which every code-length symbol has 5 bits.
const std::vector<uint8_t> every_symbol_5_bits(19, 5);

// A final dynamic block's header.
BitWriter dynamic_block(uint32_t hlit, uint32_t hdist, const std::vector<LengthSymbol>& sequence,
                        const std::vector<uint8_t>& code_length_lengths = every_symbol_5_bits) {
  BitWriter w;
  w.put_bits(1, 1);  // BFINAL
  w.put_bits(2, 2);  // BTYPE: dynamic
  put_dynamic_header(w, hlit, hdist, code_length_lengths, sequence);
  return w;
}

// Most dynamic blocks below share one literal/length code: 'a', 'b', 256
// (end of block) and 257 (length 3), 2 bits each: 00, 01, 10, 11.
std::vector<Code> ab_literal_codes(uint32_t hlit) {
  std::vector<uint8_t> lengths(hlit, 0);
  lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
  return canonical_codes(lengths);
}
// Its code-length sequence: 97 zeros, 2, 2, 157 zeros, 2, 2.
std::vector<LengthSymbol> ab_literal_sequence(std::vector<LengthSymbol> distance_sequence = {}) {
  std::vector<LengthSymbol> s = {{18, 86}, {2}, {2}, {18, 127}, {18, 8}, {2}, {2}};
  s.insert(s.end(), distance_sequence.begin(), distance_sequence.end());
  return s;
}

TEST(DynamicBlock, ReadsItsCodeLengthsAsOneSequence) {
  struct Case {
    const char* what;
    uint32_t hlit;
    uint32_t hdist;
    std::vector<LengthSymbol> sequence;
    std::vector<uint8_t> distance_lengths;  // what the sequence should give
  } cases[] = {
      {"a 16 opening the distance lengths repeats the last literal/length length",
       258,
       3,
       ab_literal_sequence({{16, 0}}),
       {2, 2, 2}},
      {"a 17 runs from the literal/length lengths into the distance lengths",
       260,
       2,
       ab_literal_sequence({{17, 0}, {1}}),
       {0, 1}},
      {"an 18 runs from the literal/length lengths into the distance lengths",
       270,
       2,
       ab_literal_sequence({{18, 2}, {1}}),
       {0, 1}},
      {"a repeat past the last distance length has its surplus dropped",
       258,
       3,
       ab_literal_sequence({{0}, {1}, {17, 0}}),
       {0, 1, 0}},
      {"a 16 as the very first length repeats 0",
       258,
       2,
       {{16, 3}, {18, 80}, {2}, {2}, {18, 127}, {18, 8}, {2}, {2}, {0}, {1}},
       {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Code> literal = ab_literal_codes(c.hlit);
    std::vector<Code> distance = canonical_codes(c.distance_lengths);
    BitWriter w = dynamic_block(c.hlit, c.hdist, c.sequence);
    put(w, literal, 'a');
    put(w, literal, 'b');
    put(w, literal, 257);  // length 3
    put(w, distance, 1);   // distance 2
    put(w, literal, 256);
    expect_stream(c.what, w.bytes(), "ababa");
  }
}

TEST(DynamicBlock, AcceptsIncompleteCodesUntilAnUnusedCodeTurnsUp) {
  std::vector<Code> literal = ab_literal_codes(258);

  // One distance code (0, distance 1) of 1 bit: '0'; '1' leads nowhere.
  BitWriter single = dynamic_block(258, 1, ab_literal_sequence({{1}}));
  put(single, literal, 'a');
  put(single, literal, 257);  // length 3
  BitWriter single_unused = single;
  single.put_code(0, 1);  // distance 1
  put(single, literal, 256);
  single_unused.put_code(1, 1);

  // No distance code at all: literals decode, a length does not.
  BitWriter none = dynamic_block(258, 1, ab_literal_sequence({{0}}));
  BitWriter none_length = none;
  for (char c : std::string("abba")) put(none, literal, static_cast<uint8_t>(c));
  put(none, literal, 256);
  put(none_length, literal, 'a');
  put(none_length, literal, 257);  // length 3, and no distance code to follow
  none_length.put_bits(0, 8);

  // 'a' '0' and the end of block '10' only: '11' leads nowhere.
  BitWriter unused = dynamic_block(257, 1, {{18, 86}, {1}, {18, 127}, {18, 9}, {2}, {0}});
  unused.put_code(0, 1);  // 'a'
  unused.put_code(3, 2);  // '11'
  unused.put_bits(0, 8);

  expect_stream("a single distance code of 1 bit", single.bytes(), "aaaa");
  expect_stream("the unused half of a single distance code", single_unused.bytes(), "");
  expect_stream("no distance codes, only literals", none.bytes(), "abba");
  expect_stream("no distance codes, and a length", none_length.bytes(), "");
  expect_stream("an unused literal/length code", unused.bytes(), "");
}

// HLIT 288 and HDIST 32: every literal/length symbol 9 bits (its code is
// the symbol's number), every distance code 5 bits (likewise). 286, 287 and
// the distance codes 30 and 31 get codes, but never stand for anything.
TEST(DynamicBlock, TakesAllTheSymbolsButRefusesTheFourThatMeanNothing) {
  std::vector<uint8_t> lengths(288, 9);
  lengths.insert(lengths.end(), 32, 5);
  struct Case {
    const char* what;
    uint32_t length_symbol;
    uint32_t distance_code;
    const char* want;
  } cases[] = {
      {"length 3, distance 1", 257, 0, "Hiiii"},
      {"symbol 286", 286, 0, ""},
      {"symbol 287", 287, 0, ""},
      {"distance code 30", 257, 30, ""},
      {"distance code 31", 257, 31, ""},
  };
  for (const Case& c : cases) {
    BitWriter w = dynamic_block(288, 32, stream_test::plain(lengths));
    w.put_code('H', 9);
    w.put_code('i', 9);
    w.put_code(c.length_symbol, 9);
    w.put_code(c.distance_code, 5);
    w.put_code(256, 9);  // end of block
    expect_stream(c.what, w.bytes(), c.want);
  }
}

// Lengths whose codes cannot all exist: a later code runs into an earlier
// one, in whichever tree, in whatever order the symbols come.
TEST(DynamicBlock, RefusesOverSubscribedLengths) {
  std::vector<uint8_t> three_of_1_bit(19, 0);
  three_of_1_bit[0] = three_of_1_bit[2] = three_of_1_bit[18] = 1;
  struct Case {
    const char* what;
    uint32_t hlit;
    uint32_t hdist;
    std::vector<LengthSymbol> sequence;
    std::vector<uint8_t> code_length_lengths;
  } cases[] = {
      {"three literal/length symbols of 1 bit",
       257,
       1,
       {{18, 86}, {1}, {1}, {1}, {18, 127}, {18, 7}, {2}, {1}},
       every_symbol_5_bits},
      {"1, 2, 1 bits: the longer code first",
       257,
       1,
       {{18, 86}, {2}, {1}, {18, 127}, {18, 8}, {1}, {1}},
       every_symbol_5_bits},
      {"three distance codes of 1 bit", 258, 3, ab_literal_sequence({{1}, {1}, {1}}),
       every_symbol_5_bits},
      {"three code-length symbols of 1 bit", 257, 1, {}, three_of_1_bit},
  };
  for (const Case& c : cases) {
    BitWriter w = dynamic_block(c.hlit, c.hdist, c.sequence, c.code_length_lengths);
    w.put_bits(0, 16);
    expect_stream(c.what, w.bytes(), "");
  }
}

// A final fixed block around `body`.
std::vector<uint8_t> fixed_block(const std::function<void(BitWriter&)>& body) {
  BitWriter w;
  w.put_bits(1, 1);  // BFINAL
  w.put_bits(1, 2);  // BTYPE: fixed
  body(w);
  put_fixed_end(w);
  return w.bytes();
}

TEST(FixedBlock, CopiesFromTheWholeWindowButNotBeforeTheStream) {
  std::string a259(259, 'a');
  struct Case {
    const char* what;
    std::vector<uint8_t> deflate;
    std::string want;
  } cases[] = {
      {"symbol 285: length 258 and no extra bits", fixed_block([](BitWriter& w) {
         put_fixed_literal(w, 'a');
         put_fixed_copy(w, 258, 1);
         put_fixed_literal(w, 'b');
       }),
       a259 + "b"},
      {"a copy longer than its distance repeats what it makes", fixed_block([](BitWriter& w) {
         for (char c : std::string("xyz")) put_fixed_literal(w, static_cast<uint8_t>(c));
         put_fixed_copy(w, 10, 3);
       }),
       "xyzxyzxyzxyz" + std::string("x")},
      {"one byte back too far", fixed_block([](BitWriter& w) {
         put_fixed_literal(w, 'a');
         put_fixed_literal(w, 'b');
         put_fixed_copy(w, 3, 3);
       }),
       ""},
      {"symbol 286", fixed_block([](BitWriter& w) {
         put_fixed_literal(w, 'a');
         w.put_code(0xC6, 8);  // 286
       }),
       ""},
      {"symbol 287", fixed_block([](BitWriter& w) {
         put_fixed_literal(w, 'a');
         w.put_code(0xC7, 8);  // 287
       }),
       ""},
      {"distance code 30", fixed_block([](BitWriter& w) {
         put_fixed_literal(w, 'a');
         w.put_code(1, 7);   // 257: length 3
         w.put_code(30, 5);  // distance code 30
       }),
       ""},
      {"distance code 31", fixed_block([](BitWriter& w) {
         put_fixed_literal(w, 'a');
         w.put_code(1, 7);   // 257: length 3
         w.put_code(31, 5);  // distance code 31
       }),
       ""},
  };
  for (const Case& c : cases) expect_stream(c.what, c.deflate, c.want);
}

TEST(FixedBlock, ReachesTheByteProduced32768BytesEarlier) {
  std::vector<uint8_t> first(32768);
  uint32_t x = 7;
  for (uint8_t& b : first) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  BitWriter w;
  w.put_bits(0, 1);  // BFINAL
  w.put_bits(0, 2);  // BTYPE: stored
  w.align();
  w.put_bits(32768, 16);  // LEN
  w.put_bits(32767, 16);  // NLEN
  for (uint8_t b : first) w.put_byte(b);
  w.put_bits(1, 1);  // BFINAL
  w.put_bits(1, 2);  // BTYPE: fixed
  put_fixed_copy(w, 258, 32768);
  put_fixed_copy(w, 258, 32768);
  put_fixed_end(w);
  std::vector<uint8_t> want = first;
  want.insert(want.end(), first.begin(), first.begin() + 516);
  for (const Way& way : ways) {
    for (std::vector<uint32_t> sizes : {std::vector<uint32_t>{1}, {100000}, {32767, 300}}) {
      Reads run = read_stream(file_for(w.bytes(), way), sizes, way.access);
      EXPECT_FALSE(run.exit_code) << run.console;
      EXPECT_TRUE(run.bytes == want) << "reads of " << sizes[0] << ", " << way.what;
    }
  }
}

// The trees are nodes in the machine's memory: the root first, then, symbol
// by symbol, the new nodes of the code's path and the symbol's cell.
// Symbol 0's fixed code 00110000 makes the first path.
TEST(FixedBlock, BuildsItsTreesAsNodesInThePool) {
  std::vector<uint8_t> two_blocks;
  {
    BitWriter w;
    w.put_bits(0, 1);  // BFINAL
    w.put_bits(1, 2);  // BTYPE: fixed
    put_fixed_literal(w, 'a');
    put_fixed_end(w);
    w.put_bits(1, 1);  // BFINAL
    w.put_bits(1, 2);  // BTYPE: fixed
    put_fixed_literal(w, 'b');
    put_fixed_end(w);
    two_blocks = w.bytes();
  }
  testing_support::TempDir dir;
  machine::MachineConfig config;
  config.arguments = {dir.write("demo.str", gzip_member(two_blocks)).string()};
  testing_support::TestPc t(config);
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    uint32_t destination = *h.platform.allocate_high(16);
    ASSERT_EQ(h.stream.stream_read(destination, 1), 1u);
    const uint32_t pool = h.stream.node_pool();
    uint32_t node = pool;
    for (uint32_t bit : {0, 0, 1, 1, 0, 0, 0}) {  // the root and six nodes below it
      EXPECT_EQ(t.pc.read32(node + 4 * bit), node + 8) << "node at pool + " << node - pool;
      node += 8;
    }
    EXPECT_EQ(t.pc.read32(node), node + 8 + 1) << "the last bit's link: the cell, plus one";
    EXPECT_EQ(t.pc.read32(node + 8), 0u) << "the cell holds symbol 0";
    EXPECT_EQ(t.pc.read32(pool + 3448), pool + 3456) << "the distance tree's root after 3448 bytes";

    std::vector<uint8_t> first_trees(3448 + 376), second_trees(3448 + 376);
    t.pc.read_block(pool, first_trees);
    ASSERT_EQ(h.stream.stream_read(destination + 1, 1), 1u);
    t.pc.read_block(pool, second_trees);
    EXPECT_TRUE(first_trees == second_trees) << "the second fixed block builds the same trees";
    EXPECT_EQ(t.pc.read8(destination), 'a');
    EXPECT_EQ(t.pc.read8(destination + 1), 'b');
  });
  EXPECT_FALSE(code) << t.output();
}

}  // namespace
