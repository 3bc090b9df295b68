#include "stream/stream_reader.h"

#include <algorithm>
#include <bit>
#include <span>

#include "host/host.h"

namespace host {

static_assert(std::endian::native == std::endian::little,
              "the node pool's copy is written out as the PC's little-endian words");

namespace {

constexpr std::string_view data_error_message = "Error in data stream";
constexpr std::string_view past_end_message = "Input past end";

// True when [start, start + size) and [block, block + block_size) share a
// byte, counting addresses modulo 2^32 as the machine does.
bool overlaps(uint32_t start, uint32_t size, uint32_t block, uint32_t block_size) {
  return block - start < size || start - block < block_size;
}

}  // namespace

StreamReader::StreamReader(Host& host)
    : host_(host),
      platform_(host.platform),
      input_copy_(input_buffer_size + copy_slack),
      window_copy_(window_size),
      pool_copy_(pool_copy_size + copy_slack) {}

// Format notes:
// - The caller gets the next `count` bytes of the inflated stream. A read of
//   0 bytes does nothing at all: it neither starts a stream nor fails on a
//   finished one.
// - The first non-empty read checks the gzip header and allocates the three
//   blocks; every later one resumes the decoder where the previous one
//   stopped.
// - A read that asks for more than is left gets what was left, and the
//   stream is finished; a non-empty read after that ends the run.
uint32_t StreamReader::stream_read(uint32_t destination, uint32_t count) {
  if (count == 0) return 0;
  out_next_ = destination;
  out_left_ = count;
  if (stream_state_ == StreamState::finished) host_.error_exit(std::string(past_end_message));
  if (stream_state_ == StreamState::not_started) start_stream();

  // Bytes written into one of the reader's own blocks change what decoding
  // reads there later; only the byte-by-byte way keeps that exact.
  if (access_ == MemoryAccess::mirrored &&
      (overlaps(destination, count, input_buffer_, input_buffer_size) ||
       overlaps(destination, count, window_, window_size) ||
       overlaps(destination, count, node_pool_, node_pool_size))) {
    set_memory_access(MemoryAccess::direct);
  }

  inflate();
  flush_output();
  return count - out_left_;  // the bytes this call produced
}

void StreamReader::set_memory_access(MemoryAccess access) {
  if (access == access_) return;
  if (access == MemoryAccess::direct) {
    // The machine's memory must hold everything the copies hold.
    flush_output();
    flush_pool();
  } else {
    // The copies start again from what the machine's memory holds.
    if (input_buffer_ != 0) {
      platform_.read_block(input_buffer_, std::span(input_copy_.data(), input_buffer_size));
    }
    if (window_ != 0) platform_.read_block(window_, window_copy_);
    if (node_pool_ != 0) load_pool_copy();
    flush_from_ = window_pos_;
    pool_flushed_ = node_next_;
  }
  access_ = access;
}

// The first non-empty read: the gzip header, then the window and the node
// pool, in this order after the input buffer.
void StreamReader::start_stream() {
  stream_state_ = StreamState::running;
  read_gzip_header();
  window_ = host_.memory.alloc_any(window_size);
  window_pos_ = 0;
  flush_from_ = 0;
  node_pool_ = host_.memory.alloc_any(node_pool_size);
  node_next_ = node_pool_;
  pool_flushed_ = node_pool_;
  state_ = InflateState::block_header;
}

// Format notes (RFC 1952):
// - A member begins with ten bytes: ID1 = 1Fh, ID2 = 8Bh, CM = 8 (deflate),
//   FLG, MTIME (4 bytes), XFL, OS.
// - FLG bit 0 (FTEXT) is only a hint. Bits 1 to 4 (FHCRC, FEXTRA, FNAME,
//   FCOMMENT) announce optional fields between the header and the data; a
//   demo file carries none, and a member with any of them is refused.
// - MTIME, XFL and OS say nothing the reader needs.
// - The member's trailer (CRC-32, ISIZE) is never read.
void StreamReader::read_gzip_header() {
  input_buffer_ = host_.memory.alloc_low(input_buffer_size);
  input_left_ = 0;  // the first get_byte reads the first piece of the file

  uint8_t id1 = get_byte();                  // 1Fh
  uint8_t id2 = get_byte();                  // 8Bh
  uint8_t method = get_byte();               // CM: 8 = deflate
  uint8_t flags = get_byte();                // FLG
  constexpr uint8_t optional_fields = 0x1E;  // FHCRC 02h, FEXTRA 04h, FNAME 08h, FCOMMENT 10h
  if (id1 != 0x1F || id2 != 0x8B || method != 8 || (flags & optional_fields) != 0) {
    data_error();
  }
  for (int i = 0; i < 6; ++i) get_byte();  // MTIME, XFL, OS

  bit_buffer_ = 0;
  for (uint32_t i = 0; i < 4; ++i) bit_buffer_ |= static_cast<uint32_t>(get_byte()) << (8 * i);
  bit_count_ = 32;
}

// The next piece of the file, 32768 bytes asked of DOS. Only the bytes DOS
// really delivered count: a byte past them lies beyond the file's end.
void StreamReader::read_piece() {
  host_.demo_file.read_file_chunk(input_buffer_, static_cast<uint16_t>(input_buffer_size));
  input_next_ = input_buffer_;
  input_left_ = input_buffer_size;
  input_real_ = std::min<uint32_t>(host_.demo_file.last_read_count(), input_buffer_size);
  if (access_ == MemoryAccess::mirrored && input_real_ != 0) {
    platform_.read_block(input_buffer_, std::span(input_copy_.data(), input_real_));
  }
}

// The next byte of the file.
uint8_t StreamReader::get_byte() {
  if (input_left_ == 0) read_piece();
  uint32_t offset = input_buffer_size - input_left_;  // position in the piece
  // The file ended before this byte: a well-formed file never gets here, as
  // the four bytes read ahead stay inside its 8-byte trailer.
  if (offset >= input_real_) data_error();
  uint8_t b = access_ == MemoryAccess::direct ? platform_.read8(input_next_) : input_copy_[offset];
  ++input_next_;
  --input_left_;
  return b;
}

// Consumes the next k input bits (0 to 16), as k single bits: a byte comes
// in whenever the count falls to 24.
void StreamReader::drop_bits(uint32_t k) {
  while (k != 0) {
    uint32_t step = std::min(k, bit_count_ - 24);  // bits before the next byte is due
    bit_buffer_ >>= step;
    bit_count_ -= step;
    k -= step;
    if (bit_count_ == 24) {
      bit_buffer_ |= static_cast<uint32_t>(get_byte()) << 24;
      bit_count_ = 32;
    }
  }
}

// The next k input bits (0 to 16) as a number, the first bit least
// significant, consumed.
uint32_t StreamReader::bits(uint32_t k) {
  uint32_t value = bit_buffer_ & ((1u << k) - 1);
  drop_bits(k);
  return value;
}

void StreamReader::window_wrapped() {
  flush_output();
  window_pos_ = 0;
  flush_from_ = 0;
  window_full_ = true;
}

// Mirrored access: the bytes produced since the last flush, a run of the
// window's copy, go to the destination and into the window.
void StreamReader::flush_output() {
  if (access_ == MemoryAccess::direct) return;
  std::span<const uint8_t> run(window_copy_.data() + flush_from_, window_pos_ - flush_from_);
  if (run.empty()) return;
  platform_.write_block(out_next_, run);
  platform_.write_block(window_ + flush_from_, run);
  out_next_ += static_cast<uint32_t>(run.size());
  flush_from_ = window_pos_;
}

// Runs the decoder until the call has all its bytes or the final block has
// ended. Every step returns as soon as `put_byte` reports the call complete.
void StreamReader::inflate() {
  while (out_left_ != 0 && stream_state_ == StreamState::running) {
    switch (state_) {
      case InflateState::block_header:
        block_header();
        break;
      case InflateState::stored_bytes:
        stored_bytes();
        break;
      case InflateState::stored_byte_delivered:
        drop_bits(8);
        state_ = InflateState::stored_bytes;
        break;
      case InflateState::symbols:
        symbols();
        break;
      case InflateState::copy:
        copy();
        break;
    }
  }
}

// Format notes (RFC 1951, 3.2.3):
// - Every block begins with 3 bits: BFINAL (1: the stream's last block),
//   then BTYPE, 2 bits: 0 stored, 1 fixed Huffman codes, 2 dynamic Huffman
//   codes, 3 reserved (an error).
// - Trees belong to one block: the node pool starts empty for each.
void StreamReader::block_header() {
  node_next_ = node_pool_;
  pool_flushed_ = node_pool_;
  final_block_ = (bit_buffer_ & 1) != 0;
  uint32_t type = (bit_buffer_ >> 1) & 3;  // BTYPE
  drop_bits(3);
  switch (type) {
    case 0:
      stored_header();
      break;
    case 1:
      fixed_block();
      break;
    case 2:
      dynamic_block();
      break;
    default:
      data_error();
  }
}

void StreamReader::end_of_block() {
  if (final_block_) {
    stream_state_ = StreamState::finished;
  } else {
    state_ = InflateState::block_header;
  }
}

// Format notes (RFC 1951, 3.2.4):
// - A stored block skips the rest of the current byte, then gives LEN (2
//   bytes, least significant first), NLEN (LEN's one's complement), and LEN
//   bytes copied as they are.
// - LEN may be 0: the block then produces nothing.
// - When the header's 3 bits end on a byte boundary, nothing is skipped.
void StreamReader::stored_header() {
  drop_bits(bit_count_ % 8);
  uint32_t length = bit_buffer_ & 0xFFFF;  // LEN
  drop_bits(16);
  uint32_t complement = bit_buffer_ & 0xFFFF;  // NLEN
  if ((length ^ complement) != 0xFFFF) data_error();
  drop_bits(16);
  stored_left_ = length;
  state_ = InflateState::stored_bytes;
}

// The stored bytes travel through the bit buffer like any other input. Each
// is delivered, then its 8 bits are dropped; when the call ends on a stored
// byte, that drop waits for the next call.
void StreamReader::stored_bytes() {
  while (stored_left_ != 0) {
    --stored_left_;
    if (put_byte(static_cast<uint8_t>(bit_buffer_))) {
      state_ = InflateState::stored_byte_delivered;
      return;
    }
    drop_bits(8);
  }
  end_of_block();
}

// Everything produced so far reaches the machine's memory before the run
// ends, as it would have byte by byte.
void StreamReader::data_error() {
  flush_output();
  flush_pool();
  host_.error_exit(std::string(data_error_message));
}

}  // namespace host
