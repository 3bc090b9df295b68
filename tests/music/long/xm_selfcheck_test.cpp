// The self-checking XM songs (a folder of small songs that each say how
// correct playback checks itself; XM_TESTS_DIR), played by the engine
// through the native mixer. The checks:
// - channelpairs_eq: channels 0/1, 2/3, ... rendered alone give the same
//   samples;
// - channelpairs_lreqrl: the first's left is the second's right and the
//   other way round;
// - channelpairs_leql: the left sides agree;
// - channelpairs_pitcheq: on every tick both channels play the same pitch;
// - pat0_pat1_eq: played from order 0 and from order 1, the same samples
//   for as long as order 0 lasts.
// Tolerance: two renderings agree when the difference's energy is below
// 0.1% of the louder one's (the mixer's float rounding is far below), pitches
// within 0.5%. Songs marked known-hard (hard for the player they come from
// too) that the engine does not pass are played and reported, not failed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "demo/music/xm_player.h"
#include "demo/native/xm_mixer.h"

namespace {

constexpr uint32_t rate_hz = 44100;

struct Song {
  std::vector<uint8_t> bytes;
  std::unique_ptr<xm::Song> song = std::make_unique<xm::Song>();
};

std::unique_ptr<Song> load(const std::string& name) {
  auto s = std::make_unique<Song>();
  std::ifstream in(std::string(XM_TESTS_DIR) + "/" + name, std::ios::binary);
  s->bytes.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(xm::load(*s->song, s->bytes.data(), static_cast<uint32_t>(s->bytes.size())),
            xm::LoadResult::ok)
      << name;
  return s;
}

// Stereo frames of the channels in `mask`, from order `order` for at most
// `ticks` ticks or until the song comes back to an order it has played.
std::vector<float> render(const xm::Song& song, uint32_t mask, uint32_t order, uint32_t ticks,
                          std::vector<uint32_t>* pitches = nullptr) {
  xm::Player player;
  player.start(&song, order);
  xm::NativeMixer mixer(song, rate_hz);
  std::vector<float> out;
  std::vector<bool> seen(256, false);
  double due_s = 0;
  for (uint32_t t = 0; t < ticks; ++t) {
    const xm::Position before = player.position();
    if (before.tick == 0 && before.row == 0) {
      if (seen[before.order]) break;
      seen[before.order] = true;
    }
    player.tick();
    mixer.apply(player.voices(), song.channels);
    if (pitches) {
      for (uint32_t c = 0; c < song.channels; ++c) {
        const xm::Voice& v = player.voices()[c];
        pitches->push_back(mixer.sounding(c) && v.volume > 0 ? v.frequency : 0);
      }
    }
    // A tick lasts 2.5 / BPM seconds: whole frames by accumulation, so
    // that songs at different tempos stay in step.
    due_s += 2.5 / player.position().bpm;
    uint32_t frames = static_cast<uint32_t>(std::llround(due_s * rate_hz)) - static_cast<uint32_t>(out.size() / 2);
    size_t at = out.size();
    out.resize(at + 2 * frames);
    mixer.mix(out.data() + at, frames, mask);
  }
  return out;
}

// Ticks from the start until the song leaves order 0.
uint32_t ticks_of_order_zero(const xm::Song& song) {
  xm::Player player;
  player.start(&song);
  for (uint32_t t = 1; t < 100000; ++t) {
    player.tick();
    if (player.position().order != 0) return t;
  }
  return 0;
}

// The difference's energy as a share of the louder rendering's energy (both
// sides), so that a near-silent side compares on the scale of the whole.
double mismatch(const std::vector<float>& a, size_t a_side, const std::vector<float>& b,
                size_t b_side, size_t frames) {
  double diff = 0, energy_a = 0, energy_b = 0;
  for (size_t i = 0; i < frames; ++i) {
    double x = a[2 * i + a_side], y = b[2 * i + b_side];
    diff += (x - y) * (x - y);
    energy_a += a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1];
    energy_b += b[2 * i] * b[2 * i] + b[2 * i + 1] * b[2 * i + 1];
  }
  double energy = std::max(energy_a, energy_b);
  return energy == 0 ? 0 : diff / energy;
}

enum class Status { passes, known_hard };

struct Check {
  const char* file;
  const char* check;
  Status status;
};

class SelfCheckingSongs : public testing::TestWithParam<Check> {};

TEST_P(SelfCheckingSongs, PassTheirOwnCheck) {
  const Check& c = GetParam();
  if (!std::filesystem::exists(std::string(XM_TESTS_DIR) + "/" + c.file)) {
    GTEST_SKIP() << XM_TESTS_DIR << "/" << c.file << " is not there";
  }
  std::unique_ptr<Song> s = load(c.file);
  const xm::Song& song = *s->song;
  std::string check = c.check;
  std::vector<std::string> failures;
  const uint32_t ticks = 20000;
  if (check == "pat0_pat1_eq") {
    uint32_t length = ticks_of_order_zero(song);
    std::vector<float> a = render(song, ~0u, 0, length);
    std::vector<float> b = render(song, ~0u, 1, length);
    size_t frames = std::min(a.size(), b.size()) / 2;
    for (size_t side = 0; side < 2; ++side) {
      double m = mismatch(a, side, b, side, frames);
      if (m > 1e-3) failures.push_back("orders 0 and 1 differ by " + std::to_string(m));
    }
  } else if (check == "channelpairs_pitcheq") {
    std::vector<uint32_t> pitches;
    render(song, 0, 0, ticks, &pitches);
    size_t n = song.channels;
    for (size_t t = 0; t * n < pitches.size(); ++t) {
      uint32_t a = pitches[t * n], b = pitches[t * n + 1];
      if (a == 0 || b == 0) continue;
      if (std::fabs(std::log(static_cast<double>(a) / b)) > 0.005) {
        failures.push_back("tick " + std::to_string(t) + ": " + std::to_string(a / 256.0) +
                           " Hz against " + std::to_string(b / 256.0) + " Hz");
        break;
      }
    }
  } else {
    for (uint32_t pair = 0; pair + 1 < song.channels; pair += 2) {
      std::vector<float> a = render(song, 1u << pair, 0, ticks);
      std::vector<float> b = render(song, 1u << (pair + 1), 0, ticks);
      size_t frames = std::min(a.size(), b.size()) / 2;
      double m = 0;
      if (check == "channelpairs_eq") {
        m = std::max(mismatch(a, 0, b, 0, frames), mismatch(a, 1, b, 1, frames));
      } else if (check == "channelpairs_lreqrl") {
        m = std::max(mismatch(a, 0, b, 1, frames), mismatch(a, 1, b, 0, frames));
      } else if (check == "channelpairs_leql") {
        m = mismatch(a, 0, b, 0, frames);
      }
      if (m > 1e-3) {
        failures.push_back("channels " + std::to_string(pair) + " and " +
                           std::to_string(pair + 1) + " differ by " + std::to_string(m));
      }
    }
  }
  std::string report;
  for (const std::string& f : failures) report += f + "; ";
  if (c.status != Status::passes) {
    std::cout << c.file << " (known-hard): " << (failures.empty() ? "passes" : report) << "\n";
    return;
  }
  EXPECT_TRUE(failures.empty()) << c.file << " (" << c.check << "): " << report;
}

const Check checks[] = {
    {"arpeggio.xm", "pat0_pat1_eq", Status::passes},
    {"autovibrato-turnoff.xm", "channelpairs_lreqrl", Status::passes},
    {"combo-effects.xm", "channelpairs_lreqrl", Status::passes},
    {"effect-memory.xm", "channelpairs_eq", Status::passes},
    {"finetune.xm", "channelpairs_lreqrl", Status::passes},
    {"ghosts.xm", "channelpairs_lreqrl", Status::passes},
    {"glissando-control-amiga.xm", "channelpairs_lreqrl", Status::passes},
    {"glissando-control.xm", "channelpairs_lreqrl", Status::passes},
    {"global-volume.xm", "pat0_pat1_eq", Status::known_hard},
    {"instrument-fadeout.xm", "channelpairs_eq", Status::passes},
    {"key-off.xm", "channelpairs_lreqrl", Status::passes},
    {"note-delay-sample-change.xm", "pat0_pat1_eq", Status::passes},
    {"note-delay.xm", "pat0_pat1_eq", Status::passes},
    {"note-limits.xm", "channelpairs_eq", Status::passes},
    {"panning-law.xm", "channelpairs_leql", Status::passes},
    {"pattern-delay.xm", "pat0_pat1_eq", Status::passes},
    {"period-clamp-amiga.xm", "channelpairs_pitcheq", Status::passes},
    {"period-clamp.xm", "channelpairs_pitcheq", Status::passes},
    {"period-wraparound-amiga.xm", "channelpairs_pitcheq", Status::known_hard},
    {"period-wraparound.xm", "channelpairs_pitcheq", Status::known_hard},
    {"pitch-slides-amiga.xm", "channelpairs_pitcheq", Status::passes},
    {"pitch-slides.xm", "channelpairs_pitcheq", Status::passes},
    {"position-jump.xm", "pat0_pat1_eq", Status::passes},
    {"retrigger-effect-multi.xm", "pat0_pat1_eq", Status::passes},
    {"retrigger-effect-sample-change.xm", "pat0_pat1_eq", Status::passes},
    {"retrigger-effect.xm", "pat0_pat1_eq", Status::passes},
    {"sample-offset-beyond-loop.xm", "channelpairs_eq", Status::passes},
    {"sample-offset.xm", "channelpairs_eq", Status::passes},
    {"sample-ping-pong.xm", "channelpairs_lreqrl", Status::passes},
    {"tone-portamento.xm", "channelpairs_lreqrl", Status::known_hard},
    {"tremolo.xm", "pat0_pat1_eq", Status::passes},
    {"tremor.xm", "pat0_pat1_eq", Status::passes},
    {"trigger-empty-sample.xm", "channelpairs_lreqrl", Status::passes},
    {"trigger-types-invalid.xm", "channelpairs_eq", Status::passes},
    {"trigger-types.xm", "channelpairs_eq", Status::passes},
    {"vibrato-amiga.xm", "channelpairs_pitcheq", Status::passes},
    {"vibrato-arp-reset.xm", "channelpairs_lreqrl", Status::passes},
    {"vibrato.xm", "channelpairs_pitcheq", Status::passes},
    {"volume-envelope.xm", "channelpairs_lreqrl", Status::passes},
};

INSTANTIATE_TEST_SUITE_P(Songs, SelfCheckingSongs, testing::ValuesIn(checks),
                         [](const testing::TestParamInfo<Check>& song) {
                           std::string name = song.param.file;
                           name = name.substr(0, name.size() - 3);
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
