// The music module on the emulated UltraSound, heard through the recorder's
// --wav: a demo with a song, recorded for some seconds of virtual time, its
// sound against a reference rendering of the same song. The sample demo's
// own song against our engine through the native mixer (on both cards), and
// a real song (Debian's heroes-sound-tracks) against openmpt123.
//
// The measure, tolerant of all but the music itself: the loudness (RMS of
// both sides) in windows of 50 ms, from the moment the recording's music
// starts (after the show's set-up), correlated with the reference's over
// `seconds` at the best lag within 1 s, in steps of 5 ms. The card's 16 pan
// positions, its logarithmic volume, its output filter and rate, and another
// player's interpolation and ramps move the figure a little; a wrong note,
// row or volume a lot. Measured: 0.999 (sample song, native mixer, on
// either card) and 0.994 (heroes03 over 15 s, GF1, openmpt123); the
// thresholds (0.95 and 0.9) leave room below. (With whole windows only, a
// build whose set-up ended 50 ms sooner gave the sample song 0.92: its drum
// hits fell across windows.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demo/music/xm_player.h"
#include "demo/native/xm_mixer.h"
#include "tests/support/test_pc.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t rate_hz = 44100;
constexpr size_t window_frames = rate_hz / 20;  // 50 ms
constexpr size_t windows_a_second = 20;

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The 16-bit stereo samples of a WAV file's data chunk.
std::vector<int16_t> read_wav(const fs::path& path) {
  std::vector<uint8_t> b = file_bytes(path);
  std::vector<int16_t> samples;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t{b[at + 7]} << 24;
    if (std::memcmp(&b[at], "data", 4) == 0) {
      samples.resize(std::min<size_t>(size, b.size() - at - 8) / 2);
      std::memcpy(samples.data(), &b[at + 8], samples.size() * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

// The windows from frame `first` on.
std::vector<double> loudness(const std::vector<float>& stereo, size_t first = 0) {
  std::vector<double> out;
  for (size_t start = first; (start + window_frames) * 2 <= stereo.size(); start += window_frames) {
    double sum = 0;
    for (size_t i = 2 * start; i < 2 * (start + window_frames); ++i) sum += double(stereo[i]) * stereo[i];
    out.push_back(std::sqrt(sum / (2 * window_frames)));
  }
  return out;
}

std::vector<double> loudness(const std::vector<int16_t>& stereo, size_t first = 0) {
  return loudness(std::vector<float>(stereo.begin(), stereo.end()), first);
}

// Our engine through the native mixer: the song's first `seconds`.
std::vector<float> native_render(const fs::path& path, double seconds) {
  std::vector<uint8_t> bytes = file_bytes(path);
  auto song = std::make_unique<xm::Song>();
  EXPECT_EQ(xm::load(*song, bytes.data(), static_cast<uint32_t>(bytes.size())), xm::LoadResult::ok);
  xm::Player player;
  player.start(song.get());
  xm::NativeMixer mixer(*song, rate_hz);
  std::vector<float> out;
  double due_s = 0;
  while (due_s < seconds) {
    player.tick();
    mixer.apply(player.voices(), song->channels);
    due_s += 2.5 / player.position().bpm;
    size_t frames = static_cast<size_t>(std::llround(due_s * rate_hz)) - out.size() / 2;
    size_t at = out.size();
    out.resize(at + 2 * frames);
    mixer.mix(out.data() + at, static_cast<uint32_t>(frames));
  }
  return out;
}

double correlation(const std::vector<double>& a, size_t a0, const std::vector<double>& b, size_t n) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[a0 + i], mb += b[i];
  ma /= double(n);
  mb /= double(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    double x = a[a0 + i] - ma, y = b[i] - mb;
    sab += x * y;
    saa += x * x;
    sbb += y * y;
  }
  return saa == 0 || sbb == 0 ? 0 : sab / std::sqrt(saa * sbb);
}

struct Case {
  const char* name;
  const char* song;       // the XM file
  const char* answers;    // the music device, then the video device (0: none)
  const char* card;       // --sound-card
  bool openmpt;           // the reference: openmpt123, else the native mixer
  double seconds;         // compared
  double threshold;       // least correlation
};

class CardMusic : public testing::TestWithParam<Case> {};

TEST_P(CardMusic, RecordingFollowsTheReferenceLoudness) {
  const Case& c = GetParam();
  if (!fs::exists(c.song)) GTEST_SKIP() << c.song << " is not installed";
  testing_support::TempDir dir;
  std::string demo = (dir.path() / "demo.str").string();
  std::string ours = (dir.path() / "ours.wav").string();
  testing_support::CommandResult pack = testing_support::run_command(
      std::string(UNCHAINED_PACK_TOOL) + " -o " + demo + " --module " + DEMO_MUSIC_MODULE +
      " --module " + DEMO_RENDER_MODULE + " --song " + c.song + " --raw " + DEMO_DATA_FILE);
  ASSERT_EQ(pack.exit_code, 0) << pack.output;
  // The music starts after about 3 s of the show's set-up.
  const double recorded_s = c.seconds + 5;
  testing_support::CommandResult record = testing_support::run_command(
      std::string("printf ") + c.answers + " | env -u ULTRASND " + UNCHAINED_RECORDER +
      " --sound-card " + c.card + " --wav " + ours + " --time-limit " +
      std::to_string(static_cast<int>(recorded_s)) + " " + demo + " 2>&1");
  ASSERT_NE(record.output.find("the time limit was reached"), std::string::npos) << record.output;

  std::vector<double> reference;
  if (c.openmpt) {
    std::string theirs = (dir.path() / "theirs.wav").string();
    testing_support::CommandResult render = testing_support::run_command(
        std::string("openmpt123 --batch --quiet --samplerate 44100 --no-float --end-time ") +
        std::to_string(static_cast<int>(c.seconds + 2)) + " --force -o " + theirs + " " + c.song);
    if (render.exit_code == 127) GTEST_SKIP() << "openmpt123 is not installed";
    ASSERT_EQ(render.exit_code, 0) << render.output;
    reference = loudness(read_wav(theirs));
  } else {
    reference = loudness(native_render(c.song, c.seconds + 1));
  }
  const std::vector<int16_t> samples = read_wav(ours);
  std::vector<double> recording = loudness(samples);
  ASSERT_GE(recording.size(), static_cast<size_t>(recorded_s - 1) * windows_a_second)
      << "the recording is short";

  size_t start = 0;  // the first window of music
  while (start < recording.size() && recording[start] < 100) ++start;
  const size_t n = static_cast<size_t>(c.seconds * windows_a_second);
  ASSERT_GE(recording.size(), start + n + windows_a_second) << "too little music was recorded";
  ASSERT_GE(reference.size(), n);
  double rms = 0;
  for (size_t i = start; i < start + n; ++i) rms += recording[i] / double(n);
  EXPECT_GT(rms, 300) << "the music is all but silent";

  // The best lag within 1 s, in steps of 5 ms: where a drum hit falls within
  // its window moves the figure as much as the music does, so the windows
  // are also laid from each tenth of a window on.
  constexpr size_t phases = 10;
  double best = -1;
  double best_start_ms = 0;
  for (size_t phase = 0; phase < phases; ++phase) {
    std::vector<double> shifted = loudness(samples, phase * window_frames / phases);
    for (long lag = -long{windows_a_second}; lag <= long{windows_a_second}; ++lag) {
      if (lag < 0 && size_t(-lag) > start) continue;
      if (start + lag + n > shifted.size()) continue;
      double r = correlation(shifted, start + lag, reference, n);
      if (r <= best) continue;
      best = r;
      best_start_ms = double(start + lag) * 50 + double(phase) * 50 / phases;
    }
  }
  std::cout << c.name << ": loudness correlation " << best << " over " << c.seconds
            << " s, the music starting at " << best_start_ms << " ms\n";
  EXPECT_GE(best, c.threshold);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, CardMusic,
    testing::Values(Case{"sample_song_gf1", DEMO_SONG_FILE, "10", "gf1", false, 12, 0.95},
                    Case{"sample_song_interwave", DEMO_SONG_FILE, "20", "interwave", false, 12, 0.95},
                    Case{"heroes03_gf1", "/usr/share/games/heroes/mod/heroes03.xm", "10", "gf1", true,
                         15, 0.9}),
    [](const testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
