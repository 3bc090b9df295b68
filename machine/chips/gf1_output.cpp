#include "machine/chips/gf1_output.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace machine {

struct Gf1Output::Converter {
  SRC_STATE* state = nullptr;
  ~Converter() {
    if (state) src_delete(state);
  }
};

Gf1Output::Gf1Output(bool low_pass) : converter_(std::make_unique<Converter>()), low_pass_(low_pass) {
  int error = 0;
  converter_->state = src_new(SRC_SINC_FASTEST, 2, &error);
  if (!converter_->state) throw std::runtime_error(src_strerror(error));
  low_pass_coefficient_ =
      static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * low_pass_hz / rate_hz));
}

Gf1Output::~Gf1Output() = default;

void Gf1Output::push(std::span<const float> stereo, double card_rate_hz) {
  if (!sink_ || stereo.empty()) return;
  if (card_rate_hz == rate_hz) {  // the Interwave's enhanced mode: nothing to convert
    deliver(stereo);
    return;
  }
  double ratio = rate_hz / card_rate_hz;
  if (card_rate_hz != card_rate_hz_) {
    src_set_ratio(converter_->state, ratio);  // a step, not a glide
    card_rate_hz_ = card_rate_hz;
  }
  long frames = static_cast<long>(stereo.size() / 2);
  converted_.resize(static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) * 2 + 64);
  SRC_DATA data{};
  data.data_in = stereo.data();
  data.input_frames = frames;
  data.src_ratio = ratio;
  while (data.input_frames > 0) {
    data.data_out = converted_.data();
    data.output_frames = static_cast<long>(converted_.size() / 2);
    data.end_of_input = 0;
    if (src_process(converter_->state, &data) != 0) return;
    deliver(std::span(converted_.data(), static_cast<size_t>(data.output_frames_gen) * 2));
    data.data_in += data.input_frames_used * 2;
    data.input_frames -= data.input_frames_used;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
  }
}

void Gf1Output::deliver(std::span<const float> stereo) {
  out_.resize(stereo.size());
  for (size_t i = 0; i < stereo.size(); ++i) {
    float sample = stereo[i];
    if (low_pass_) {
      float& state = low_pass_state_[i & 1];
      state += low_pass_coefficient_ * (sample - state);
      sample = state;
    }
    out_[i] = static_cast<int16_t>(std::lrint(std::clamp(sample, -32768.0f, 32767.0f)));
  }
  if (!out_.empty()) sink_(out_);
}

}  // namespace machine
