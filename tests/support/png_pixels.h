// Pictures the recorder wrote, decoded: tests compare pixels, not the bytes
// of PNG files (which change with the compressor).
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // 8-bit RGB, rows top to bottom
  std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Decodes an 8-bit RGB file; an empty picture (and a test failure) otherwise.
inline Png read_png(const std::filesystem::path& path) {
  Png out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return out;
  }
  EXPECT_EQ(image.format & ~PNG_FORMAT_FLAG_LINEAR, PNG_FORMAT_RGB) << path << " is not RGB";
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    return Png{};
  }
  return out;
}

inline std::string colour_text(std::array<uint8_t, 3> c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

// Empty when the two pictures are the same; else the first difference:
// "x, y: expected #rrggbb, got #rrggbb", or the sizes.
inline std::string first_difference(const Png& expected, const Png& got) {
  if (expected.width != got.width || expected.height != got.height) {
    return "size: expected " + std::to_string(expected.width) + " x " +
           std::to_string(expected.height) + ", got " + std::to_string(got.width) + " x " +
           std::to_string(got.height);
  }
  for (uint32_t y = 0; y < got.height; ++y) {
    for (uint32_t x = 0; x < got.width; ++x) {
      if (expected.at(x, y) != got.at(x, y)) {
        return std::to_string(x) + ", " + std::to_string(y) + ": expected " +
               colour_text(expected.at(x, y)) + ", got " + colour_text(got.at(x, y));
      }
    }
  }
  return {};
}

}  // namespace testing_support
