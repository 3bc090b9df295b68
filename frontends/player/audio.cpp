#include "frontends/player/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace player {

namespace {
constexpr size_t ring_samples = 8192 * 2;

// Audio back-ends (ALSA above all) print their complaints on standard
// error; the player says what matters in one line of its own. Standard
// error goes nowhere while the device opens (before the machine's thread
// starts, so nobody else is writing).
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};
}  // namespace

Audio::Audio() : ring_(ring_samples, 0) {
  QuietStandardError quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = SDL_GetError();
    return;
  }
  SDL_AudioSpec want{};
  want.freq = rate_hz;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = device_frames;
  want.callback = &Audio::fill;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error_ = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  SDL_PauseAudioDevice(device_, 0);
}

Audio::~Audio() {
  if (device_ == 0) return;
  QuietStandardError quiet;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Audio::push(std::span<const int16_t> stereo) {
  std::lock_guard lock(mutex_);
  size_t dropped = 0;  // samples
  for (int16_t sample : stereo) {
    ring_[(read_ + size_) % ring_.size()] = sample;
    if (size_ < ring_.size()) {
      ++size_;
    } else {
      read_ = (read_ + 1) % ring_.size();
      ++dropped;
    }
  }
  if (size_ > most_frames * 2) {  // running ahead of the device: keep the newest
    size_t drop = size_ - start_frames * 2;
    read_ = (read_ + drop) % ring_.size();
    size_ -= drop;
    dropped += drop;
  }
  stats_.frames_dropped += dropped / 2;
}

Audio::Stats Audio::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void Audio::fill(void* self, uint8_t* stream, int bytes) {
  Audio& a = *static_cast<Audio*>(self);
  auto* out = reinterpret_cast<int16_t*>(stream);
  size_t wanted = static_cast<size_t>(bytes) / sizeof(int16_t);
  std::lock_guard lock(a.mutex_);
  Stats& stats = a.stats_;
  ++stats.callbacks;
  if (!a.playing_ && a.size_ >= start_frames * 2) a.playing_ = true;
  if (a.playing_) {
    size_t frames = a.size_ / 2;
    bool first = stats.frames_played == 0;
    stats.least_frames = first ? frames : std::min(stats.least_frames, frames);
    stats.most_frames = std::max(stats.most_frames, frames);
  }
  size_t given = a.playing_ ? std::min(wanted, a.size_) : 0;
  stats.frames_played += given / 2;
  for (size_t i = 0; i < given; ++i) out[i] = a.ring_[(a.read_ + i) % a.ring_.size()];
  a.read_ = (a.read_ + given) % a.ring_.size();
  a.size_ -= given;
  if (given < wanted) {
    std::memset(out + given, 0, (wanted - given) * sizeof(int16_t));
    if (a.playing_) {
      ++stats.underruns;
      a.playing_ = false;
    }
  }
}

}  // namespace player
