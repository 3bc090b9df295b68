#include "demo/native/native_demo.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "demo/render/services.h"

extern "C" {
extern int32_t demo_gamma;
extern int32_t demo_contrast;
extern int32_t demo_intensity;
void demo_init_impl(demo::InitResult* result);
void demo_render_impl(uint32_t tick, uint32_t* frame);
}

namespace demo_native {
namespace {

NativeDemo* current = nullptr;  // the module's globals serve one demo at a time

uint32_t service_stream_read(void* destination, uint32_t count) {
  return current->stream_read(destination, count);
}
void service_error_exit(const char* message) {
  throw DemoExit(message);
}
void* service_alloc_any(uint32_t size) {
  return current->alloc_any(size);
}
void service_debug_trap(uint32_t value) {
  current->debug_trap(value);
}

}  // namespace

NativeDemo::NativeDemo(std::vector<uint8_t> data, const PictureSettings& settings)
    : data_(std::move(data)) {
  if (current != nullptr) throw std::logic_error("one NativeDemo at a time");
  current = this;
  demo::native_services = {service_stream_read, service_error_exit, service_alloc_any,
                           service_debug_trap};
  demo_gamma = settings.gamma;
  demo_contrast = settings.contrast;
  demo_intensity = settings.intensity;
  demo::InitResult result;
  try {
    demo_init_impl(&result);
  } catch (...) {
    current = nullptr;
    throw;
  }
  end_tick_ = result.end_tick;
  width_ = result.width;
  height_ = result.height;
}

NativeDemo::~NativeDemo() {
  current = nullptr;
}

// Like the player's stream: fewer bytes only when the data ends during the
// call, and a read after that ends the run.
uint32_t NativeDemo::stream_read(void* destination, uint32_t count) {
  if (ended_) throw DemoExit("Input past end");
  size_t left = data_.size() - position_;
  size_t n = count < left ? count : left;
  if (n > 0) std::memcpy(destination, data_.data() + position_, n);
  position_ += n;
  if (n < count) ended_ = true;
  return static_cast<uint32_t>(n);
}

void* NativeDemo::alloc_any(uint32_t size) {
  if (size > memory_limit - allocated_) throw DemoExit("ERROR: Not enough memory");
  allocated_ += size;
  blocks_.push_back(std::make_unique<uint8_t[]>(size == 0 ? 1 : size));
  return blocks_.back().get();
}

void NativeDemo::render(uint32_t tick, uint32_t* frame) {
  demo_render_impl(tick, frame);
}

std::vector<uint32_t> NativeDemo::render(uint32_t tick) {
  std::vector<uint32_t> frame(static_cast<size_t>(width_) * height_);
  render(tick, frame.data());
  return frame;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace demo_native
