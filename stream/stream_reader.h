// The inflated demo stream: one gzip member (RFC 1952) holding a DEFLATE
// stream (RFC 1951), read from the demo file and inflated on demand. Each
// `stream_read` decodes exactly as far as it must to deliver its bytes, then
// leaves the decoder suspended, to go on with the very next byte in the next
// call.
//
// stream_reader.cpp   stream_read, the gzip header, the bit input, the
//                     window and the output step, the block loop, stored
//                     blocks.
// huffman_blocks.cpp  Huffman trees in the node pool, fixed and dynamic
//                     blocks, the symbol loop and back-reference copies.
//
// The three blocks of the reader (input buffer, window, node pool) lie in the
// machine's memory, where DOS and everyone else see them. Decoding reads them
// from native copies and writes through, in runs, so that the machine's
// memory holds the same bytes at every return; a read whose destination
// overlaps one of the blocks turns the copies off for good, and every access
// then goes through the platform one by one.
//
// Over the copies, the symbol loop of a Huffman block runs with its state in
// registers and takes its input bits straight from the input buffer's copy,
// as long as the symbol cannot reach the last bytes of the piece; there, and
// everywhere else, the bit buffer takes the file byte by byte. Either way the
// tree is walked one bit at a time, and every return leaves the bit buffer,
// the input position and the window exactly where the byte-by-byte way would.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace host {

class Host;

class StreamReader {
 public:
  static constexpr uint32_t input_buffer_size = 32768;  // one DOS read
  static constexpr uint32_t window_size = 32768;        // the longest back-reference
  static constexpr uint32_t node_pool_size = 16384;     // trees of one block

  enum class StreamState : uint8_t {
    running = 0,
    not_started = 1,
    finished = 2,
  };
  // How decoding reaches the three blocks in the machine's memory.
  enum class MemoryAccess : uint8_t {
    mirrored,  // native copies read, writes go through in runs
    direct,    // every access through the platform, byte by byte
  };

  explicit StreamReader(Host& host);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Stores the next `count` bytes of the stream at the flat address
  // `destination` and returns how many it stored: `count`, unless the
  // stream ended during this call. Failures end the run.
  uint32_t stream_read(uint32_t destination, uint32_t count);

  // For tests and benchmarks: both ways give the same bytes, the same memory
  // and the same DOS calls.
  void set_memory_access(MemoryAccess access);
  MemoryAccess memory_access() const { return access_; }

  StreamState stream_state() const { return stream_state_; }
  uint32_t input_buffer() const { return input_buffer_; }  // flat; 0 before the first read
  uint32_t window() const { return window_; }
  uint32_t node_pool() const { return node_pool_; }

 private:
  // Where the decoder stands between two bytes of output.
  enum class InflateState : uint8_t {
    block_header,           // next: BFINAL and BTYPE of a block
    stored_bytes,           // stored block: `stored_left_` bytes still to deliver
    stored_byte_delivered,  // stored block: the byte just delivered still fills bits 0-7
    symbols,                // Huffman block: next is a literal/length code
    copy,                   // Huffman block: a back-reference still being copied
  };

  // stream_reader.cpp
  void start_stream();
  void read_gzip_header();
  void read_piece();
  uint8_t get_byte();
  void drop_bits(uint32_t k);
  void drop_bit();
  uint32_t bits(uint32_t k);
  bool put_byte(uint8_t b);
  uint8_t window_byte(uint32_t distance);
  uint32_t piece_offset() const { return input_buffer_size - input_left_; }
  void window_wrapped();
  void flush_output();
  void inflate();
  void block_header();
  void end_of_block();
  void stored_header();
  void stored_bytes();
  [[noreturn]] void data_error();

  // huffman_blocks.cpp
  uint32_t take_pool(uint32_t size);
  uint32_t read_link(uint32_t address);
  void write_link(uint32_t address, uint32_t value);
  void flush_pool();
  void load_pool_copy();
  template <typename Fn>
  void for_each_pool_piece(uint32_t from, uint32_t size, Fn fn);
  uint32_t build_tree(uint32_t first, uint32_t n);
  uint32_t decode_symbol(uint32_t root);
  void read_code_lengths(uint32_t n);
  void fixed_block();
  void dynamic_block();
  void symbols();
  bool one_symbol();
  bool symbols_over_copies();
  uint32_t wrap_window_copy();
  void leave_copies(uint32_t position, uint32_t pos, uint32_t left);
  bool copy();

  Host& host_;
  platform::Platform& platform_;
  MemoryAccess access_ = MemoryAccess::mirrored;

  StreamState stream_state_ = StreamState::not_started;
  InflateState state_ = InflateState::block_header;

  // Input.
  uint32_t input_buffer_ = 0;  // flat, below 1 MB: DOS reads into it
  uint32_t input_next_ = 0;    // flat: next unread byte of the piece
  uint32_t input_left_ = 0;    // bytes of the piece not yet taken
  uint32_t input_real_ = 0;    // bytes of the piece that came from the file
  uint32_t bit_buffer_ = 0;    // input bits not yet consumed, next in bit 0
  uint32_t bit_count_ = 0;     // input bits in `bit_buffer_`: 25 to 32 once running

  // Output.
  uint32_t window_ = 0;       // flat: the last 32768 bytes produced, a ring
  uint32_t window_pos_ = 0;   // where the next produced byte goes in `window_`
  bool window_full_ = false;  // 32768 bytes or more produced since the start
  uint32_t flush_from_ = 0;   // first byte of `window_` not yet written out (mirrored)
  uint32_t out_next_ = 0;     // flat: where the next byte written out goes in the destination
  uint32_t out_left_ = 0;     // bytes the current call still has to produce

  // The block being decoded.
  bool final_block_ = false;    // BFINAL
  uint32_t stored_left_ = 0;    // stored block: bytes still to deliver
  uint32_t copy_left_ = 0;      // back-reference: bytes still to copy
  uint32_t copy_distance_ = 0;  // back-reference: how far back, 1 to 32768

  // Huffman trees: nodes of two links (link 0, link 1) and symbol cells, at
  // flat addresses in the node pool. A link is 0 (empty), the address of a
  // node, or the address of a symbol cell plus one (a leaf).
  uint32_t node_pool_ = 0;         // flat, 16384 bytes
  uint32_t node_next_ = 0;         // flat: next free byte of the pool
  uint32_t pool_flushed_ = 0;      // flat: the pool is written out below this (mirrored)
  uint32_t code_length_tree_ = 0;  // root, dynamic block headers only
  uint32_t literal_tree_ = 0;      // root of the literal/length tree
  uint32_t distance_tree_ = 0;     // root of the distance tree

  // Work arrays of the tree builds.
  std::array<uint8_t, 320> code_lengths_{};  // length of each symbol, 0 = no code
  std::array<uint32_t, 288> symbol_codes_{};
  std::array<uint32_t, 16> next_code_{};
  std::array<uint16_t, 16> length_counts_{};

  // Native copies of the three blocks (mirrored access). The input's copy
  // has 8 bytes more, so that 8 bytes can be loaded from any place in the
  // piece. The pool's copy holds the byte at flat address a at index
  // a mod 65536 (the pool is shorter, so each of its bytes has a place of its
  // own; the other places stay 0, empty links), and repeats its first 8
  // bytes after the end: the low 16 bits of a link are then the index of
  // what it names, and no read at such an index leaves the copy.
  static constexpr uint32_t copy_slack = 8;
  static constexpr uint32_t pool_copy_size = 0x10000;
  static constexpr uint32_t pool_mask = pool_copy_size - 1;
  std::vector<uint8_t> input_copy_;
  std::vector<uint8_t> window_copy_;
  std::vector<uint8_t> pool_copy_;
};

// The steps taken for every bit and every byte, here so that both halves of
// the decoder inline them.

// Consumes one input bit; after every eighth, the next byte of the file
// comes in at the top, keeping 25 to 32 bits ahead.
inline void StreamReader::drop_bit() {
  bit_buffer_ >>= 1;
  if (--bit_count_ == 24) {
    bit_buffer_ |= static_cast<uint32_t>(get_byte()) << 24;
    bit_count_ = 32;
  }
}

// The output step: the byte goes to the caller's destination and into the
// window. True when it was the last byte the current call asked for: the
// decoder then stops on the spot.
inline bool StreamReader::put_byte(uint8_t b) {
  if (access_ == MemoryAccess::direct) {
    platform_.write8(out_next_++, b);
    platform_.write8(window_ + window_pos_, b);
  } else {
    window_copy_[window_pos_] = b;  // written out later, by flush_output
  }
  if (++window_pos_ == window_size) window_wrapped();
  return --out_left_ == 0;
}

// The byte produced `distance` bytes ago, 1 to 32768.
inline uint8_t StreamReader::window_byte(uint32_t distance) {
  uint32_t at = (window_pos_ - distance) & (window_size - 1);
  if (access_ == MemoryAccess::direct) return platform_.read8(window_ + at);
  return window_copy_[at];
}

}  // namespace host
