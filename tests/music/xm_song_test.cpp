// The XM reader: what it takes from a song, the songs it refuses, and that
// no cut or damaged song makes it (or the player) read past the song.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "demo/music/xm_player.h"
#include "demo/music/xm_song.h"
#include "demo/datagen/xm_writer.h"

namespace {

using xm_writer::CellSpec;
using xm_writer::SampleSpec;
using xm_writer::SongLayout;

SongLayout two_instrument_song() {
  SongLayout layout;
  layout.channels = 4;
  layout.orders = {0, 1, 0};
  layout.patterns = {xm_writer::empty_pattern(64, 4), xm_writer::empty_pattern(32, 4)};
  layout.patterns[0][0][0] = CellSpec{49, 1, 0x30, 0xC, 0x20};
  layout.patterns[0][5][3] = CellSpec{97, 0, 0, 0, 0};
  layout.patterns[1][31][2] = CellSpec{1, 2, 0, 0xF, 3};
  SampleSpec wide;
  wide.sixteen_bit = true;
  wide.frames = {0, 1000, -1000, 32767, -32768, 5};
  wide.loop = 2;
  wide.loop_start = 2;
  wide.loop_length = 3;
  wide.relative_note = -12;
  wide.finetune = -16;
  layout.instruments.push_back(xm_writer::InstrumentSpec{});
  layout.instruments[1].samples = {wide, SampleSpec{}};
  layout.instruments[1].volume_envelope = {{{0, 64}, {10, 32}, {20, 0}}, 1, 0, 1, 7};
  layout.instruments[1].fadeout = 256;
  return layout;
}

struct Loaded {
  std::vector<uint8_t> bytes;
  std::unique_ptr<xm::Song> song = std::make_unique<xm::Song>();
  xm::LoadResult result = xm::LoadResult::ok;
};

Loaded load(std::vector<uint8_t> bytes) {
  Loaded l;
  l.bytes = std::move(bytes);
  l.result = xm::load(*l.song, l.bytes.data(), static_cast<uint32_t>(l.bytes.size()));
  return l;
}

TEST(XmSong, ReadsHeaderPatternsInstrumentsAndSamples) {
  Loaded l = load(xm_writer::build(two_instrument_song()));
  ASSERT_EQ(l.result, xm::LoadResult::ok);
  const xm::Song& s = *l.song;
  EXPECT_EQ(s.channels, 4);
  EXPECT_EQ(s.song_length, 3);
  EXPECT_EQ(s.orders[1], 1);
  EXPECT_EQ(s.patterns[0].rows, 64);
  EXPECT_EQ(s.patterns[1].rows, 32);
  EXPECT_EQ(s.instrument_count, 2);
  EXPECT_EQ(s.sample_count, 3u);
  const xm::Instrument& ins = s.instruments[1];
  EXPECT_EQ(ins.first_sample, 1);
  EXPECT_EQ(ins.sample_count, 2);
  EXPECT_EQ(ins.volume_envelope.count, 3);
  EXPECT_EQ(ins.volume_envelope.points[1].tick, 10);
  EXPECT_EQ(ins.volume_envelope.flags, 7);
  EXPECT_EQ(ins.fadeout, 256);
  const xm::Sample& wide = s.samples[1];
  EXPECT_TRUE(wide.sixteen_bit);
  EXPECT_EQ(wide.length, 6u) << "16-bit lengths are counted in frames";
  EXPECT_EQ(wide.loop, xm::LoopType::ping_pong);
  EXPECT_EQ(wide.loop_start, 2u);
  EXPECT_EQ(wide.loop_length, 3u);
  EXPECT_EQ(wide.relative_note, -12);
  EXPECT_EQ(wide.finetune, -16);
  xm::DeltaDecoder decoder;
  std::vector<int16_t> frames;
  for (uint32_t i = 0; i < wide.length; ++i) frames.push_back(decoder.next(s, wide, i));
  EXPECT_EQ(frames, (std::vector<int16_t>{0, 1000, -1000, 32767, -32768, 5}));

  xm::RowReader rows;
  rows.begin(s, 0);
  xm::Cell cells[4];
  rows.read(5, cells);
  EXPECT_EQ(cells[3].note, xm::key_off_note);
  rows.read(0, cells);  // back to the start
  EXPECT_EQ(cells[0].note, 49);
  EXPECT_EQ(cells[0].volume, 0x30);
  EXPECT_EQ(cells[0].effect, 0xC);
  rows.begin(s, 1);
  rows.read(31, cells);
  EXPECT_EQ(cells[2].effect, 0xF);
  EXPECT_EQ(cells[2].param, 3);
}

TEST(XmSong, RefusesSongsItCannotPlay) {
  const std::vector<uint8_t> good = xm_writer::build(two_instrument_song());
  auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    xm::LoadResult result;
  };
  const size_t pattern0 = 60 + 276;
  const Case cases[] = {
      {"an empty block", [](auto& b) { b.clear(); }, xm::LoadResult::too_short},
      {"the header cut", [](auto& b) { b.resize(70); }, xm::LoadResult::too_short},
      {"another signature", [](auto& b) { b[9] = 'X'; }, xm::LoadResult::not_xm},
      {"version 1.02", [&](auto& b) { put16(b, 58, 0x0102); }, xm::LoadResult::unsupported},
      {"no channels", [&](auto& b) { put16(b, 68, 0); }, xm::LoadResult::bad_header},
      {"33 channels", [&](auto& b) { put16(b, 68, 33); }, xm::LoadResult::bad_header},
      {"no orders", [&](auto& b) { put16(b, 64, 0); }, xm::LoadResult::bad_header},
      {"257 orders", [&](auto& b) { put16(b, 64, 257); }, xm::LoadResult::bad_header},
      {"257 patterns", [&](auto& b) { put16(b, 70, 257); }, xm::LoadResult::bad_header},
      {"129 instruments", [&](auto& b) { put16(b, 72, 129); }, xm::LoadResult::bad_header},
      {"a header size past the end", [](auto& b) { b[63] = 0x7F; }, xm::LoadResult::too_short},
      {"a pattern of no rows", [&](auto& b) { put16(b, pattern0 + 5, 0); }, xm::LoadResult::bad_pattern},
      {"a pattern of 257 rows", [&](auto& b) { put16(b, pattern0 + 5, 257); }, xm::LoadResult::bad_pattern},
      {"packed data past the end", [&](auto& b) { put16(b, pattern0 + 7, 0xFFFF); }, xm::LoadResult::bad_pattern},
      {"the second pattern cut", [&](auto& b) { b.resize(pattern0 + 9 + b[pattern0 + 7] + 4); }, xm::LoadResult::bad_pattern},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    EXPECT_EQ(load(bytes).result, c.result) << c.what;
    EXPECT_EQ(load(bytes).song->song_length, 0) << c.what << ": a refused song plays nothing";
  }
}

// Under the sanitizers, a read past the block is a fault: cut and damaged
// songs either load or are refused, and what loads plays for a while
// through the player and the mixer without reading past the song.
TEST(XmSong, CutOrDamagedSongsStayWithinTheirBytes) {
  const std::vector<uint8_t> good = xm_writer::build(two_instrument_song());
  auto play = [](const Loaded& l) {
    if (l.result != xm::LoadResult::ok) return;
    xm::Player player;
    player.start(l.song.get());
    for (int t = 0; t < 400; ++t) player.tick();
  };
  for (size_t size = 0; size < good.size(); size += 7) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
    play(load(cut));
  }
  uint32_t seed = 7;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes = good;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      bytes[17 + (seed >> 8) % (bytes.size() - 17)] = static_cast<uint8_t>(seed >> 24);
    }
    play(load(bytes));
  }
}

}  // namespace
