// The player's sound ring between the machine and an audio device whose
// clock is not the computer's: simulated time, the machine making 44,100
// frames a second in uneven pieces, the device taking 512 at a time at its
// own pace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "frontends/player/audio_ring.h"

namespace {

using player::AudioRing;

constexpr int device_frames = 512;

struct Show {
  AudioRing::Stats settled;  // at the end of the settling time
  AudioRing::Stats end;
};

// `seconds` of a 441 Hz tone into the ring, taken out by a device running at
// `device_hz`; the machine's pieces come every 1 to 5 ms, now and then after
// a 20 ms stall.
Show play(double device_hz, double seconds, double settle_seconds) {
  AudioRing ring;
  std::mt19937 random(7);
  const double pieces_s[] = {0.001, 0.003, 0.005, 0.005, 0.005, 0.020};
  std::vector<int16_t> piece, heard(2 * device_frames);
  uint64_t made = 0;
  double next_push = 0.001, next_pull = 0.0;
  Show show;
  bool settled = false;
  while (std::min(next_push, next_pull) < seconds) {
    if (!settled && std::min(next_push, next_pull) >= settle_seconds) {
      show.settled = ring.stats();
      settled = true;
    }
    if (next_push <= next_pull) {
      auto due = static_cast<uint64_t>(next_push * AudioRing::rate_hz);
      piece.clear();
      for (; made < due; ++made) {
        auto sample = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 441 * static_cast<double>(made) / AudioRing::rate_hz));
        piece.push_back(sample);
        piece.push_back(sample);
      }
      ring.push(piece);
      next_push += pieces_s[random() % 6];
    } else {
      ring.pull(heard);
      next_pull += device_frames / device_hz;
    }
  }
  show.end = ring.stats();
  return show;
}

TEST(AudioRing, KeepsPaceWithADeviceWhoseClockIsNotTheComputers) {
  struct Case {
    const char* what;
    double device_hz;
  } cases[] = {
      {"SDL's dummy device: 2.4% fast", 45'150},
      {"a true device", 44'100},
      {"a device 0.5% slow", 43'880},
      {"a device 100 ppm fast", 44'104.4},
  };
  for (const Case& c : cases) {
    Show show = play(c.device_hz, 40, 10);
    EXPECT_EQ(show.end.underruns, show.settled.underruns) << c.what << ": ran dry once settled";
    EXPECT_EQ(show.end.frames_dropped, show.settled.frames_dropped)
        << c.what << ": ran over once settled";
    EXPECT_NEAR(show.end.ratio, c.device_hz / AudioRing::rate_hz, 0.003) << c.what;
    EXPECT_LE(show.end.most_frames, AudioRing::most_frames) << c.what;
    uint64_t heard = show.end.frames_played - show.settled.frames_played;
    EXPECT_NEAR(static_cast<double>(heard), 30 * c.device_hz, 0.002 * 30 * c.device_hz)
        << c.what << ": the device got sound every time it asked";
  }
}

TEST(AudioRing, StartsAt22MillisecondsAndRunsDryIntoSilence) {
  AudioRing ring;
  std::vector<int16_t> sound(2 * 900, 1000), heard(2 * device_frames, 7);
  ring.push(sound);
  ring.pull(heard);
  EXPECT_EQ(heard[0], 0) << "under 22 ms in the ring: silence";
  EXPECT_EQ(ring.stats().underruns, 0u) << "not yet playing: no underrun";
  ring.push(sound);  // 1800 frames, over 22 ms
  ring.pull(heard);
  EXPECT_NE(heard[0], 0);
  ring.pull(heard);
  ring.pull(heard);
  ring.pull(heard);
  AudioRing::Stats stats = ring.stats();
  EXPECT_EQ(stats.underruns, 1u);
  EXPECT_EQ(heard.back(), 0) << "what the ring did not have is silence";
  EXPECT_GT(stats.frames_played, 1500u);
}

}  // namespace
