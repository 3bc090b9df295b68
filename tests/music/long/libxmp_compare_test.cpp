// Real songs (Debian's heroes-sound-tracks, installed by
// scripts/install-deps.sh) played by our engine and by libxmp, compared
// tick by tick on every channel: pitch, volume and panning.
//
// Tolerances, and why:
// - A channel is compared on a tick when either player has it audible.
// - Pitch: within 11 cents, or within half a unit of the Amiga period that
//   libxmp reports (its period resolution shows at rates above 30 kHz). The
//   original tracker takes a sample's finetune in sixteenths of a semitone
//   (rounding down takes off up to 5.5 cents) where libxmp keeps all of it;
//   5 cents more are left for rounding.
// - Volume (0-64 after envelopes, fadeout and global volume) within 1, and
//   panning (0-255) within 2, at the same tick or the one before or after:
//   libxmp reports a slide's value one tick early.
// - libxmp reads a volume slide (A, 5, 6) with an F nibble as another
//   tracker's fine slide; the original tracker slides by the other nibble
//   on every tick but the first. A channel's volume is not compared from
//   such a cell until its next note or set volume.
// - Once a released note has faded out, libxmp reports the channel's volume
//   column again though it plays nothing: its volume is not compared then.
// - On these terms at least 99% of the compared channel-ticks of every song
//   must agree on each of pitch, volume and panning.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "demo/music/xm_player.h"
#include "demo/native/xm_mixer.h"

namespace {

const char* const song_folder = "/usr/share/games/heroes/mod";

struct ChannelTick {
  double hz = 0;        // 0 when no sample
  double period = 0;    // Amiga period units
  int volume = 0;       // 0 to 64
  int pan = 0;          // 0 to 255
  bool compare_volume = true;
};

struct Trace {
  std::vector<std::vector<ChannelTick>> ticks;  // [tick][channel]
  std::vector<std::string> where;               // order:row.tick
};

constexpr double amiga_clock = 8363.0 * 428;  // an Amiga period's rate is this / period

bool odd_slide(const xm::Cell& cell) {
  bool slide = cell.effect == 0xA || cell.effect == 0x5 || cell.effect == 0x6;
  return slide && cell.param != 0 && ((cell.param >> 4) == 0xF || (cell.param & 15) == 0xF);
}

void play_both(const std::string& path, Trace& ours, Trace& theirs) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto song = std::make_unique<xm::Song>();
  ASSERT_EQ(xm::load(*song, bytes.data(), static_cast<uint32_t>(bytes.size())), xm::LoadResult::ok);
  xm::Player player;
  player.start(song.get());
  xm::NativeMixer mixer(*song, 44100);
  std::vector<float> scratch(2 * 44100);
  std::vector<bool> odd(song->channels, false);

  xmp_context x = xmp_create_context();
  ASSERT_EQ(xmp_load_module(x, const_cast<char*>(path.c_str())), 0);
  xmp_start_player(x, 44100, 0);
  for (int t = 0; t < 40000; ++t) {
    xmp_play_frame(x);
    xmp_frame_info info;
    xmp_get_frame_info(x, &info);
    if (info.loop_count > 0) break;
    player.tick();
    mixer.apply(player.voices(), song->channels);
    std::vector<ChannelTick> a, o;
    for (uint32_t c = 0; c < song->channels; ++c) {
      const xmp_channel_info& ci = info.channel_info[c];
      ChannelTick r;
      if (ci.period != 0) {
        r.period = ci.period / 4096.0;
        r.hz = amiga_clock / r.period;
      }
      r.volume = ci.volume;
      r.pan = ci.pan;
      a.push_back(r);

      const xm::Voice& v = player.voices()[c];
      const xm::Channel& ch = player.channel(c);
      ChannelTick m;
      if (v.sample != xm::no_sample) {
        m.hz = v.frequency / 256.0;
        m.period = amiga_clock / m.hz;
      }
      m.volume = mixer.sounding(c) ? static_cast<int>((v.volume * 64 + 32767) / 65535) : 0;
      m.pan = v.pan;
      if (player.position().tick == 1 || player.position().speed == 1) {
        // The row's first tick has just been played: look at its cell.
        bool sets = (ch.cell.note != 0 && ch.cell.note != xm::key_off_note) ||
                    (ch.cell.volume >= 0x10 && ch.cell.volume <= 0x50) || ch.cell.effect == 0xC;
        if (odd_slide(ch.cell)) odd[c] = true;
        else if (sets) odd[c] = false;
      }
      m.compare_volume = !odd[c] && !(ch.released && ch.fade == 0);
      o.push_back(m);
    }
    ours.ticks.push_back(o);
    theirs.ticks.push_back(a);
    ours.where.push_back(std::to_string(info.pos) + ":" + std::to_string(info.row) + "." +
                         std::to_string(info.frame));
    mixer.mix(scratch.data(), 44100 * 5 / 2 / player.position().bpm, 0);
  }
  xmp_end_player(x);
  xmp_release_module(x);
  xmp_free_context(x);
}

bool same_pitch(const ChannelTick& o, const ChannelTick& a) {
  if (o.hz == 0 || a.hz == 0) return true;  // one of them has no sample: volume decides
  return std::fabs(std::log2(o.hz / a.hz)) * 1200 <= 11 || std::fabs(o.period - a.period) <= 0.5;
}

class HeroesSongs : public testing::TestWithParam<std::string> {};

TEST_P(HeroesSongs, MatchLibxmpTickByTick) {
  std::string path = std::string(song_folder) + "/" + GetParam();
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
  Trace ours, theirs;
  play_both(path, ours, theirs);
  ASSERT_GT(ours.ticks.size(), 500u);
  long compared = 0, pitch = 0, volume = 0, volume_compared = 0, pan = 0;
  std::string first;
  for (size_t t = 1; t + 1 < ours.ticks.size(); ++t) {
    for (size_t c = 0; c < ours.ticks[t].size(); ++c) {
      const ChannelTick& o = ours.ticks[t][c];
      if (o.volume == 0 && theirs.ticks[t][c].volume == 0) continue;
      ++compared;
      bool p = false, v = false, n = false;
      for (size_t n_t = t - 1; n_t <= t + 1; ++n_t) {
        const ChannelTick& a = theirs.ticks[n_t][c];
        p = p || same_pitch(o, a);
        v = v || std::abs(o.volume - a.volume) <= 1;
        n = n || std::abs(o.pan - a.pan) <= 2;
      }
      if (o.compare_volume) ++volume_compared;
      pitch += !p;
      volume += o.compare_volume && !v;
      pan += !n;
      if ((!p || (o.compare_volume && !v) || !n) && first.empty()) {
        const ChannelTick& a = theirs.ticks[t][c];
        first = "first difference at " + ours.where[t] + " channel " + std::to_string(c) +
                ": ours " + std::to_string(o.hz) + " Hz volume " + std::to_string(o.volume) +
                " pan " + std::to_string(o.pan) + ", libxmp " + std::to_string(a.hz) +
                " Hz volume " + std::to_string(a.volume) + " pan " + std::to_string(a.pan);
      }
    }
  }
  ASSERT_GT(compared, 1000);
  EXPECT_LE(pitch, compared / 100) << pitch << " of " << compared << " pitches differ; " << first;
  EXPECT_LE(volume, volume_compared / 100)
      << volume << " of " << volume_compared << " volumes differ; " << first;
  EXPECT_LE(pan, compared / 100) << pan << " of " << compared << " pannings differ; " << first;
}

INSTANTIATE_TEST_SUITE_P(Songs, HeroesSongs,
                         testing::Values("endscroll.xm", "heroes01.xm", "heroes02.xm",
                                         "heroes03.xm", "heroes04.xm", "heroes05.xm",
                                         "heroes06.xm", "heroes07.xm", "heroes08.xm",
                                         "heroes09.xm", "heroes10.xm", "intro.xm", "menu.xm"),
                         [](const testing::TestParamInfo<std::string>& song) {
                           return song.param.substr(0, song.param.size() - 3);
                         });

}  // namespace
