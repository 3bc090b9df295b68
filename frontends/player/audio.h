// The player's sound: the card's 44,100 Hz 16-bit stereo handed from the
// machine thread to SDL's audio thread through a small ring. Sound starts
// once the ring holds 30 ms; beyond 45 ms the oldest frames go; when it runs
// dry the device hears silence until it holds 30 ms again. With SDL's own
// buffer of 11.6 ms, what is heard is at most about 58 ms old. The only unit besides the window
// that talks to SDL.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace player {

class Audio {
 public:
  static constexpr int rate_hz = 44'100;
  static constexpr int device_frames = 512;   // SDL's buffer: 11.6 ms
  static constexpr size_t start_frames = 1323;  // 30 ms in the ring before sound starts
  static constexpr size_t most_frames = 1984;   // 45 ms: beyond, the oldest frames go

  // Opens the default audio device; `available()` is false without one.
  Audio();
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  bool available() const { return device_ != 0; }
  const std::string& error() const { return error_; }

  // Machine thread: frames as the card makes them.
  void push(std::span<const int16_t> stereo);
  // What the device heard so far.
  struct Stats {
    uint64_t frames_played = 0;   // taken from the ring
    uint64_t underruns = 0;       // times the device found the ring empty while playing
    uint64_t frames_dropped = 0;  // the oldest frames let go when the ring ran ahead
    uint64_t callbacks = 0;       // the device's requests
    size_t least_frames = 0;      // the ring's fill when the device asked, while playing
    size_t most_frames = 0;
  };
  Stats stats() const;

 private:
  static void fill(void* self, uint8_t* stream, int bytes);  // SDL's audio thread

  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0: none
  std::string error_;
  mutable std::mutex mutex_;
  std::vector<int16_t> ring_;  // guarded by mutex_, as are the fields below
  size_t read_ = 0;            // sample index of the oldest frame
  size_t size_ = 0;            // samples in the ring
  bool playing_ = false;       // the ring has filled once since it last ran dry
  Stats stats_;
};

}  // namespace player
