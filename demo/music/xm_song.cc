// Reading an XM file. Every field is read through Reader, which refuses any
// byte at or past the end of the song, so a broken file can only fail.
#include "demo/music/xm_song.h"

namespace xm {
namespace {

class Reader {
 public:
  Reader(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
  // True when `count` bytes from `offset` lie inside the song.
  bool has(uint32_t offset, uint32_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  uint8_t u8(uint32_t offset) const { return bytes_[offset]; }
  uint16_t u16(uint32_t offset) const {
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  uint32_t u32(uint32_t offset) const {
    return static_cast<uint32_t>(u16(offset)) | static_cast<uint32_t>(u16(offset + 2)) << 16;
  }

 private:
  const uint8_t* bytes_;
  uint32_t size_;
};

constexpr char signature[] = "Extended Module: ";
constexpr uint32_t signature_length = 17;

// Format notes: the header. From offset 0: the signature (17 bytes), the
// name (20), 1Ah, the tracker's name (20), the version (2; 0104h is the one
// in use), then at 60 the header size (4, counted from 60), song length,
// restart position, channels, patterns, instruments, flags (bit 0: linear
// frequency table), default speed and default BPM (2 each), and the order
// list (256 bytes).
LoadResult read_header(Song& song, const Reader& in, uint32_t& next) {
  if (!in.has(0, 80)) return LoadResult::too_short;
  for (uint32_t i = 0; i < signature_length; ++i) {
    if (in.u8(i) != static_cast<uint8_t>(signature[i])) return LoadResult::not_xm;
  }
  if (in.u16(58) != 0x0104) return LoadResult::unsupported;
  uint32_t header_size = in.u32(60);
  if (header_size < 20 || !in.has(60, header_size)) return LoadResult::too_short;
  song.song_length = in.u16(64);
  song.restart_position = in.u16(66);
  song.channels = in.u16(68);
  song.pattern_count = in.u16(70);
  song.instrument_count = in.u16(72);
  song.flags = in.u16(74);
  song.speed = in.u16(76);
  song.bpm = in.u16(78);
  if (song.song_length == 0 || song.song_length > 256) return LoadResult::bad_header;
  if (song.channels == 0 || song.channels > max_channels) return LoadResult::bad_header;
  if (song.pattern_count > max_patterns) return LoadResult::bad_header;
  if (song.instrument_count > max_instruments) return LoadResult::bad_header;
  if (song.speed == 0) song.speed = 6;
  if (song.bpm < 32) song.bpm = 125;
  if (song.speed > 31) song.speed = 31;
  if (song.bpm > 255) song.bpm = 255;
  // The order list lies inside the header's own size, which may be short.
  uint32_t listed = header_size > 20 ? header_size - 20 : 0;
  for (uint32_t i = 0; i < 256; ++i) song.orders[i] = i < listed ? in.u8(80 + i) : 0;
  next = 60 + header_size;
  return LoadResult::ok;
}

// Format notes: a pattern. Header length (4, counted from its own start),
// packing type (1, always 0), rows (2, 1 to 256), packed data size (2; 0
// for a pattern with every cell empty), then the packed data.
LoadResult read_patterns(Song& song, const Reader& in, uint32_t& next) {
  for (uint32_t p = 0; p < song.pattern_count; ++p) {
    if (!in.has(next, 9)) return LoadResult::bad_pattern;
    uint32_t header_length = in.u32(next);
    uint16_t rows = in.u16(next + 5);
    uint16_t packed = in.u16(next + 7);
    if (header_length < 9 || rows == 0 || rows > 256) return LoadResult::bad_pattern;
    if (!in.has(next, header_length)) return LoadResult::bad_pattern;
    uint32_t data = next + header_length;
    if (!in.has(data, packed)) return LoadResult::bad_pattern;
    song.patterns[p] = Pattern{data, packed, rows};
    next = data + packed;
  }
  return LoadResult::ok;
}

// Format notes: an envelope. 12 points of (tick, value), 2 bytes each, in
// the instrument header; then, elsewhere in it, the number of points, the
// sustain point, the loop start and end points and the type bits.
void read_envelope(Envelope& envelope, const Reader& in, uint32_t points, uint8_t count,
                   uint8_t sustain, uint8_t loop_start, uint8_t loop_end, uint8_t flags) {
  if (count > max_envelope_points) count = max_envelope_points;
  for (uint32_t i = 0; i < max_envelope_points; ++i) {
    envelope.points[i].tick = in.u16(points + 4 * i);
    uint16_t value = in.u16(points + 4 * i + 2);
    envelope.points[i].value = value > 64 ? 64 : value;
  }
  // A point's tick must grow; a file that breaks this keeps the points
  // that do.
  uint8_t good = count;
  for (uint8_t i = 1; i < count; ++i) {
    if (envelope.points[i].tick <= envelope.points[i - 1].tick) {
      good = i;
      break;
    }
  }
  envelope.count = good;
  envelope.sustain = sustain;
  envelope.loop_start = loop_start;
  envelope.loop_end = loop_end;
  envelope.flags = good == 0 ? 0 : flags & 7;
  if (sustain >= good) envelope.flags &= ~envelope_sustain;
  if (loop_end >= good || loop_start > loop_end) envelope.flags &= ~envelope_loop;
}

// Format notes: an instrument. Its header size (4, counted from its own
// start), name (22), type (1), number of samples (2); with samples: sample
// header size (4), the sample of each of the 96 notes, the volume and the
// panning envelope points (48 each), the two point counts, the volume
// sustain, loop start and loop end points, the same three for panning, the
// two type bytes, auto-vibrato type, sweep, depth and rate, and the fadeout
// (2). Then, after the instrument header, each sample's header (length,
// loop start and loop length in bytes, volume, finetune, type: bits 0-1
// loop, bit 4 16-bit; panning, relative note, a reserved byte, name (22)),
// then each sample's data as deltas.
LoadResult read_instrument(Song& song, Instrument& instrument, const Reader& in,
                           uint32_t& next) {
  if (!in.has(next, 29)) return LoadResult::bad_instrument;
  uint32_t header_size = in.u32(next);
  uint16_t count = in.u16(next + 27);
  if (header_size < 29) header_size = 29;
  if (!in.has(next, header_size)) return LoadResult::bad_instrument;
  instrument = Instrument{};
  instrument.first_sample = static_cast<uint16_t>(song.sample_count);
  if (count == 0) {
    next += header_size;
    return LoadResult::ok;
  }
  // The fields up to the fadeout are read even from a shorter header.
  if (count > max_samples_per_instrument || !in.has(next, 241)) return LoadResult::bad_instrument;
  uint32_t sample_header_size = in.u32(next + 29);
  if (sample_header_size < 18 || sample_header_size > 4096) return LoadResult::bad_instrument;
  uint32_t h = next;
  for (uint32_t i = 0; i < notes; ++i) {
    uint8_t which = in.u8(h + 33 + i);
    instrument.sample_of_note[i] = which;
  }
  read_envelope(instrument.volume_envelope, in, h + 129, in.u8(h + 225), in.u8(h + 227),
                in.u8(h + 228), in.u8(h + 229), in.u8(h + 233));
  read_envelope(instrument.pan_envelope, in, h + 177, in.u8(h + 226), in.u8(h + 230),
                in.u8(h + 231), in.u8(h + 232), in.u8(h + 234));
  instrument.vibrato_type = in.u8(h + 235) & 3;
  instrument.vibrato_sweep = in.u8(h + 236);
  instrument.vibrato_depth = in.u8(h + 237) & 15;
  instrument.vibrato_rate = in.u8(h + 238) & 63;
  instrument.fadeout = in.u16(h + 239);  // the whole word: 32767 and above cut the note
  next += header_size;

  // The sample headers, then the data of each in the same order.
  uint32_t headers = next;
  if (!in.has(headers, count * sample_header_size)) return LoadResult::bad_instrument;
  uint32_t data = headers + count * sample_header_size;
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t at = headers + s * sample_header_size;
    Sample& sample = song.samples[song.sample_count + s];
    sample = Sample{};
    uint32_t length_bytes = in.u32(at);
    uint32_t loop_start = in.u32(at + 4);
    uint32_t loop_length = in.u32(at + 8);
    sample.volume = in.u8(at + 12) > 64 ? 64 : in.u8(at + 12);
    sample.finetune = static_cast<int8_t>(in.u8(at + 13));
    uint8_t type = in.u8(at + 14);
    sample.pan = in.u8(at + 15);
    sample.relative_note = static_cast<int8_t>(in.u8(at + 16));
    sample.sixteen_bit = (type & 0x10) != 0;
    // The data may be cut short by the end of the file: keep what is there.
    uint32_t available = data <= song.size ? song.size - data : 0;
    uint32_t stored = length_bytes < available ? length_bytes : available;
    sample.data_offset = data;
    uint32_t shift = sample.sixteen_bit ? 1 : 0;
    sample.length = stored >> shift;
    loop_start >>= shift;
    loop_length >>= shift;
    LoopType loop = static_cast<LoopType>(type & 3);
    if (loop == static_cast<LoopType>(3)) loop = LoopType::ping_pong;
    if (loop != LoopType::none) {
      if (loop_start >= sample.length) {
        loop = LoopType::none;
      } else {
        if (loop_length > sample.length - loop_start) loop_length = sample.length - loop_start;
        if (loop_length == 0) loop = LoopType::none;
      }
    }
    sample.loop = loop;
    if (loop != LoopType::none) {
      sample.loop_start = loop_start;
      sample.loop_length = loop_length;
    }
    // A sample's data ends its instrument's record even when the file
    // holds less; the next header is then out of reach and fails.
    data = length_bytes <= 0xFFFFFFFFu - data ? data + length_bytes : 0xFFFFFFFFu;
  }
  instrument.sample_count = count;
  song.sample_count += count;
  next = data;
  return LoadResult::ok;
}

}  // namespace

LoadResult load(Song& song, const uint8_t* bytes, uint32_t size) {
  song.song_length = 0;
  song.sample_count = 0;
  song.bytes = bytes;
  song.size = size;
  if (bytes == nullptr) return LoadResult::too_short;
  Reader in(bytes, size);
  uint32_t next = 0;
  LoadResult result = read_header(song, in, next);
  uint16_t song_length = song.song_length;
  song.song_length = 0;
  if (result != LoadResult::ok) return result;
  result = read_patterns(song, in, next);
  if (result != LoadResult::ok) return result;
  for (uint32_t i = 0; i < song.instrument_count; ++i) {
    // The last instrument's data may be cut: anything after it is not needed.
    if (!in.has(next, 29)) {
      song.instrument_count = static_cast<uint16_t>(i);
      break;
    }
    result = read_instrument(song, song.instruments[i], in, next);
    if (result != LoadResult::ok) return result;
  }
  if (song.restart_position >= song_length) song.restart_position = 0;
  song.song_length = song_length;
  return LoadResult::ok;
}

// Format notes: packed rows. Each cell begins with a byte; with bit 7 set,
// its bits 0-4 say which of note, instrument, volume, effect and parameter
// follow; without, it is the note and all four others follow.
void RowReader::begin(const Song& song, uint32_t pattern) {
  song_ = &song;
  start_ = end_ = cursor_ = 0;
  next_row_ = 0;
  if (pattern < song.pattern_count) {
    start_ = cursor_ = song.patterns[pattern].data_offset;
    end_ = start_ + song.patterns[pattern].data_size;
  }
}

void RowReader::next_row(Cell* cells) {
  const uint8_t* b = song_->bytes;
  for (uint32_t c = 0; c < song_->channels; ++c) {
    Cell cell{};
    if (cursor_ < end_) {
      uint8_t first = b[cursor_++];
      uint8_t mask = first & 0x80 ? first : 0x1F;
      if (!(first & 0x80)) --cursor_;
      uint8_t* fields[5] = {&cell.note, &cell.instrument, &cell.volume, &cell.effect,
                            &cell.param};
      for (uint32_t f = 0; f < 5; ++f) {
        if ((mask & (1u << f)) && cursor_ < end_) *fields[f] = b[cursor_++];
      }
      if (cell.note > key_off_note) cell.note = 0;
      if (cell.effect > 35) {
        cell.effect = 0;
        cell.param = 0;
      }
    }
    if (cells != nullptr) cells[c] = cell;
  }
  ++next_row_;
}

void RowReader::read(uint32_t row, Cell* cells) {
  if (row < next_row_) {
    cursor_ = start_;
    next_row_ = 0;
  }
  while (next_row_ < row) next_row(nullptr);
  next_row(cells);
}

int16_t DeltaDecoder::next(const Song& song, const Sample& sample, uint32_t index) {
  if (sample.sixteen_bit) {
    uint32_t at = sample.data_offset + 2 * index;
    int16_t delta = static_cast<int16_t>(song.bytes[at] | song.bytes[at + 1] << 8);
    last = static_cast<int16_t>(last + delta);
  } else {
    int8_t delta = static_cast<int8_t>(song.bytes[sample.data_offset + index]);
    last = static_cast<int8_t>(last + delta);
  }
  return static_cast<int16_t>(sample.sixteen_bit ? last : last * 256);
}

}  // namespace xm
