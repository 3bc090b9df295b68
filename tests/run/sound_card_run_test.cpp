// Whole runs with the sound card: a music module drives it through its
// ports from x86 code, and what the card plays reaches the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/board/sound_settings.h"
#include "tests/run/run_support.h"

namespace {

using machine::SoundCardModel;
using testing_support::TempDir;

struct CardRun {
  int exit_code = 0;
  std::string output;
  test_modules::CardReport report{};
  std::vector<int16_t> sound;  // 44,100 Hz stereo
};

// A run with the card the front-ends' options describe.
CardRun run_card(const char* demo, const machine::SoundCardOptions& options,
                 const std::string& answers) {
  machine::MachineConfig config;
  config.arguments = {demo};
  config.sound_card = machine::place_sound_card(options, {}).config;
  testing_support::TestPc t(config, answers);
  CardRun run;
  t.pc.set_audio_sink([&run](std::span<const int16_t> stereo) {
    run.sound.insert(run.sound.end(), stereo.begin(), stereo.end());
  });
  run.exit_code = t.run_program();
  t.pc.flush_audio();
  run.output = t.output();
  t.pc.read_block(t.host->music.music_exports[1],
                  std::span(reinterpret_cast<uint8_t*>(&run.report), sizeof run.report));
  return run;
}

// The frequency of a loud wave in channel `side`, from the median time
// between rising edges through zero (from below -1000 to above 1000): the
// wave's start and its stop cut cycles short.
double frequency(const std::vector<int16_t>& stereo, int side) {
  std::vector<size_t> edges;
  bool low = false;
  for (size_t i = 0; i < stereo.size() / 2; ++i) {
    int16_t sample = stereo[2 * i + side];
    if (sample < -1000) low = true;
    if (low && sample > 1000) {
      edges.push_back(i);
      low = false;
    }
  }
  if (edges.size() < 10) return 0;
  std::vector<size_t> periods;
  for (size_t i = 1; i < edges.size(); ++i) periods.push_back(edges[i] - edges[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return 44100.0 / static_cast<double>(periods[periods.size() / 2]);
}

int16_t loudest(const std::vector<int16_t>& stereo, int side) {
  int16_t most = 0;
  for (size_t i = side; i < stereo.size(); i += 2) most = std::max<int16_t>(most, std::abs(stereo[i]));
  return most;
}

TEST(SoundCardRun, ModuleProbesTheCardAndItsLoopedWaveSoundsLeftAtItsFrequency) {
  for (uint32_t dram_kb : {1024u, 512u, 256u}) {
    CardRun run = run_card(test_demos::card, {.model = SoundCardModel::gf1, .dram_kb = dram_kb}, "10");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("UltraSound found, at port: 220h, IRQ: 7"), std::string::npos)
        << "the card's own ULTRASND line: " << run.output;
    EXPECT_EQ(run.report.reset_readback, 0x07u);
    EXPECT_EQ(run.report.dram_kb, dram_kb);
    EXPECT_EQ(run.report.interwave, 0u) << "a GF1 fails the Interwave detection";
    EXPECT_GT(run.report.tick_calls, 100u);
    ASSERT_GT(run.sound.size(), 44100u);
    EXPECT_NEAR(frequency(run.sound, 0), 44100.0 / 64, 0.5) << "14 voices: 44.1 kHz / 64";
    EXPECT_GT(loudest(run.sound, 0), 20000);
    EXPECT_EQ(loudest(run.sound, 1), 0) << "pan 0: nothing on the right";
  }
}

TEST(SoundCardRun, InterwaveEnhancedModeKeeps44kHzWithThirtyTwoVoices) {
  CardRun run = run_card(test_demos::card_enhanced, {.model = SoundCardModel::interwave}, "20");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.report.interwave, 1u);
  EXPECT_EQ(run.report.enhanced, 1u);
  EXPECT_NEAR(frequency(run.sound, 1), 44100.0 / 64, 0.5);
  EXPECT_EQ(loudest(run.sound, 0), 0) << "pan 15: nothing on the left";

  CardRun gf1 = run_card(test_demos::card_enhanced, {.model = SoundCardModel::gf1}, "20");
  EXPECT_EQ(gf1.report.enhanced, 0u);
  EXPECT_NEAR(frequency(gf1.sound, 1), 1e6 / (1.619695497 * 32) / 64, 3)
      << "a GF1 with 32 voices runs at 19.3 kHz";
}

// The energy of the left channel's steps from sample to sample: what a
// low-pass takes away.
double edge_energy(const std::vector<int16_t>& stereo) {
  double energy = 0;
  for (size_t i = 2; i < stereo.size(); i += 2) {
    double step = stereo[i] - stereo[i - 2];
    energy += step * step;
  }
  return energy;
}

TEST(SoundCardRun, TheClassicCardsLowPassSoftensTheWaveUnlessTurnedOff) {
  CardRun on = run_card(test_demos::card, {.model = SoundCardModel::gf1}, "10");
  CardRun off = run_card(test_demos::card, {.model = SoundCardModel::gf1, .low_pass = false}, "10");
  ASSERT_EQ(on.sound.size(), off.sound.size());
  EXPECT_LT(edge_energy(on.sound), 0.7 * edge_energy(off.sound)) << "the filter is on by default";
  EXPECT_NEAR(frequency(on.sound, 0), frequency(off.sound, 0), 0.5);

  CardRun interwave = run_card(test_demos::card, {.model = SoundCardModel::interwave}, "10");
  CardRun interwave_off =
      run_card(test_demos::card, {.model = SoundCardModel::interwave, .low_pass = false}, "10");
  EXPECT_TRUE(interwave.sound == interwave_off.sound) << "the Interwave has no such filter";
}

TEST(SoundCardRun, DmaUploadFromModuleMemoryLandsInDram) {
  static_assert(test_demos::card_program_base == machine::Machine::base);
  CardRun run = run_card(test_demos::card_dma, {.model = SoundCardModel::gf1}, "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.report.dma_matches, test_modules::card_dma_bytes);
  EXPECT_GT(run.report.dma_polls, 100u) << "the transfer takes its time";
  EXPECT_LT(run.report.dma_polls, 100000u) << "and ends";
}

std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(SoundCardRun, RecorderCapturesEachVoiceOnItsOwn) {
  // The module sounds voice 0 alone: its file is the whole sound, byte for
  // byte, and the other 31 hold as much silence.
  TempDir dir;
  std::string input = dir.write("answers", {'1', '0'}).string();
  std::string mix = (dir.path() / "mix.wav").string();
  std::string prefix = (dir.path() / "voice").string();
  testing_support::CommandResult result = testing_support::run_command(
      std::string(UNCHAINED_RECORDER) + " --sound-card gf1 --wav " + mix + " --wav-voices " +
      prefix + " " + test_demos::card + " <" + input);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::string whole = file_bytes(mix);
  ASSERT_GT(whole.size(), 44u + 44100u * 4 / 2);
  EXPECT_TRUE(file_bytes(prefix + "00.wav") == whole) << "voice 0 is all there is";
  for (int voice = 1; voice < 32; ++voice) {
    char name[8];
    std::snprintf(name, sizeof name, "%02d.wav", voice);
    std::string bytes = file_bytes(prefix + name);
    ASSERT_EQ(bytes.size(), whole.size()) << "voice " << voice;
    EXPECT_EQ(bytes.substr(0, 44), whole.substr(0, 44)) << "voice " << voice << ": the header";
    EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos) << "voice " << voice;
  }
}

TEST(SoundCardRun, RecorderWavIsTheSameBytesEveryTime) {
  TempDir dir;
  std::string input = dir.write("answers", {'1', '0'}).string();
  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    std::string wav = (dir.path() / ("run" + std::to_string(i) + ".wav")).string();
    testing_support::CommandResult result = testing_support::run_command(
        std::string(UNCHAINED_RECORDER) + " --sound-card gf1 --wav " + wav + " " +
        test_demos::card + " <" + input);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    files.push_back(file_bytes(wav));
  }
  ASSERT_GT(files[0].size(), 44u + 44100u * 4 / 2) << "over half a second of sound";
  EXPECT_EQ(files[0].substr(0, 4), "RIFF");
  EXPECT_EQ(files[0].substr(8, 8), "WAVEfmt ");
  EXPECT_TRUE(files[0] == files[1]) << "two runs, two different WAV files";
}

}  // namespace
