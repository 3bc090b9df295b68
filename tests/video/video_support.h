// A PC whose VGA keeps a log, a frame built pixel by pixel, and the screen
// pixels the converters must produce, worked out from screen coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/chips/vga.h"
#include "tests/support/test_pc.h"

namespace video_test {

// A PC answering the video prompt with `answer`.
struct VideoPc {
  explicit VideoPc(std::string answer) : t(config(), std::move(answer)) {
    t.pc.vga().keep_log = true;
  }
  static machine::MachineConfig config() {
    machine::MachineConfig c;
    c.extended_memory_kb = 1024;  // frames fit the low pool
    return c;
  }
  machine::Vga& vga() { return t.pc.vga(); }
  testing_support::TestPc t;
};

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// 320 x 240 pixels of blue, green, red and an unused byte.
struct Frame {
  static constexpr uint32_t width = 320;
  static constexpr uint32_t height = 240;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(width * height * 4, 0);

  void set(uint32_t x, uint32_t y, Rgb c, uint8_t unused = 0) {
    uint8_t* p = &bytes[(y * width + x) * 4];
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
    p[3] = unused;
  }
  Rgb at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &bytes[(y * width + x) * 4];
    return {p[2], p[1], p[0]};
  }
  // Every pixel from a simple generator, unused bytes included.
  static Frame noise(uint32_t seed) {
    Frame f;
    for (uint8_t& b : f.bytes) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    return f;
  }
};

// Places the frame in the host's memory and reports its size as the 3D
// module would; the flat address.
inline uint32_t place(host::Host& h, const Frame& f) {
  uint32_t at = h.memory.alloc_any(static_cast<uint32_t>(f.bytes.size()));
  h.platform.write_block(at, f.bytes);
  h.frame_width = Frame::width;
  h.frame_height = Frame::height;
  h.frame_buffer_bytes = static_cast<uint32_t>(f.bytes.size());
  return at;
}

// The indexes each device shows for a colour.
inline uint8_t gray_index(Rgb c) {
  return static_cast<uint8_t>((c.red + c.green + c.blue) / 8);
}
inline uint8_t index_332(Rgb c) {
  return static_cast<uint8_t>((c.red & 0xE0) | ((c.green / 8) & 0x1C) | (c.blue / 64));
}
inline uint8_t red_index_443(Rgb c) {
  return static_cast<uint8_t>((c.blue / 32) * 16 | c.red / 16);
}
inline uint8_t green_index_443(Rgb c) {
  return static_cast<uint8_t>(0x80 | (c.blue / 32) * 16 | c.green / 16);
}

constexpr uint32_t used_lines(int device) {
  return device == 3 ? 480 : 240;
}

// The index on screen pixel (x, y) for device 1, 2 or 3.
inline uint8_t screen_index(int device, const Frame& f, uint32_t x, uint32_t y) {
  if (device == 1) return gray_index(f.at(x, y));
  if (device == 2) return index_332(f.at(x, y));
  Rgb c = f.at(x, y / 2);
  return (x + y) % 2 == 0 ? red_index_443(c) : green_index_443(c);
}

// Screen pixel (x, y) is byte y x 80 + x div 4 of plane x mod 4.
inline uint8_t screen_byte(const machine::Vga& vga, uint32_t x, uint32_t y) {
  return vga.peek_plane(static_cast<int>(x % 4), y * 80 + x / 4);
}

inline uint32_t window(host::Host& h) {
  return 0xA0000 - h.platform.program_base();
}

}  // namespace video_test
