// A software mixer for the XM engine's voices, for the native build: tests,
// traces and listening without the card. Each voice plays its sample with
// linear interpolation and its loops; per channel it can also say whether
// its sample is still sounding.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/music/xm_player.h"

namespace xm {

class NativeMixer {
 public:
  NativeMixer(const Song& song, uint32_t rate_hz);
  // Takes the voices after a song tick.
  void apply(const Voice* voices, uint32_t count);
  // Mixes `frames` stereo frames (left, right) of the channels in `mask`
  // (bit c for channel c) onto `out`, and moves every voice on.
  void mix(float* out, uint32_t frames, uint32_t mask = 0xFFFFFFFFu);
  // The channel's sample is still sounding (not stopped, not past its end).
  bool sounding(uint32_t channel) const;
  uint32_t rate_hz() const { return rate_hz_; }

 private:
  struct Track {
    uint32_t sample = no_sample;
    double position = 0;   // in frames
    double step = 0;       // frames per output frame
    bool backwards = false;
    float left = 0, right = 0;
  };
  float frame_at(const Track& t) const;
  void advance(Track& t) const;
  const Song& song_;
  uint32_t rate_hz_;
  std::vector<std::vector<float>> samples_;  // decoded, -1 to 1
  Track tracks_[max_channels];
};

}  // namespace xm
