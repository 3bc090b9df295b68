// render_i386 DATA TICK FRAMES: the sample demo's 3D module built as the
// module is (for the i386, with the modules' own flags and memory routines)
// but run as a plain 32-bit program of this computer. Renders the frame for
// TICK once to warm up, then FRAMES times, and prints the time of one frame
// in milliseconds: the median on the wall clock and the tenth percentile of
// processor time. bench_render's yardstick for what the module's instruction set
// costs by itself, apart from the processor that runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <vector>

#include "demo/native/native_demo.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_i386 DATA TICK FRAMES\n");
    return 2;
  }
  try {
    demo_native::NativeDemo demo(demo_native::read_file(argv[1]));
    auto tick = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    int frames = std::max(1, std::atoi(argv[3]));
    std::vector<uint32_t> frame(demo.width() * demo.height());
    demo.render(tick, frame.data());
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
    auto thread_ms = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    for (int i = 0; i < frames; ++i) {
      double cpu = thread_ms();
      auto start = std::chrono::steady_clock::now();
      demo.render(tick, frame.data());
      wall_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      cpu_ms.push_back(thread_ms() - cpu);
    }
    auto quantile = [](std::vector<double>& v, double fraction) {
      auto at = v.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(v.size() - 1));
      std::nth_element(v.begin(), at, v.end());
      return *at;
    };
    std::printf("%.6f %.6f\n", quantile(wall_ms, 0.5), quantile(cpu_ms, 0.1));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_i386: %s\n", e.what());
    return 1;
  }
}
