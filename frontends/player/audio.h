// The player's sound: the card's 44,100 Hz 16-bit stereo handed from the
// machine thread to SDL's audio thread through the ring (audio_ring.h), with
// SDL's own buffer of 512 frames (11.6 ms). The only unit besides the window
// that talks to SDL.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "frontends/player/audio_ring.h"

namespace player {

class Audio {
 public:
  static constexpr int rate_hz = AudioRing::rate_hz;
  static constexpr int device_frames = 512;  // SDL's buffer: 11.6 ms

  // Opens the default audio device; `available()` is false without one.
  Audio();
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  bool available() const { return device_ != 0; }
  const std::string& error() const { return error_; }

  // Machine thread: frames as the card makes them.
  void push(std::span<const int16_t> stereo) { ring_.push(stereo); }
  AudioRing::Stats stats() const { return ring_.stats(); }

 private:
  static void fill(void* self, uint8_t* stream, int bytes);  // SDL's audio thread

  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0: none
  std::string error_;
  AudioRing ring_;
};

}  // namespace player
