// An XM song as the player reads it: the header, the order list, where each
// packed pattern lies, the instruments with their envelopes and the samples
// with their loops. Nothing is copied out of the song's bytes but these
// descriptions: patterns are unpacked row by row while they play, and
// sample data (stored as deltas) is decoded when it goes to the voices.
//
// Freestanding: builds for the i386 module and natively alike.
#pragma once

#include <stdint.h>

namespace xm {

constexpr uint32_t max_channels = 32;
constexpr uint32_t max_patterns = 256;
constexpr uint32_t max_instruments = 128;
constexpr uint32_t max_samples_per_instrument = 16;
constexpr uint32_t max_samples = max_instruments * max_samples_per_instrument;
constexpr uint32_t max_envelope_points = 12;
constexpr uint32_t notes = 96;       // C-0 to B-7
constexpr uint8_t key_off_note = 97;  // the note column's "==="

enum class LoadResult : uint32_t {
  ok = 0,
  too_short,         // the block ends inside a header or the data
  not_xm,            // no "Extended Module: " signature
  unsupported,       // a version or layout this player does not read
  bad_header,        // counts out of range
  bad_pattern,       // a pattern runs past the song
  bad_instrument,    // an instrument or sample header runs past the song
};

struct EnvelopePoint {
  uint16_t tick = 0;   // x: ticks from the start
  uint16_t value = 0;  // y: 0 to 64
};

// Envelope type bits.
constexpr uint8_t envelope_on = 1;
constexpr uint8_t envelope_sustain = 2;
constexpr uint8_t envelope_loop = 4;

struct Envelope {
  EnvelopePoint points[max_envelope_points] = {};
  uint8_t count = 0;          // points in use
  uint8_t sustain = 0;        // sustain point
  uint8_t loop_start = 0;     // loop start point
  uint8_t loop_end = 0;       // loop end point
  uint8_t flags = 0;          // envelope_on | envelope_sustain | envelope_loop
};

enum class LoopType : uint8_t { none = 0, forward = 1, ping_pong = 2 };

struct Sample {
  uint32_t data_offset = 0;   // bytes from the start of the XM file
  uint32_t length = 0;        // in sample frames
  uint32_t loop_start = 0;    // in sample frames
  uint32_t loop_length = 0;   // in sample frames; 0 when not looped
  uint8_t volume = 0;         // 0 to 64
  int8_t finetune = 0;        // -128 to 127, 1/128 of a semitone
  LoopType loop = LoopType::none;
  bool sixteen_bit = false;
  uint8_t pan = 0;            // 0 left to 255 right
  int8_t relative_note = 0;   // semitones added to the played note
};

struct Instrument {
  uint8_t sample_of_note[notes] = {};  // which of the instrument's samples each note plays
  Envelope volume_envelope;
  Envelope pan_envelope;
  uint8_t vibrato_type = 0;   // auto-vibrato: 0 sine, 1 square, 2 ramp down, 3 ramp up
  uint8_t vibrato_sweep = 0;  // ticks to reach the full depth
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_rate = 0;
  uint16_t fadeout = 0;       // taken off a 32768 fade level every tick after key-off
  uint16_t first_sample = 0;  // index into Song::samples
  uint16_t sample_count = 0;
};

struct Pattern {
  uint32_t data_offset = 0;  // packed rows, bytes from the start of the XM file
  uint32_t data_size = 0;    // 0: every cell empty
  uint16_t rows = 0;
};

// Song flags.
constexpr uint16_t linear_frequencies = 1;

struct Song {
  const uint8_t* bytes = nullptr;  // the XM file
  uint32_t size = 0;               // its length in bytes
  uint16_t song_length = 0;        // orders played
  uint16_t restart_position = 0;
  uint16_t channels = 0;
  uint16_t pattern_count = 0;
  uint16_t instrument_count = 0;
  uint16_t flags = 0;
  uint16_t speed = 0;              // ticks a row
  uint16_t bpm = 0;
  uint8_t orders[256] = {};
  Pattern patterns[max_patterns];
  Instrument instruments[max_instruments];
  Sample samples[max_samples];
  uint32_t sample_count = 0;
};

// One cell of a pattern.
struct Cell {
  uint8_t note = 0;        // 0 none, 1-96, 97 key-off
  uint8_t instrument = 0;  // 0 none, else 1-128
  uint8_t volume = 0;      // the volume column byte
  uint8_t effect = 0;      // 0-35: 0-9, A-Z
  uint8_t param = 0;
};

// Reads an XM file of `size` bytes into `song`; reads no byte at or past
// `size`. On failure `song` holds no playable song (song_length 0).
LoadResult load(Song& song, const uint8_t* bytes, uint32_t size);

// Unpacks the rows of a pattern one after the other.
class RowReader {
 public:
  void begin(const Song& song, uint32_t pattern);
  // The cells of row `row` (which may lie before or after the last one
  // read) into `cells[0 .. song.channels)`.
  void read(uint32_t row, Cell* cells);

 private:
  void next_row(Cell* cells);
  const Song* song_ = nullptr;
  uint32_t start_ = 0;     // offset of the packed data
  uint32_t end_ = 0;       // offset past it
  uint32_t cursor_ = 0;    // offset of the next unread row
  uint32_t next_row_ = 0;  // the row at cursor_
};

// The 16-bit value of sample frame `index` of `sample`, decoded from its
// deltas; `last` carries the running sum. Call with index 0, 1, 2, ...
// below the sample's length.
struct DeltaDecoder {
  int32_t last = 0;
  int16_t next(const Song& song, const Sample& sample, uint32_t index);
};

}  // namespace xm
