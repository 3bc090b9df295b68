// The player's window: shows the VGA picture at 4:3, scaled to the window
// with black bars, while a graphics mode is set. The only unit that talks
// to SDL. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frontends/player/picture_slot.h"

namespace player {

class Window {
 public:
  // A key for the PC's keyboard: a set-1 scan code, press or release.
  using KeyHandler = std::function<void(uint8_t scan_code, bool release)>;

  // Starts SDL's video; `available()` is false when there is no display.
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool available() const { return available_; }
  const std::string& error() const { return error_; }  // why there is no display

  // Shows the pictures `slot` hands over until the machine finishes: opens
  // the window on a picture, closes it when text mode returns (an empty
  // picture). ESC and Scroll Lock, and closing the window (as ESC), go to
  // `on_key`. F11 and Alt-Enter toggle full screen.
  // `on_close`: the window's close button (after ESC has gone to `on_key`).
  void run(PictureSlot& slot, const KeyHandler& on_key, const std::function<void()>& on_close);

 private:
  struct Sdl;  // SDL's objects
  void open();
  void close();
  void show(const machine::Picture& picture);
  void handle_events(const KeyHandler& on_key, const std::function<void()>& on_close);

  bool available_ = false;
  std::string error_;
  std::unique_ptr<Sdl> sdl_;
};

}  // namespace player
