// The sample demo's 3D module built natively: its very source compiled by
// the host's compiler (UNCHAINED_NATIVE), driven the way the player drives
// the module: picture settings written, init handed the four services (the
// stream over the demo's data in memory, an allocator over the heap,
// error_exit as an exception), render called per tick. For benchmarks,
// tests and looking at frames.
//
// The module keeps its state in globals: one NativeDemo at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace demo_native {

constexpr uint32_t frame_width = 320;
constexpr uint32_t frame_height = 240;

// error_exit of the module (or of the services, as the player would end the
// run): the message.
class DemoExit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PictureSettings {
  int32_t gamma = 100;  // the module's linked values
  int32_t contrast = 100;
  int32_t intensity = 100;
};

class NativeDemo {
 public:
  // Runs init over `data` (the bytes after the song block). Throws DemoExit
  // when init ends the run.
  explicit NativeDemo(std::vector<uint8_t> data, const PictureSettings& settings = {});
  ~NativeDemo();
  NativeDemo(const NativeDemo&) = delete;
  NativeDemo& operator=(const NativeDemo&) = delete;

  uint32_t end_tick() const { return end_tick_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t bytes_read() const { return position_; }
  size_t bytes_allocated() const { return allocated_; }
  const std::vector<uint32_t>& debug_traps() const { return traps_; }

  // Renders the frame for `tick` into `frame` (width x height words).
  void render(uint32_t tick, uint32_t* frame);
  std::vector<uint32_t> render(uint32_t tick);

  // The services, as the module calls them.
  uint32_t stream_read(void* destination, uint32_t count);
  void* alloc_any(uint32_t size);
  void debug_trap(uint32_t value) { traps_.push_back(value); }

 private:
  static constexpr size_t memory_limit = 64u << 20;  // like the player's pools

  std::vector<uint8_t> data_;
  size_t position_ = 0;
  bool ended_ = false;  // a read came up short: the next one is past the end
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t allocated_ = 0;
  std::vector<uint32_t> traps_;
  uint32_t end_tick_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// The demo's data as demo-datagen wrote it.
std::vector<uint8_t> read_file(const std::filesystem::path& path);

}  // namespace demo_native
