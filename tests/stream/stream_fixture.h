// Helpers of the stream tests: a bit writer that spells DEFLATE streams
// field by field, gzip members around them, and runs of stream reads on a
// test PC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/stream_reader.h"
#include "tests/support/test_pc.h"

namespace stream_test {

using Access = host::StreamReader::MemoryAccess;

// DEFLATE's bit order: fields go in least significant bit first, Huffman
// codes most significant bit first.
class BitWriter {
 public:
  void put_bits(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) put_bit((value >> i) & 1);
  }
  void put_code(uint32_t code, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) put_bit((code >> i) & 1);
  }
  // Zero bits up to the next byte boundary.
  void align() {
    while (bit_count_ % 8 != 0) put_bit(0);
  }
  void put_byte(uint8_t b) { put_bits(b, 8); }
  uint32_t bit_count() const { return bit_count_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void put_bit(uint32_t bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | bit << (bit_count_ % 8));
    ++bit_count_;
  }
  std::vector<uint8_t> bytes_;
  uint32_t bit_count_ = 0;
};

// The fixed literal/length code of a symbol, as put_code arguments.
struct Code {
  uint32_t code;
  uint32_t length;
};
Code fixed_literal_code(uint32_t symbol);
// A literal of a fixed block.
void put_fixed_literal(BitWriter& w, uint8_t byte);
// A back-reference of a fixed block: length 3 to 258, distance 1 to 32768.
void put_fixed_copy(BitWriter& w, uint32_t length, uint32_t distance);
// A fixed block's end-of-block code.
void put_fixed_end(BitWriter& w);

// The canonical Huffman code of each symbol, from the symbols' code lengths.
std::vector<Code> canonical_codes(const std::vector<uint8_t>& lengths);

// One symbol of a dynamic block's code-length sequence, with its extra bits
// (16: 2 bits, 17: 3 bits, 18: 7 bits).
struct LengthSymbol {
  uint32_t symbol;
  uint32_t extra = 0;
};
// Each length as a code-length symbol of its own, without repeats.
std::vector<LengthSymbol> plain(const std::vector<uint8_t>& lengths);
// A dynamic block's header, after its BFINAL and BTYPE: HLIT, HDIST, HCLEN,
// the code-length code given by the lengths of its 19 symbols (in symbol
// order), and `sequence` coded with it.
void put_dynamic_header(BitWriter& w, uint32_t hlit, uint32_t hdist,
                        const std::vector<uint8_t>& code_length_lengths,
                        const std::vector<LengthSymbol>& sequence);

// A gzip member: a 10-byte header with `flags`, the data, an 8-byte trailer.
std::vector<uint8_t> gzip_member(const std::vector<uint8_t>& deflate, uint8_t flags = 0);

// What a run of reads left behind.
struct Reads {
  std::optional<int> exit_code;  // nothing when every read returned
  std::string console;
  std::vector<uint8_t> bytes;     // all bytes delivered, in order
  std::vector<uint32_t> results;  // what each read returned
  std::vector<uint8_t> window;    // the reader's blocks in the machine's memory at the end
  std::vector<uint8_t> node_pool;
};

// Reads `file` as the demo stream in calls of `sizes` (repeated in turn)
// until a call returns less than it asked for, then `after` more calls of 1
// byte. Destinations lie in extended memory, outside the pools. Without an
// `access`, the run is made in both access modes, which must agree in
// everything (a test failure names what differs); the result is theirs.
Reads read_stream(const std::vector<uint8_t>& file, const std::vector<uint32_t>& sizes,
                  std::optional<Access> access = std::nullopt, int after = 0);

// Shorthand for a run that should end with the stream's data error.
std::string data_error_report();

}  // namespace stream_test
