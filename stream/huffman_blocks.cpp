#include <algorithm>
#include <cstring>
#include <span>

#include "host/host.h"
#include "stream/stream_reader.h"

namespace host {

namespace {

constexpr uint32_t empty_link = 0;
constexpr uint32_t leaf_bit = 1;    // a link to a symbol cell is the cell's address plus one
constexpr uint32_t node_bytes = 8;  // link 0, link 1
constexpr uint32_t cell_bytes = 4;  // the symbol number
constexpr uint32_t max_code_bits = 15;
constexpr uint32_t end_of_block_symbol = 256;
constexpr uint32_t last_length_symbol = 285;
constexpr uint32_t last_distance_code = 29;

// The order in which a dynamic block gives the code lengths of the
// code-length alphabet (RFC 1951, 3.2.7).
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A root node's two links.
struct Root {
  uint32_t link0;
  uint32_t link1;
};

struct BaseAndExtra {
  uint16_t base;  // smallest value of the code
  uint8_t extra;  // extra bits after the code
  uint32_t mask;  // 2^extra - 1
};

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // little-endian, as the PC's words
  return v;
}

uint32_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Keeps the compiler from folding the value into the sums it takes part in:
// the walk wants the side of a node (which needs only the input bit) ready
// before the link's place arrives, so that one addition follows each load.
template <typename T>
void keep_apart(T& value) {
#if defined(__GNUC__)
  asm("" : "+r"(value));
#else
  (void)value;
#endif
}

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Copies `run` bytes of the window's copy from `from` to `to`, neither range
// passing the window's end, with the result of a copy byte by byte: where
// the distance is shorter than the run, the bytes just made repeat.
inline void copy_in_window(uint8_t* window, uint32_t to, uint32_t from, uint32_t run,
                           uint32_t distance) {
  uint8_t* out = window + to;
  const uint8_t* in = window + from;
  if (distance >= 8 && run >= 8) {
    // Each 8 bytes read were made before the 8 written; the last 8 may
    // write again bytes of the ones before, with the same values.
    for (uint32_t i = 0; i + 8 < run; i += 8) std::memcpy(out + i, in + i, 8);
    std::memcpy(out + run - 8, in + run - 8, 8);
  } else if (distance == 1) {
    std::memset(out, *in, run);
  } else {
    for (uint32_t i = 0; i < run; ++i) out[i] = in[i];
  }
}

constexpr BaseAndExtra row(uint16_t base, uint8_t extra) {
  return {base, extra, (1u << extra) - 1};
}

// Lengths of the symbols 257 to 285 (RFC 1951, 3.2.5).
constexpr BaseAndExtra length_table[29] = {
    row(3, 0),   row(4, 0),   row(5, 0),   row(6, 0),   row(7, 0),  row(8, 0),
    row(9, 0),   row(10, 0),  row(11, 1),  row(13, 1),  row(15, 1), row(17, 1),
    row(19, 2),  row(23, 2),  row(27, 2),  row(31, 2),  row(35, 3), row(43, 3),
    row(51, 3),  row(59, 3),  row(67, 4),  row(83, 4),  row(99, 4), row(115, 4),
    row(131, 5), row(163, 5), row(195, 5), row(227, 5), row(258, 0)};

// Distances of the distance codes 0 to 29 (RFC 1951, 3.2.5).
constexpr BaseAndExtra distance_table[30] = {
    row(1, 0),     row(2, 0),     row(3, 0),     row(4, 0),      row(5, 1),      row(7, 1),
    row(9, 2),     row(13, 2),    row(17, 3),    row(25, 3),     row(33, 4),     row(49, 4),
    row(65, 5),    row(97, 5),    row(129, 6),   row(193, 6),    row(257, 7),    row(385, 7),
    row(513, 8),   row(769, 8),   row(1025, 9),  row(1537, 9),   row(2049, 10),  row(3073, 10),
    row(4097, 11), row(6145, 11), row(8193, 12), row(12289, 12), row(16385, 13), row(24577, 13)};

}  // namespace

// Calls fn(flat, copy, size) for the pieces of [from, from + size) in the
// pool and their places in the pool's copy, which wrap at its end.
template <typename Fn>
void StreamReader::for_each_pool_piece(uint32_t from, uint32_t size, Fn fn) {
  while (size != 0) {
    uint32_t at = from & pool_mask;
    uint32_t piece = std::min(size, pool_copy_size - at);
    fn(from, &pool_copy_[at], piece);
    from += piece;
    size -= piece;
  }
}

// The node pool: nodes and symbol cells are taken one after the other from
// its start, anew for every block. Trees of codes that do not collide need
// at most 4340 of its 16384 bytes, so running out means broken input.
uint32_t StreamReader::take_pool(uint32_t size) {
  if (node_next_ - node_pool_ > node_pool_size - size) data_error();
  uint32_t at = node_next_;
  node_next_ += size;
  return at;
}

uint32_t StreamReader::read_link(uint32_t address) {
  if (access_ == MemoryAccess::direct) return platform_.read32(address);
  return load32(&pool_copy_[address & pool_mask]);
}

void StreamReader::write_link(uint32_t address, uint32_t value) {
  if (access_ == MemoryAccess::direct) {
    platform_.write32(address, value);
    return;
  }
  uint32_t at = address & pool_mask;
  if (at <= pool_copy_size - 4) {
    std::memcpy(&pool_copy_[at], &value, 4);
  } else {
    for (uint32_t i = 0; i < 4; ++i) {
      pool_copy_[(at + i) & pool_mask] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  if (at < copy_slack || at > pool_copy_size - 4) {
    std::memcpy(&pool_copy_[pool_copy_size], &pool_copy_[0], copy_slack);
  }
}

// Mirrored access: the part of the pool built since the last flush goes
// into the machine's memory.
void StreamReader::flush_pool() {
  if (access_ == MemoryAccess::direct) return;
  for_each_pool_piece(pool_flushed_, node_next_ - pool_flushed_,
                      [&](uint32_t flat, uint8_t* copy, uint32_t size) {
                        platform_.write_block(flat, std::span<const uint8_t>(copy, size));
                      });
  pool_flushed_ = node_next_;
}

// The pool's copy from the machine's memory.
void StreamReader::load_pool_copy() {
  for_each_pool_piece(node_pool_, node_pool_size, [&](uint32_t flat, uint8_t* copy, uint32_t size) {
    platform_.read_block(flat, std::span(copy, size));
  });
  std::memcpy(&pool_copy_[pool_copy_size], &pool_copy_[0], copy_slack);
}

// Format notes (RFC 1951, 3.2.2):
// - A Huffman code is given by the code length of each symbol alone, 0 for
//   a symbol without a code. Codes are canonical: shorter codes come before
//   longer ones, and codes of one length are consecutive numbers in the
//   order of their symbols.
// - A code's bits arrive most significant first, so the tree is walked from
//   the root with the code's top bit.
// - Lengths that over-subscribe the code space make two codes collide: one
//   would be the prefix of the other. That is an error.
// - Lengths that leave part of the code space unused are accepted; the
//   links on no code's path stay empty. No codes at all give a root with two
//   empty links.
//
// Builds the tree of symbols 0 to n - 1, whose lengths are code_lengths_
// from `first` on, and returns its root. New nodes come from the pool in
// path order, each followed by its symbol's cell.
uint32_t StreamReader::build_tree(uint32_t first, uint32_t n) {
  const uint8_t* length = &code_lengths_[first];  // length of symbol i is length[i]

  length_counts_.fill(0);
  for (uint32_t i = 0; i < n; ++i) ++length_counts_[length[i]];

  // The first code of each length.
  uint32_t code = 0;  // first code of the length L
  for (uint32_t L = 1; L <= max_code_bits; ++L) {
    uint32_t shorter = L == 1 ? 0 : length_counts_[L - 1];  // length 0 holds no codes
    code = (code + shorter) << 1;
    next_code_[L] = code;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (length[i] != 0) symbol_codes_[i] = next_code_[length[i]]++;
  }

  uint32_t root = take_pool(node_bytes);
  write_link(root, empty_link);
  write_link(root + 4, empty_link);

  for (uint32_t i = 0; i < n; ++i) {
    uint32_t bits_left = length[i];  // bits of the code still to place
    if (bits_left == 0) continue;
    uint32_t node = root;  // where the walk stands
    for (;;) {
      --bits_left;
      uint32_t bit = (symbol_codes_[i] >> bits_left) & 1;  // only the low L bits count
      uint32_t link_at = node + 4 * bit;                   // link 0 or link 1
      uint32_t link = read_link(link_at);
      if (link != empty_link) {
        if ((link & leaf_bit) != 0 || bits_left == 0) data_error();  // the codes collide
        node = link;
        continue;
      }
      if (bits_left == 0) {
        uint32_t cell = take_pool(cell_bytes);
        write_link(cell, i);
        write_link(link_at, cell + leaf_bit);
        break;
      }
      uint32_t fresh = take_pool(node_bytes);
      write_link(fresh, empty_link);
      write_link(fresh + 4, empty_link);
      write_link(link_at, fresh);
      node = fresh;
    }
  }
  flush_pool();
  return root;
}

// Walks the tree one input bit at a time, from the root to a leaf: at most
// 15 steps. A code that leads into an empty link is broken input.
uint32_t StreamReader::decode_symbol(uint32_t root) {
  uint32_t node = root;  // where the walk stands
  if (access_ == MemoryAccess::direct) {
    for (;;) {
      uint32_t link = platform_.read32(node + 4 * (bit_buffer_ & 1));
      drop_bit();
      if ((link & leaf_bit) != 0) return platform_.read32(link - leaf_bit);
      if (link == empty_link) data_error();
      node = link;
    }
  }
  // The same walk over the pool's copy, with the bit buffer held in
  // registers between the bytes that come in.
  const uint8_t* pool = pool_copy_.data();
  uint32_t buffer = bit_buffer_;  // bit_buffer_
  uint32_t count = bit_count_;    // bit_count_
  for (;;) {
    uint32_t link = load32(pool + (node & pool_mask) + 4 * (buffer & 1));
    buffer >>= 1;
    if (--count == 24) {
      buffer |= static_cast<uint32_t>(get_byte()) << 24;
      count = 32;
    }
    if ((link & leaf_bit) != 0) {
      bit_buffer_ = buffer;
      bit_count_ = count;
      return load32(pool + ((link - leaf_bit) & pool_mask));
    }
    if (link == empty_link) data_error();
    node = link;
  }
}

// Format notes (RFC 1951, 3.2.6):
// - The fixed literal/length code: 0 to 143 have 8 bits, 144 to 255 9 bits,
//   256 to 279 7 bits, 280 to 287 8 bits. The fixed distance code gives all
//   32 distance codes 5 bits.
// - 286, 287 and the distance codes 30 and 31 have codes but never occur in
//   valid data.
// - Both trees are built again for every fixed block.
void StreamReader::fixed_block() {
  for (uint32_t i = 0; i < 288; ++i) {
    code_lengths_[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  }
  literal_tree_ = build_tree(0, 288);
  for (uint32_t i = 0; i < 32; ++i) code_lengths_[i] = 5;
  distance_tree_ = build_tree(0, 32);
  state_ = InflateState::symbols;
}

// Format notes (RFC 1951, 3.2.7):
// - A dynamic block begins with HLIT - 257 (5 bits), HDIST - 1 (5 bits) and
//   HCLEN - 4 (4 bits): HLIT 257 to 288 literal/length lengths, HDIST 1 to
//   32 distance lengths and HCLEN 4 to 19 lengths of the code-length code.
// - The HCLEN lengths, 3 bits each, come in a fixed order of the 19
//   code-length symbols; those not given are 0.
// - With that code follow the HLIT + HDIST lengths of the two other codes,
//   as one sequence (read_code_lengths).
void StreamReader::dynamic_block() {
  uint32_t literal_count = bits(5) + 257;    // HLIT
  uint32_t distance_count = bits(5) + 1;     // HDIST
  uint32_t code_length_count = bits(4) + 4;  // HCLEN

  for (uint32_t i = 0; i < 19; ++i) code_lengths_[i] = 0;
  for (uint32_t k = 0; k < code_length_count; ++k) {
    code_lengths_[code_length_order[k]] = static_cast<uint8_t>(bits(3));
  }
  code_length_tree_ = build_tree(0, 19);

  read_code_lengths(literal_count + distance_count);
  literal_tree_ = build_tree(0, literal_count);
  distance_tree_ = build_tree(literal_count, distance_count);
  state_ = InflateState::symbols;
}

// Format notes (RFC 1951, 3.2.7):
// - Code-length symbols 0 to 15 are a length. 16 repeats the previous
//   length 3 to 6 times (2 extra bits); at the very start the previous
//   length is 0. 17 gives 3 to 10 zeros (3 extra bits), 18 gives 11 to 138
//   zeros (7 extra bits).
// - The literal/length lengths and the distance lengths are one sequence: a
//   repeat may run from one into the other.
// - A repeat that runs past the last length ends the sequence; the lengths
//   beyond are dropped.
void StreamReader::read_code_lengths(uint32_t n) {
  uint32_t i = 0;  // next length to write
  while (i < n) {
    uint32_t symbol = decode_symbol(code_length_tree_);
    if (symbol < 16) {
      code_lengths_[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;    // the length repeated
    uint32_t repeat = 0;  // how many times
    if (symbol == 16) {
      value = i == 0 ? 0 : code_lengths_[i - 1];
      repeat = 3 + bits(2);
    } else if (symbol == 17) {
      repeat = 3 + bits(3);
    } else if (symbol == 18) {
      repeat = 11 + bits(7);
    } else {
      data_error();  // only a pool overwritten by a read's destination holds such a cell
    }
    for (; repeat != 0 && i < n; --repeat) code_lengths_[i++] = value;
  }
}

// Format notes (RFC 1951, 3.2.5):
// - Literal/length symbols 0 to 255 are literal bytes, 256 ends the block,
//   257 to 285 are lengths of a back-reference (3 to 258), some followed by
//   extra bits, least significant first, which add to the symbol's base.
// - A length is followed by a distance code (0 to 29) and its extra bits:
//   the distance, 1 to 32768, counted back from the next byte.
// - A back-reference may not reach before the stream's first byte.
// - Length and distance are complete before the first byte is copied.
void StreamReader::symbols() {
  for (;;) {
    if (access_ == MemoryAccess::mirrored && symbols_over_copies()) return;
    if (one_symbol()) return;
  }
}

// One symbol with its back-reference, the bit buffer taking the file byte by
// byte. True when the symbol loop must return: the call's output is
// complete, or the block has ended.
bool StreamReader::one_symbol() {
  uint32_t symbol = decode_symbol(literal_tree_);
  if (symbol < 256) return put_byte(static_cast<uint8_t>(symbol));
  if (symbol == end_of_block_symbol) {
    end_of_block();
    return true;
  }
  if (symbol > last_length_symbol) data_error();  // 286 and 287 never occur

  const BaseAndExtra& length = length_table[symbol - 257];
  copy_left_ = length.base + (bit_buffer_ & length.mask);
  drop_bits(length.extra);
  uint32_t code = decode_symbol(distance_tree_);  // distance code
  if (code > last_distance_code) data_error();    // 30 and 31 never occur
  const BaseAndExtra& distance = distance_table[code];
  copy_distance_ = distance.base + (bit_buffer_ & distance.mask);
  drop_bits(distance.extra);
  if (!window_full_ && copy_distance_ > window_pos_) data_error();  // before the first byte

  state_ = InflateState::copy;
  return copy();
}

// The symbol loop over the copies, while the input lies well inside the
// piece: up to 64 input bits are held in a register, filled from the input
// buffer's copy 8 bytes at a time, and everything the loop changes stays in
// locals until it stops. One symbol with its back-reference takes at most
// 15 + 5 + 15 + 13 = 48 bits, so the loop goes on only while 48 more bits
// cannot bring the next byte of the file due past the last byte of the
// piece that came from the file: up to there the byte-by-byte bit buffer
// would read no piece and meet no end of the file. When it stops, the bit
// buffer and the input position are set to what that way would hold.
// True as one_symbol; false when the input came near the piece's end.
bool StreamReader::symbols_over_copies() {
  constexpr uint32_t most_bits = 48;       // one symbol with its back-reference
  constexpr uint32_t broken = UINT32_MAX;  // a walk into an empty link, or too deep
  uint32_t start = piece_offset();
  // The bit buffer's bytes must all be of this piece: the four before `start`.
  if (start < 4) return false;
  const uint8_t* input = input_copy_.data();
  const uint8_t* pool = pool_copy_.data();
  uint8_t* window = window_copy_.data();
  // The two roots' links (nothing changes the pool during a block): the
  // first step of every walk takes one of them without a load.
  const Root literal_root{read_link(literal_tree_), read_link(literal_tree_ + 4)};
  const Root distance_root{read_link(distance_tree_), read_link(distance_tree_ + 4)};
  // The loop goes on while the input position stays bit_limit bits before
  // the end of what the file delivered.
  const uint32_t bit_limit = most_bits + 32;
  const uint32_t end_bits = 8 * input_real_;
  // The input bits from bit `8 * next - count` of the piece on: bit 0 of
  // `bits` is that bit, and `count` bits are loaded.
  uint64_t bits = bit_buffer_;
  uint32_t count = bit_count_;
  uint32_t next = start;       // next byte of the piece to load
  uint32_t pos = window_pos_;  // window_pos_
  uint32_t left = out_left_;   // out_left_

  // One symbol, one bit per step from the root; a valid tree is at most 15
  // deep. The step to the next node takes only the link's low 16 bits, its
  // place in the copy, so that one load follows the other; the whole link is
  // read beside it for the test of an empty link.
  auto decode = [&](const Root& root) {
    uint32_t link = (bits & 1) != 0 ? root.link1 : root.link0;
    bits >>= 1;
    --count;
    size_t at = static_cast<uint16_t>(link);  // the node's place in the copy
    if ((link & leaf_bit) != 0) return load32(pool + at - leaf_bit);
    if (link == empty_link) return broken;
    for (uint32_t steps = 2;; ++steps) {
      const uint8_t* side = pool + 4 * static_cast<size_t>(bits & 1);  // link 0 or link 1
      keep_apart(side);
      const uint8_t* link_at = side + at;
      bits >>= 1;
      --count;
      at = load16(link_at);
      if ((at & leaf_bit) != 0) return load32(pool + at - leaf_bit);
      if (load32(link_at) == empty_link || steps == max_code_bits) return broken;
    }
  };
  auto extra_bits = [&](const BaseAndExtra& e) {
    uint32_t value = e.base + (static_cast<uint32_t>(bits) & e.mask);
    bits >>= e.extra;
    count -= e.extra;
    return value;
  };

  for (;;) {
    if (8 * next - count + bit_limit > end_bits) {
      leave_copies(8 * next - count, pos, left);
      return false;
    }
    if (count < most_bits) {
      bits |= load64(input + next) << count;
      next += (63 - count) / 8;
      count |= 56;
    }
    uint32_t symbol = decode(literal_root);
    if (symbol < 256) {
      window[pos] = static_cast<uint8_t>(symbol);
      if (++pos == window_size) pos = wrap_window_copy();
      if (--left == 0) {
        leave_copies(8 * next - count, pos, left);
        return true;
      }
      continue;
    }
    if (symbol == end_of_block_symbol) {
      leave_copies(8 * next - count, pos, left);
      end_of_block();
      return true;
    }
    if (symbol > last_length_symbol) {  // 286 and 287 never occur
      leave_copies(8 * next - count, pos, left);
      data_error();
    }
    uint32_t length = extra_bits(length_table[symbol - 257]);
    uint32_t code = decode(distance_root);  // distance code
    if (code > last_distance_code) {        // 30 and 31 never occur
      leave_copies(8 * next - count, pos, left);
      data_error();
    }
    uint32_t distance = extra_bits(distance_table[code]);
    if (!window_full_ && distance > pos) {  // before the first byte
      leave_copies(8 * next - count, pos, left);
      data_error();
    }

    while (length != 0) {
      uint32_t from = (pos - distance) & (window_size - 1);
      uint32_t run = std::min({length, left, window_size - pos, window_size - from});
      copy_in_window(window, pos, from, run, distance);
      pos += run;
      length -= run;
      left -= run;
      if (pos == window_size) pos = wrap_window_copy();
      if (left == 0) {
        leave_copies(8 * next - count, pos, left);
        copy_left_ = length;
        copy_distance_ = distance;
        state_ = length != 0 ? InflateState::copy : InflateState::symbols;
        return true;
      }
    }
  }
}

// The window's copy is full: written out, it starts again at 0.
uint32_t StreamReader::wrap_window_copy() {
  window_pos_ = window_size;
  window_wrapped();
  return 0;
}

// The loop over the copies stops with `position` bits of the piece consumed:
// the bit buffer holds what the byte-by-byte way would, the four bytes it
// has taken last, less the bits consumed of the first.
void StreamReader::leave_copies(uint32_t position, uint32_t pos, uint32_t left) {
  uint32_t offset = position / 8 + 4;  // bytes of the piece taken
  input_next_ = input_buffer_ + offset;
  input_left_ = input_buffer_size - offset;
  bit_count_ = 32 - position % 8;
  bit_buffer_ = load32(&input_copy_[offset - 4]) >> (position % 8);
  window_pos_ = pos;
  out_left_ = left;
}

// A back-reference, byte by byte: when the distance is shorter than the
// length, the copy repeats bytes it has just produced. True when the call's
// output is complete.
bool StreamReader::copy() {
  if (access_ == MemoryAccess::direct) {
    while (copy_left_ != 0) {
      --copy_left_;
      if (put_byte(window_byte(copy_distance_))) return true;
    }
    state_ = InflateState::symbols;
    return false;
  }
  // The same over the window's copy, in runs that end where the call's
  // output, the copy, or the window's end (at either side) does.
  while (copy_left_ != 0) {
    uint32_t from = (window_pos_ - copy_distance_) & (window_size - 1);
    uint32_t run = std::min({copy_left_, out_left_, window_size - window_pos_, window_size - from});
    copy_in_window(window_copy_.data(), window_pos_, from, run, copy_distance_);
    window_pos_ += run;
    copy_left_ -= run;
    out_left_ -= run;
    if (window_pos_ == window_size) window_wrapped();
    if (out_left_ == 0) return true;
  }
  state_ = InflateState::symbols;
  return false;
}

}  // namespace host
