#include "frontends/player/audio.h"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

namespace player {

namespace {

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

Audio::Audio() {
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

void Audio::fill(void* self, uint8_t* stream, int bytes) {
  auto* out = reinterpret_cast<int16_t*>(stream);
  static_cast<Audio*>(self)->ring_.pull(std::span(out, static_cast<size_t>(bytes) / sizeof(int16_t)));
}

}  // namespace player
