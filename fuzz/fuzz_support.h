// What the fuzz targets share: a demo file made from inflated bytes, and a
// check that ends the run loudly.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz_support {

inline void check(bool ok, const char* target, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
  }
}

// A file of this process's own, rewritten for every input and removed
// when the process ends.
inline const std::string& demo_path() {
  static const std::string path = "/tmp/unchained-fuzz-" + std::to_string(getpid()) + ".str";
  // Registered once the name is made, so it runs before the name goes.
  static const bool removed_at_exit = std::atexit([] { std::remove(path.c_str()); }) == 0;
  (void)removed_at_exit;
  return path;
}

// Writes `bytes` as the demo file: one gzip member made by zlib (fast
// level), so the input's mutations reach what the stream carries rather
// than break its DEFLATE data.
inline const std::string& write_demo(const uint8_t* bytes, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(size)) + 32, '\0');
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  std::ofstream file(demo_path(), std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return demo_path();
}

// Every run the host ends prints its report.
inline bool has_report(std::string_view console) {
  return console.find("Total frames drawn:") != std::string_view::npos;
}

}  // namespace fuzz_support
