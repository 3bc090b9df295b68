#include "demo/native/xm_mixer.h"

#include <cmath>

namespace xm {

NativeMixer::NativeMixer(const Song& song, uint32_t rate_hz) : song_(song), rate_hz_(rate_hz) {
  samples_.resize(song.sample_count);
  for (uint32_t s = 0; s < song.sample_count; ++s) {
    const Sample& sample = song.samples[s];
    DeltaDecoder decoder;
    samples_[s].resize(sample.length);
    for (uint32_t i = 0; i < sample.length; ++i) {
      samples_[s][i] = decoder.next(song, sample, i) / 32768.0f;
    }
  }
}

void NativeMixer::apply(const Voice* voices, uint32_t count) {
  for (uint32_t c = 0; c < count && c < max_channels; ++c) {
    const Voice& v = voices[c];
    Track& t = tracks_[c];
    if (v.sample == no_sample) {
      t.sample = no_sample;
      continue;
    }
    if (v.trigger) {
      t.sample = v.sample;
      t.position = v.offset;
      t.backwards = false;
    }
    t.step = v.frequency / 256.0 / rate_hz_;
    // The tracker's square-root pan law: pan p sends (256 - p) / 256 of the
    // power left and p / 256 right, so pans 1 and 255 mirror each other.
    double gain = v.volume / 65535.0;
    t.left = static_cast<float>(gain * std::sqrt((256.0 - v.pan) / 256.0));
    t.right = static_cast<float>(gain * std::sqrt(v.pan / 256.0));
  }
}

// Linear interpolation towards the frame that plays next: past a loop's
// end that is its start, or (ping-pong) the end frame again; a ping-pong
// loop turning at its start plays the start frame twice too.
float NativeMixer::frame_at(const Track& t) const {
  const std::vector<float>& data = samples_[t.sample];
  const Sample& s = song_.samples[t.sample];
  if (t.position < s.loop_start) return data[s.loop_start];  // turning at the start
  uint32_t i = static_cast<uint32_t>(t.position);
  float f = static_cast<float>(t.position - i);
  uint32_t next = i + 1;
  uint32_t loop_end = s.loop_start + s.loop_length;
  if (s.loop != LoopType::none && next >= loop_end) {
    next = s.loop == LoopType::forward ? s.loop_start : i;
  }
  float a = data[i];
  float b = next < data.size() ? data[next] : a;
  return a + (b - a) * f;
}

void NativeMixer::advance(Track& t) const {
  const Sample& s = song_.samples[t.sample];
  if (t.backwards) {
    t.position -= t.step;
    if (t.position < s.loop_start - 1.0) {
      t.position = 2.0 * s.loop_start - t.position - 1.0;  // both ends play twice
      t.backwards = false;
    }
  } else {
    t.position += t.step;
  }
  if (s.loop == LoopType::none) {
    if (t.position >= s.length) t.sample = no_sample;
    return;
  }
  double end = static_cast<double>(s.loop_start) + s.loop_length;
  while (!t.backwards && t.position >= end) {
    if (s.loop == LoopType::forward) {
      t.position -= s.loop_length;
    } else {
      t.position = 2.0 * end - t.position - 1;
      t.backwards = true;
      if (t.position < s.loop_start) t.position = s.loop_start;
    }
  }
}

void NativeMixer::mix(float* out, uint32_t frames, uint32_t mask) {
  for (uint32_t c = 0; c < max_channels; ++c) {
    Track& t = tracks_[c];
    for (uint32_t i = 0; i < frames && t.sample != no_sample; ++i) {
      if (t.position >= static_cast<double>(samples_[t.sample].size())) {
        t.sample = no_sample;
        break;
      }
      if (mask & (1u << c)) {
        float v = frame_at(t);
        out[2 * i] += v * t.left;
        out[2 * i + 1] += v * t.right;
      }
      advance(t);
    }
  }
}

bool NativeMixer::sounding(uint32_t channel) const {
  return channel < max_channels && tracks_[channel].sample != no_sample;
}

}  // namespace xm
