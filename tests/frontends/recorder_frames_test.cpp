// The recorder's pictures: unchained-record run on the probe demo, its PNG
// files decoded and compared with the colour bars the probe draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/modules/test_demos.h"
#include "tests/modules/test_modules.h"
#include "tests/support/png_pixels.h"
#include "tests/support/test_pc.h"

namespace {

namespace fs = std::filesystem;

using testing_support::colour_text;
using testing_support::Png;
using testing_support::read_png;

// Runs the recorder on the probe demo with `answers` on standard input.
// (Under the sanitizers the engine's own leak at exit is not the recorder's.)
int record(const std::string& answers, const std::string& options) {
  std::string command = "printf '" + answers +
                        "' | ASAN_OPTIONS=detect_leaks=0 '" UNCHAINED_RECORDER "' " + options +
                        " '" + test_demos::probe + "' >/dev/null";
  return std::system(command.c_str());
}

constexpr uint8_t expand6(uint32_t c) {
  return static_cast<uint8_t>(c << 2 | c >> 4);
}

// The colour a screen pixel (x, y) shows for a source pixel of 8-bit r, g, b
// on each video device, after its converter and its palette.
std::array<uint8_t, 3> shown(int device, uint32_t rgb, uint32_t x, uint32_t y) {
  uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  if (device == 1) {
    uint8_t level = expand6(std::min<uint32_t>((r + g + b) / 8, 63));
    return {level, level, level};
  }
  if (device == 2) {
    uint32_t i = (r & 0xE0) | ((g / 8) & 0x1C) | (b / 64);
    return {expand6(i / 32 * 9), expand6(i / 4 % 8 * 9), expand6(i % 4 * 21)};
  }
  auto level = [](uint32_t k) { return (k * 0x43333u) >> 16; };
  uint32_t blue = expand6(b / 32 * 9);
  if ((x + y) % 2 == 0) return {expand6(level(r / 16)), 0, static_cast<uint8_t>(blue)};
  return {0, expand6(level(g / 16)), static_cast<uint8_t>(blue)};
}

// Scan line `y` of the bars, in the columns of plane 0 (written by one block
// write, so never half old and half new), must show the eight bars scrolled
// by some tick.
void expect_bars(const Png& png, int device, uint32_t y) {
  uint32_t source_row = y / 2;
  ASSERT_LT(source_row, test_modules::pattern_bar_rows);
  std::string closest;
  size_t fewest_wrong = SIZE_MAX;
  for (uint32_t tick = 0; tick < 320; ++tick) {
    std::string wrong;
    size_t wrong_count = 0;
    for (uint32_t x = 0; x < png.width; x += 4) {
      uint32_t source = test_modules::pattern_pixel(x, source_row, tick) & 0xFFFFFF;
      std::array<uint8_t, 3> expected = shown(device, source, x, y);
      if (png.at(x, y) != expected) {
        if (wrong_count++ < 3) {
          wrong += " pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                   colour_text(png.at(x, y)) + ", expected " + colour_text(expected) + ";";
        }
      }
    }
    if (wrong_count == 0) return;
    if (wrong_count < fewest_wrong) {
      fewest_wrong = wrong_count;
      closest = "closest at tick " + std::to_string(tick) + ":" + wrong;
    }
  }
  ADD_FAILURE() << "device " << device << ": scan line " << y
                << " shows no tick of the colour bars; " << closest;
}

TEST(RecorderFrames, FrameTimesGiveThePictureOnEachDevice) {
  for (int device = 1; device <= 3; ++device) {
    SCOPED_TRACE("device " + std::to_string(device));
    testing_support::TempDir dir;
    // 0.3 s lies in the show; 99 s after the demo has ended writes nothing.
    ASSERT_EQ(record("0" + std::to_string(device),
                     "--frame-times 99,0.3 --frames '" + dir.path().string() + "'"),
              0);
    EXPECT_FALSE(fs::exists(dir.path() / "000001.png")) << "a picture after the show";
    Png png = read_png(dir.path() / "000000.png");
    ASSERT_EQ(png.width, 320u);
    ASSERT_EQ(png.height, 480u);
    expect_bars(png, device, 20);
    expect_bars(png, device, 21);
    expect_bars(png, device, 318);
  }
}

TEST(RecorderFrames, FramesNumberEveryRefreshOfTheShow) {
  testing_support::TempDir dir;
  ASSERT_EQ(record("02", "--frames '" + dir.path().string() + "'"), 0);
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  // The graphics mode lasts about half a second at about 60 refreshes a second.
  EXPECT_GT(files, 20u);
  EXPECT_LT(files, 60u);
  for (size_t i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.png", i);
    EXPECT_TRUE(fs::exists(dir.path() / name)) << name << " is missing among " << files;
  }
  // The last refresh before text mode returns shows the last frame whole.
  char last[32];
  std::snprintf(last, sizeof last, "%06zu.png", files - 1);
  Png png = read_png(dir.path() / last);
  ASSERT_EQ(png.height, 480u);
  expect_bars(png, 2, 0);
  expect_bars(png, 2, 300);
}

}  // namespace
