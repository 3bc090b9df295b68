#include "frontends/player/audio_ring.h"

#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace player {

namespace {
constexpr size_t ring_samples = 8192 * 2;
constexpr double smoothing_s = 0.25;       // the fill's smoothing time
constexpr double proportional_gain = 0.01;  // correction per unit of error (error 1: empty)
constexpr double integral_gain = 0.01;      // correction per second per unit of error
}  // namespace

struct AudioRing::Converter {
  SRC_STATE* state = nullptr;
  ~Converter() {
    if (state) src_delete(state);
  }
};

double AudioRing::seconds_since_start() const {
  using Seconds = std::chrono::duration<double>;
  return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count() - started_s_;
}

AudioRing::AudioRing() : converter_(std::make_unique<Converter>()), ring_(ring_samples, 0) {
  started_s_ = seconds_since_start();
  int error = 0;
  converter_->state = src_new(SRC_SINC_FASTEST, 2, &error);
  if (!converter_->state) throw std::runtime_error(src_strerror(error));
}

AudioRing::~AudioRing() = default;

// A proportional-integral steer on the smoothed fill: the integral finds
// the device's own rate, the proportional part brings the fill back to
// its target. It holds still while the ring is not playing (filling up at
// the start or after running dry), so a gap does not wind it up.
double AudioRing::steer(size_t frames_in) {
  size_t fill = 0;
  bool playing = false;
  {
    std::lock_guard lock(mutex_);
    fill = size_ / 2;
    playing = playing_;
  }
  if (playing) {
    double seconds = static_cast<double>(frames_in) / rate_hz;
    smoothed_frames_ += std::min(1.0, seconds / smoothing_s) * (static_cast<double>(fill) - smoothed_frames_);
    double error = (static_cast<double>(target_frames) - smoothed_frames_) / target_frames;
    integral_ = std::clamp(integral_ + integral_gain * error * seconds, -most_correction, most_correction);
  }
  double error = (static_cast<double>(target_frames) - smoothed_frames_) / target_frames;
  return std::clamp(1.0 + proportional_gain * error + integral_, 1.0 - most_correction,
                    1.0 + most_correction);
}

void AudioRing::push(std::span<const int16_t> stereo) {
  long frames = static_cast<long>(stereo.size() / 2);
  if (frames == 0) return;
  double now_s = seconds_since_start();
  if (last_push_s_ >= 0) {
    std::lock_guard lock(mutex_);
    double wait_ms = 1000 * (now_s - last_push_s_);
    if (wait_ms > stats_.longest_wait_ms) {
      stats_.longest_wait_ms = wait_ms;
      stats_.longest_wait_end_s = now_s;
    }
  }
  last_push_s_ = now_s;
  double ratio = steer(static_cast<size_t>(frames));
  in_.assign(stereo.begin(), stereo.begin() + 2 * frames);
  out_.resize((static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 64) * 2);
  SRC_DATA data{};
  data.data_in = in_.data();
  data.input_frames = frames;
  data.src_ratio = ratio;  // libsamplerate glides to it over the block
  while (data.input_frames > 0) {
    data.data_out = out_.data();
    data.output_frames = static_cast<long>(out_.size() / 2);
    if (src_process(converter_->state, &data) != 0) return;
    store(std::span(out_.data(), static_cast<size_t>(data.output_frames_gen) * 2));
    data.data_in += data.input_frames_used * 2;
    data.input_frames -= data.input_frames_used;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
  }
  std::lock_guard lock(mutex_);
  stats_.ratio = ratio;
}

void AudioRing::store(std::span<const float> stereo) {
  std::lock_guard lock(mutex_);
  size_t dropped = 0;  // samples
  for (float sample : stereo) {
    ring_[(read_ + size_) % ring_.size()] =
        static_cast<int16_t>(std::lrint(std::clamp(sample, -32768.0f, 32767.0f)));
    if (size_ < ring_.size()) {
      ++size_;
    } else {
      read_ = (read_ + 1) % ring_.size();
      ++dropped;
    }
  }
  if (size_ > most_frames * 2) {  // running over: the newest stay
    size_t drop = size_ - most_frames * 2;
    read_ = (read_ + drop) % ring_.size();
    size_ -= drop;
    dropped += drop;
  }
  stats_.frames_dropped += dropped / 2;
}

void AudioRing::pull(std::span<int16_t> out) {
  std::lock_guard lock(mutex_);
  ++stats_.requests;
  if (!playing_ && size_ >= target_frames * 2) playing_ = true;
  if (playing_) {
    size_t frames = size_ / 2;
    stats_.least_frames = stats_.frames_played == 0 ? frames : std::min(stats_.least_frames, frames);
    stats_.most_frames = std::max(stats_.most_frames, frames);
  }
  size_t given = playing_ ? std::min(out.size(), size_) : 0;
  for (size_t i = 0; i < given; ++i) out[i] = ring_[(read_ + i) % ring_.size()];
  read_ = (read_ + given) % ring_.size();
  size_ -= given;
  stats_.frames_played += given / 2;
  if (given < out.size()) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(given), out.end(), int16_t{0});
    if (playing_) {
      stats_.last_underrun_s = seconds_since_start();
      if (stats_.underruns == 0) stats_.first_underrun_s = stats_.last_underrun_s;
      ++stats_.underruns;
      playing_ = false;
    }
  }
}

AudioRing::Stats AudioRing::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace player
