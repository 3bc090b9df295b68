#include "frontends/player/window.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

namespace player {

namespace {
constexpr int shown_width = 640;  // the picture is shown at 4:3
constexpr int shown_height = 480;
constexpr uint8_t scan_esc = 0x01;  // set-1 press codes
constexpr uint8_t scan_scroll_lock = 0x46;
constexpr std::chrono::milliseconds poll_interval{4};  // events are looked at this often

// A Wayland connection needs XDG_RUNTIME_DIR (or a socket handed over, or
// an absolute WAYLAND_DISPLAY); without one, trying the Wayland driver only
// makes its library complain on standard error. Unless the user chose the
// drivers, every other one is tried in SDL's order.
void skip_unreachable_wayland() {
  if (std::getenv("SDL_VIDEODRIVER") != nullptr || std::getenv("XDG_RUNTIME_DIR") != nullptr ||
      std::getenv("WAYLAND_SOCKET") != nullptr) {
    return;
  }
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display != nullptr && display[0] == '/') return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    std::string name = SDL_GetVideoDriver(i);
    if (name == "wayland") continue;
    drivers += (drivers.empty() ? "" : ",") + name;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}
}  // namespace

struct Window::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t texture_width = 0;
  uint32_t texture_height = 0;
};

Window::Window() : sdl_(std::make_unique<Sdl>()) {
  // The terminal console owns Ctrl-C and the other signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  skip_unreachable_wayland();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error_ = SDL_GetError();
    return;
  }
  // Without a display SDL falls back to drivers that show nothing.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver == "offscreen" || driver == "dummy") {
    error_ = "only SDL's " + driver + " video driver started";
    SDL_Quit();
    return;
  }
  available_ = true;
}

Window::~Window() {
  close();
  if (available_) SDL_Quit();
}

void Window::open() {
  if (sdl_->window != nullptr) return;
  sdl_->window = SDL_CreateWindow("Unchained", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  shown_width, shown_height, SDL_WINDOW_RESIZABLE);
  if (sdl_->window == nullptr) return;
  sdl_->renderer = SDL_CreateRenderer(sdl_->window, -1, 0);  // no wait for the host's retrace
  if (sdl_->renderer == nullptr) {
    close();
    return;
  }
  // The window's contents are 640 x 480, scaled to fit with black bars.
  SDL_RenderSetLogicalSize(sdl_->renderer, shown_width, shown_height);
}

void Window::close() {
  if (sdl_->texture != nullptr) SDL_DestroyTexture(sdl_->texture);
  if (sdl_->renderer != nullptr) SDL_DestroyRenderer(sdl_->renderer);
  if (sdl_->window != nullptr) SDL_DestroyWindow(sdl_->window);
  *sdl_ = Sdl{};
}

void Window::show(const machine::Picture& picture) {
  if (picture.rgb.empty()) {
    close();  // text mode
    return;
  }
  open();
  if (sdl_->renderer == nullptr) return;
  if (sdl_->texture == nullptr || sdl_->texture_width != picture.width ||
      sdl_->texture_height != picture.height) {
    if (sdl_->texture != nullptr) SDL_DestroyTexture(sdl_->texture);
    sdl_->texture =
        SDL_CreateTexture(sdl_->renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                          static_cast<int>(picture.width), static_cast<int>(picture.height));
    sdl_->texture_width = picture.width;
    sdl_->texture_height = picture.height;
    if (sdl_->texture == nullptr) return;
  }
  SDL_UpdateTexture(sdl_->texture, nullptr, picture.rgb.data(),
                    static_cast<int>(picture.width * 3));
  SDL_SetRenderDrawColor(sdl_->renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_->renderer);
  SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, nullptr);
  SDL_RenderPresent(sdl_->renderer);
}

void Window::handle_events(const KeyHandler& on_key, const std::function<void()>& on_close) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        bool release = event.type == SDL_KEYUP;
        SDL_Scancode key = event.key.keysym.scancode;
        bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
        if (!release && event.key.repeat == 0 &&
            (key == SDL_SCANCODE_F11 || (alt && key == SDL_SCANCODE_RETURN))) {
          bool full = (SDL_GetWindowFlags(sdl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
          SDL_SetWindowFullscreen(sdl_->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else if (key == SDL_SCANCODE_ESCAPE) {
          on_key(scan_esc, release);  // a held key repeats its press, as on a PC
        } else if (key == SDL_SCANCODE_SCROLLLOCK) {
          on_key(scan_scroll_lock, release);
        }
        break;
      }
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          on_key(scan_esc, false);
          on_key(scan_esc, true);
          on_close();
        }
        break;
      default:
        break;
    }
  }
}

void Window::run(PictureSlot& slot, const KeyHandler& on_key,
                 const std::function<void()>& on_close) {
  uint64_t serial = 0;
  machine::Picture picture;
  while (!slot.finished()) {
    if (slot.take(serial, picture, poll_interval)) show(picture);
    handle_events(on_key, on_close);
  }
  close();
}

}  // namespace player
