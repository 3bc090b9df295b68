// The player's sound on its way from the machine thread to the audio
// device's thread: 44,100 Hz 16-bit stereo, through a ring that keeps about
// 22 ms on average and never more than 45 ms (with the device's own 11.6 ms,
// what is heard is at most about 57 ms old).
//
// The machine makes 44,100 frames a second by the computer's clock; the
// device takes them by its own, which is never quite the same (SDL's dummy
// device takes about 2.5% more, unevenly). A fixed ring would run dry again
// and again, or overflow, however large. So the frames pass a converter (libsamplerate)
// whose ratio follows the ring: a little more sound when the ring runs low,
// a little less when it runs high, by at most 4%, steered by the ring's
// fill smoothed over a quarter of a second, so the pitch never wobbles with
// the device's bites. On a real device the correction settles within a few
// hundredths of a percent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace player {

class AudioRing {
 public:
  static constexpr int rate_hz = 44'100;
  static constexpr size_t target_frames = 970;   // 22 ms: what the ring holds on average
  static constexpr size_t most_frames = 1984;    // 45 ms: beyond, the oldest frames go
  static constexpr double most_correction = 0.04;

  // What the device heard so far.
  struct Stats {
    uint64_t frames_played = 0;   // taken from the ring
    uint64_t underruns = 0;       // times the device found the ring empty while playing
    uint64_t frames_dropped = 0;  // the oldest frames let go when the ring ran over
    uint64_t requests = 0;        // the device's requests
    size_t least_frames = 0;      // the ring's fill when the device asked, while playing
    size_t most_frames = 0;
    double ratio = 1.0;           // frames out per frame in, now
    // By the computer's clock, from the ring's making: the longest wait
    // for the machine's next piece and when it ended, and the first and
    // last underrun.
    double longest_wait_ms = 0, longest_wait_end_s = 0;
    double first_underrun_s = 0, last_underrun_s = 0;
  };

  AudioRing();
  ~AudioRing();
  AudioRing(const AudioRing&) = delete;
  AudioRing& operator=(const AudioRing&) = delete;

  // Machine thread: frames as the card makes them.
  void push(std::span<const int16_t> stereo);
  // Device thread: fills `stereo`. Sound starts once the ring holds 22 ms;
  // when it runs dry the rest is silence, until it holds 22 ms again.
  void pull(std::span<int16_t> stereo);
  Stats stats() const;

 private:
  double steer(size_t frames_in);  // the converter's next ratio
  void store(std::span<const float> stereo);  // into the ring, under the lock

  struct Converter;  // libsamplerate's state
  std::unique_ptr<Converter> converter_;
  // The machine thread's own.
  double smoothed_frames_ = target_frames;  // the ring's fill, smoothed
  double integral_ = 0;                     // the correction the error has built up
  std::vector<float> in_, out_;

  double seconds_since_start() const;
  double started_s_ = 0;       // steady clock at the making
  double last_push_s_ = -1;    // steady clock at the last piece

  mutable std::mutex mutex_;
  std::vector<int16_t> ring_;  // guarded by mutex_, as are the fields below
  size_t read_ = 0;            // sample index of the oldest frame
  size_t size_ = 0;            // samples in the ring
  bool playing_ = false;       // the ring has filled once since it last ran dry
  Stats stats_;
};

}  // namespace player
