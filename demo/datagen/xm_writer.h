// Writes XM files field by field: the data generator composes the sample
// demo's song with it, and the music tests their small songs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xm_writer {

constexpr uint8_t key_off = 97;  // the note column's key-off

struct CellSpec {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct SampleSpec {
  std::vector<int16_t> frames = std::vector<int16_t>(1000, 100);
  bool sixteen_bit = false;
  uint8_t loop = 1;  // 0 none, 1 forward, 2 ping-pong
  uint32_t loop_start = 0, loop_length = 1000;  // in frames
  uint8_t volume = 64;
  int8_t finetune = 0, relative_note = 0;
  uint8_t pan = 128;
};

struct EnvelopeSpec {
  std::vector<std::pair<uint16_t, uint16_t>> points;
  uint8_t sustain = 0, loop_start = 0, loop_end = 0, flags = 0;
};

struct InstrumentSpec {
  std::vector<SampleSpec> samples = {SampleSpec{}};
  EnvelopeSpec volume_envelope, pan_envelope;
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
  uint16_t fadeout = 0;
};

struct SongLayout {
  uint16_t channels = 1;
  uint16_t speed = 6, bpm = 125;
  bool linear = true;
  uint16_t restart = 0;
  std::vector<uint8_t> orders = {0};
  std::vector<std::vector<std::vector<CellSpec>>> patterns;  // [pattern][row][channel]
  std::vector<InstrumentSpec> instruments = {InstrumentSpec{}};
};

// The XM file. Cells are packed (only the fields that are set).
std::vector<uint8_t> build(const SongLayout& layout);

// A pattern of `rows` empty rows of `channels` channels.
std::vector<std::vector<CellSpec>> empty_pattern(size_t rows, size_t channels);

// The song block the pack tool writes for an XM: its length, then the file.
std::vector<uint8_t> song_block(const std::vector<uint8_t>& xm);

}  // namespace xm_writer
