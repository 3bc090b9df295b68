// The card's output as a listener hears it: the synthesizer's frames,
// converted from the card's rate (which follows the number of active
// voices) to 44,100 frames a second by libsamplerate (frames already at
// that rate pass as they are), through the GF1's
// gentle analogue low-pass (one pole near 8 kHz) when it is fitted, to
// 16-bit stereo with clipping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace machine {

class Gf1Output {
 public:
  static constexpr int rate_hz = 44'100;
  static constexpr double low_pass_hz = 8'000.0;

  using Sink = std::function<void(std::span<const int16_t> stereo)>;

  explicit Gf1Output(bool low_pass);
  ~Gf1Output();
  Gf1Output(const Gf1Output&) = delete;
  Gf1Output& operator=(const Gf1Output&) = delete;

  void set_sink(Sink sink) { sink_ = std::move(sink); }
  bool has_sink() const { return static_cast<bool>(sink_); }
  // Frames from the card (stereo, interleaved, in 16-bit sample units) at `rate_hz`.
  void push(std::span<const float> stereo, double card_rate_hz);

 private:
  void deliver(std::span<const float> stereo);  // low-pass, 16 bits, to the sink
  struct Converter;  // libsamplerate's state
  std::unique_ptr<Converter> converter_;
  Sink sink_;
  bool low_pass_;
  float low_pass_coefficient_ = 0;
  float low_pass_state_[2] = {};  // last output, left and right
  double card_rate_hz_ = 0;       // of the frames last pushed
  std::vector<float> converted_;
  std::vector<int16_t> out_;
};

}  // namespace machine
