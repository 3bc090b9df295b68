// demo-frames: renders moments of the sample demo with its native build and
// writes them as PNG files, or times every frame of the show.
//
//   demo-frames [--picture G,C,I] DATA_FILE OUT_DIR TICK...   frame_TICK.png
//   demo-frames [--picture G,C,I] DATA_FILE SHEET.png TICK... the frames side
//                                                              by side, 3 a row
//   demo-frames --time DATA_FILE                              ms per frame
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "demo/native/native_demo.h"

namespace {

void write_png(const std::string& path, const std::vector<uint32_t>& frame, uint32_t width,
               uint32_t height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed on " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(width * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t p = frame[y * width + x];
      row[x * 3] = static_cast<png_byte>(p >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

int time_show(const std::string& data_file) {
  demo_native::NativeDemo demo(demo_native::read_file(data_file));
  std::vector<uint32_t> frame(demo.width() * demo.height());
  double worst_ms = 0;
  uint32_t worst_tick = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t tick = 0; tick < demo.end_tick(); ++tick) {
    auto before = std::chrono::steady_clock::now();
    demo.render(tick, frame.data());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                    .count();
    if (ms > worst_ms) {
      worst_ms = ms;
      worst_tick = tick;
    }
  }
  double total =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%u frames, %.3f ms a frame on average, worst %.3f ms at tick %u\n", demo.end_tick(),
              total / demo.end_tick(), worst_ms, worst_tick);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "--time") return time_show(args[1]);
    demo_native::PictureSettings settings;
    if (args.size() >= 2 && args[0] == "--picture") {
      if (std::sscanf(args[1].c_str(), "%d,%d,%d", &settings.gamma, &settings.contrast,
                      &settings.intensity) != 3) {
        throw std::runtime_error("--picture takes GAMMA,CONTRAST,INTENSITY");
      }
      args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 3) {
      std::cerr << "usage: demo-frames [--picture G,C,I] DATA_FILE OUT_DIR TICK...\n"
                   "       demo-frames --time DATA_FILE\n";
      return 1;
    }
    demo_native::NativeDemo demo(demo_native::read_file(args[0]), settings);
    if (args[1].ends_with(".png")) {
      constexpr uint32_t columns = 3;
      uint32_t count = static_cast<uint32_t>(args.size() - 2);
      uint32_t rows = (count + columns - 1) / columns;
      uint32_t w = demo.width(), h = demo.height();
      uint32_t sheet_w = std::min(count, columns) * w;
      std::vector<uint32_t> sheet(sheet_w * rows * h, 0);
      for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint32_t> frame = demo.render(static_cast<uint32_t>(std::stoul(args[i + 2])));
        for (uint32_t y = 0; y < h; ++y) {
          std::copy_n(frame.begin() + y * w, w,
                      sheet.begin() + ((i / columns) * h + y) * sheet_w + (i % columns) * w);
        }
      }
      write_png(args[1], sheet, sheet_w, rows * h);
      return 0;
    }
    for (size_t i = 2; i < args.size(); ++i) {
      uint32_t tick = static_cast<uint32_t>(std::stoul(args[i]));
      write_png(args[1] + "/frame_" + args[i] + ".png", demo.render(tick), demo.width(),
                demo.height());
    }
  } catch (const std::exception& e) {
    std::cerr << "demo-frames: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
