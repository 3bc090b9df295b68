#include "frontends/recorder/png_file.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace recorder {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng reports errors by longjmp; keep its message for the caller.
void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Everything that may be live across the longjmp is set up before setjmp.
std::string encode(std::FILE* file, const machine::Picture& picture,
                   const std::vector<png_bytep>& rows) {
  std::string error;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (png == nullptr) return "libpng could not start";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "libpng could not start";
  }
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
  } else if (error.empty()) {
    error = "libpng failed";
  }
  png_destroy_write_struct(&png, &info);
  return error;
}

}  // namespace

std::string write_png(const std::string& path, const machine::Picture& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgb.size() != size_t{picture.width} * picture.height * 3) {
    return "no picture to write to " + path;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return "cannot write " + path + ": " + std::strerror(errno);
  std::vector<png_bytep> rows(picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    rows[y] = const_cast<png_bytep>(&picture.rgb[size_t{y} * picture.width * 3]);
  }
  std::string error = encode(file.get(), picture, rows);
  if (!error.empty()) return path + ": " + error;
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    return "cannot write " + path + ": " + std::strerror(errno);
  }
  return "";
}

}  // namespace recorder
