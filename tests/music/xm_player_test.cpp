// The XM engine on small songs made for each behaviour: where the song
// goes (speed, jumps, loops, delays), and what a channel sounds like
// (pitch, volume, key-off, envelopes), tick by tick.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "demo/music/xm_player.h"
#include "demo/datagen/xm_writer.h"

namespace {

using xm_writer::CellSpec;
using xm_writer::SongLayout;

struct Playing {
  explicit Playing(const SongLayout& layout) : bytes(xm_writer::build(layout)) {
    EXPECT_EQ(xm::load(*song, bytes.data(), static_cast<uint32_t>(bytes.size())), xm::LoadResult::ok);
    player.start(song.get());
  }
  // Ticks until the song is at `order`, row 0, tick 0 (at most `limit`).
  int ticks_to_order(uint32_t order, int limit = 5000) {
    for (int t = 1; t <= limit; ++t) {
      player.tick();
      const xm::Position& p = player.position();
      if (p.order == order && p.row == 0 && p.tick == 0) return t;
    }
    return -1;
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<xm::Song> song = std::make_unique<xm::Song>();
  xm::Player player;
};

SongLayout one_pattern(size_t rows, size_t channels = 1) {
  SongLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.orders = {0, 1};
  layout.patterns = {xm_writer::empty_pattern(rows, channels), xm_writer::empty_pattern(4, channels)};
  return layout;
}

TEST(XmPlayer, PlaysTheRowsEffectsAskFor) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, CellSpec>> cells;  // row, cell (channel 0)
    int ticks;                                       // until order 1 begins
  };
  const Case cases[] = {
      {"16 rows at speed 6", {}, 16 * 6},
      {"F03 on row 2: speed 3 from there", {{2, {0, 0, 0, 0xF, 3}}}, 2 * 6 + 14 * 3},
      {"F7D sets the tempo, not the speed", {{0, {0, 0, 0, 0xF, 0x7D}}}, 16 * 6},
      {"D00 on row 3 ends the pattern", {{3, {0, 0, 0, 0xD, 0}}}, 4 * 6},
      {"B01 on row 1 jumps to order 1", {{1, {0, 0, 0, 0xB, 1}}}, 2 * 6},
      {"E62 on row 3, E60 on row 1: rows 1-3 twice more",
       {{1, {0, 0, 0, 0xE, 0x60}}, {3, {0, 0, 0, 0xE, 0x62}}}, (16 + 2 * 3) * 6},
      {"EE2 on row 0: that row lasts three times", {{0, {0, 0, 0, 0xE, 0xE2}}}, (16 + 2) * 6},
  };
  for (const Case& c : cases) {
    SongLayout layout = one_pattern(16);
    for (const auto& [row, cell] : c.cells) layout.patterns[0][row][0] = cell;
    Playing run(layout);
    EXPECT_EQ(run.ticks_to_order(1), c.ticks) << c.what;
  }
}

TEST(XmPlayer, BreakToARowOfTheNextPattern) {
  SongLayout layout = one_pattern(8);
  layout.patterns[0][2][0] = {0, 0, 0, 0xD, 0x02};  // to row 2 of order 1
  Playing run(layout);
  for (int t = 0; t < 3 * 6; ++t) run.player.tick();
  EXPECT_EQ(run.player.position().order, 1u);
  EXPECT_EQ(run.player.position().row, 2u);
}

// Channel 0's voice after each tick of the song.
std::vector<xm::Voice> voices(const SongLayout& layout, int ticks) {
  Playing run(layout);
  std::vector<xm::Voice> out;
  for (int t = 0; t < ticks; ++t) {
    run.player.tick();
    out.push_back(run.player.voices()[0]);
  }
  return out;
}

TEST(XmPlayer, PitchOfNotesInBothFrequencyTables) {
  struct Case {
    const char* what;
    bool linear;
    uint8_t note;
    int8_t relative_note, finetune;
    double hz;
  };
  const Case cases[] = {
      {"C-4, linear", true, 49, 0, 0, 8363},
      {"C-5, linear", true, 61, 0, 0, 16726},
      {"C-4 with relative note +12", true, 49, 12, 0, 16726},
      {"C-4, finetune +64: half a semitone up", true, 49, 0, 64, 8363 * 1.0293022},
      {"C-4, Amiga", false, 49, 0, 0, 8363},
      {"C-3, Amiga", false, 37, 0, 0, 8363 / 2.0},
      {"A-4, Amiga", false, 58, 0, 0, 8363 * 1.6817928},
  };
  for (const Case& c : cases) {
    SongLayout layout = one_pattern(4);
    layout.linear = c.linear;
    layout.instruments[0].samples[0].relative_note = c.relative_note;
    layout.instruments[0].samples[0].finetune = c.finetune;
    layout.patterns[0][0][0] = {c.note, 1, 0, 0, 0};
    xm::Voice v = voices(layout, 1)[0];
    EXPECT_TRUE(v.trigger) << c.what;
    EXPECT_NEAR(v.frequency / 256.0, c.hz, c.hz * 0.002) << c.what;
  }
}

TEST(XmPlayer, SlidesMoveThePeriodOnEveryTickButTheFirst) {
  SongLayout layout = one_pattern(4);
  layout.patterns[0][0][0] = {49, 1, 0, 0x1, 0x10};  // portamento up by 16 (64 steps: a semitone)
  std::vector<xm::Voice> v = voices(layout, 6);
  EXPECT_NEAR(v[0].frequency / 256.0, 8363, 1) << "tick 0";
  EXPECT_NEAR(v[5].frequency / 256.0, 8363 * std::pow(2.0, 5 / 12.0), 5) << "after five slides";

  layout.patterns[0][0][0] = {49, 1, 0, 0xA, 0x03};  // volume down 3
  v = voices(layout, 6);
  EXPECT_EQ(v[0].volume, xm::full_volume);
  EXPECT_NEAR(v[5].volume * 64.0 / xm::full_volume, 64 - 5 * 3, 0.01);
}

TEST(XmPlayer, ArpeggioCyclesWithTheTickCountedDown) {
  SongLayout layout = one_pattern(4);
  layout.patterns[0][0][0] = {49, 1, 0, 0x0, 0x47};
  std::vector<xm::Voice> v = voices(layout, 6);
  // Speed 6: ticks 1-5 play the base +7, +4, base, +7, +4 semitones.
  const double semitones[6] = {0, 7, 4, 0, 7, 4};
  for (int t = 0; t < 6; ++t) {
    EXPECT_NEAR(v[t].frequency / 256.0, 8363 * std::pow(2.0, semitones[t] / 12), 5) << "tick " << t;
  }
}

TEST(XmPlayer, KeyOffEnvelopesAndFadeout) {
  // Without a volume envelope, key-off silences at once.
  SongLayout layout = one_pattern(4);
  layout.patterns[0][0][0] = {49, 1, 0, 0, 0};
  layout.patterns[0][1][0] = {xm::key_off_note, 0, 0, 0, 0};
  std::vector<xm::Voice> v = voices(layout, 7);
  EXPECT_EQ(v[5].volume, xm::full_volume);
  EXPECT_EQ(v[6].volume, 0u);

  // With one, the envelope leaves its sustain point and the fadeout runs.
  layout.instruments[0].volume_envelope = {{{0, 64}, {4, 32}, {8, 32}}, 1, 0, 0,
                                         xm::envelope_on | xm::envelope_sustain};
  layout.instruments[0].fadeout = 2048;
  v = voices(layout, 24);
  EXPECT_NEAR(v[2].volume * 64.0 / xm::full_volume, 48, 0.1) << "between points 0 and 1";
  EXPECT_NEAR(v[5].volume * 64.0 / xm::full_volume, 32, 0.1) << "held at the sustain point";
  // Key-off at tick 6: the fade falls by 2048 of 32768 a tick, from that tick.
  EXPECT_NEAR(v[7].volume * 64.0 / xm::full_volume, 32 * (32768 - 2 * 2048) / 32768.0, 0.1);
  EXPECT_GT(v[20].volume, 0u);
  EXPECT_EQ(v[21].volume, 0u) << "faded out after 16 ticks";
}

TEST(XmPlayer, NoteDelayAndRetrigger) {
  SongLayout layout = one_pattern(4);
  layout.patterns[0][0][0] = {49, 1, 0, 0xE, 0xD3};  // note at tick 3
  std::vector<xm::Voice> v = voices(layout, 6);
  for (int t = 0; t < 6; ++t) EXPECT_EQ(v[t].trigger, t == 3) << "tick " << t;

  layout.patterns[0][0][0] = {49, 1, 0, 0xE, 0x92};  // again every second tick
  v = voices(layout, 6);
  for (int t = 0; t < 6; ++t) EXPECT_EQ(v[t].trigger, t % 2 == 0) << "tick " << t;
}

TEST(XmPlayer, ToneportamentoGlidesWithoutRestarting) {
  SongLayout layout = one_pattern(4);
  layout.patterns[0][0][0] = {49, 1, 0, 0, 0};
  layout.patterns[0][1][0] = {61, 0, 0, 0x3, 0x40};  // to C-5, 256 steps a tick
  std::vector<xm::Voice> v = voices(layout, 12);
  for (int t = 6; t < 12; ++t) EXPECT_FALSE(v[t].trigger) << "tick " << t;
  EXPECT_NEAR(v[7].frequency / 256.0, 8363 * std::pow(2.0, 4 / 12.0), 5);
  EXPECT_NEAR(v[11].frequency / 256.0, 16726, 5) << "stops at the goal";
}

}  // namespace
