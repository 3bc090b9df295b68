// Inflate throughput of stream_read on a few MB of demo-like data (the
// repository's own source text and a generated mesh and texture), gzip -n -9,
// against zlib's inflate of the same member.
//
// bench_inflate [--benchmark_filter=...]
// Times are this thread's CPU time, so that other work on the machine does
// not count. Counters: bytes_per_second (inflated bytes), zlib_time_ratio
// (our time per stream / zlib's best time per stream; 1 would be zlib's speed).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/board/machine.h"

namespace {

namespace fs = std::filesystem;
using Access = host::StreamReader::MemoryAccess;
constexpr uint32_t read_size = 65536;  // bytes per stream_read, like a module's big reads

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// About 1.5 MB of text: the repository's C++ sources in name order, over again
// until there is enough.
std::vector<uint8_t> source_text() {
  std::vector<fs::path> files;
  for (const char* dir : {"host", "stream", "machine", "modules", "video", "timing", "services",
                          "config", "platform", "frontends", "tools", "tests"}) {
    fs::path root = fs::path(UNCHAINED_SOURCE_DIR) / dir;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<uint8_t> text;
  while (text.size() < 1500000 && !files.empty()) {
    for (const fs::path& f : files) {
      std::vector<uint8_t> bytes = read_file(f);
      text.insert(text.end(), bytes.begin(), bytes.end());
    }
  }
  text.resize(std::min<size_t>(text.size(), 1500000));
  return text;
}

// About 1.5 MB of what a 3D module carries: a mesh (vertices as 32-bit
// floats, normals, 16-bit indices) and textures (4-byte pixels of gradients,
// a checker and some noise).
std::vector<uint8_t> mesh_and_texture() {
  std::mt19937 rng(60);
  std::vector<uint8_t> data;
  auto put_float = [&](float f) {
    const auto* p = reinterpret_cast<const uint8_t*>(&f);
    data.insert(data.end(), p, p + 4);
  };
  constexpr int grid = 160;
  for (int y = 0; y < grid; ++y) {
    for (int x = 0; x < grid; ++x) {
      float h = std::sin(static_cast<float>(x) * 0.11f) * std::cos(static_cast<float>(y) * 0.07f);
      put_float(static_cast<float>(x) * 0.25f);
      put_float(h + static_cast<float>(rng() % 100) * 0.0001f);
      put_float(static_cast<float>(y) * 0.25f);
      put_float(0.0f);
      put_float(1.0f);
      put_float(0.0f);
    }
  }
  for (int y = 0; y + 1 < grid; ++y) {
    for (int x = 0; x + 1 < grid; ++x) {
      for (int v : {y * grid + x, y * grid + x + 1, (y + 1) * grid + x}) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  while (data.size() < 1500000) {
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        uint8_t noise = static_cast<uint8_t>(rng() % 8);
        data.push_back(static_cast<uint8_t>(x + noise));
        data.push_back(static_cast<uint8_t>(y + noise));
        data.push_back(((x / 16 + y / 16) % 2) != 0 ? 200 : 40);
        data.push_back(0);
      }
    }
  }
  data.resize(1500000);
  return data;
}

struct Sample {
  fs::path dir;
  fs::path member;                // the .STR file
  std::vector<uint8_t> file;      // its bytes
  std::vector<uint8_t> inflated;  // what it holds
};

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const Sample& sample() {
  static const Sample s = [] {
    Sample r;
    std::string pattern = (fs::temp_directory_path() / "unchained-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    r.dir = pattern;
    r.inflated = source_text();
    std::vector<uint8_t> binary = mesh_and_texture();
    r.inflated.insert(r.inflated.end(), binary.begin(), binary.end());
    fs::path raw = r.dir / "demo.raw";
    r.member = r.dir / "demo.str";
    write_file(raw, r.inflated);
    std::string line = "gzip -n -9 -c '" + raw.string() + "' > '" + r.member.string() + "'";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("gzip failed");
    r.file = read_file(r.member);
    std::atexit([] { fs::remove_all(sample().dir); });
    return r;
  }();
  return s;
}

// zlib inflating the member's DEFLATE data into one buffer, in pieces of
// read_size. Like stream_read it skips the 10-byte header and computes no
// CRC.
void zlib_inflate(const Sample& s, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = const_cast<Bytef*>(s.file.data() + 10);
  z.avail_in = static_cast<uInt>(s.file.size() - 10);
  size_t done = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = out.data() + done;
    z.avail_out = static_cast<uInt>(std::min<size_t>(read_size, out.size() - done));
    status = inflate(&z, Z_NO_FLUSH);
    done = z.total_out;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END || done != s.inflated.size()) throw std::runtime_error("zlib inflate");
}

// zlib's best time for the whole stream, in seconds.
double zlib_best_seconds() {
  static const double best = [] {
    const Sample& s = sample();
    std::vector<uint8_t> out(s.inflated.size());
    double b = 1e9;
    for (int i = 0; i < 20; ++i) {
      double start = thread_seconds();
      zlib_inflate(s, out);
      b = std::min(b, thread_seconds() - start);
    }
    return b;
  }();
  return best;
}

void BM_ZlibInflate(benchmark::State& state) {
  const Sample& s = sample();
  std::vector<uint8_t> out(s.inflated.size());
  for (auto _ : state) {
    double start = thread_seconds();
    zlib_inflate(s, out);
    benchmark::DoNotOptimize(out.data());
    state.SetIterationTime(thread_seconds() - start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.inflated.size()));
}

// The whole stream through a fresh host, in reads of read_size. Only the
// reads are timed.
void BM_StreamRead(benchmark::State& state, Access access) {
  const Sample& s = sample();
  double total_seconds = 0;
  for (auto _ : state) {
    machine::BufferConsole console;
    machine::MachineConfig config;
    config.arguments = {s.member.string()};
    config.extended_memory_kb = 1024;
    machine::Machine pc(config, console);
    host::Host h(pc);
    uint32_t produced = 0;
    pc.run([&] {
      h.demo_file.open_demo_file();
      h.stream.set_memory_access(access);
      uint32_t destination = h.memory.alloc_any(read_size);
      double start = thread_seconds();
      uint32_t got = 0;
      do {
        got = h.stream.stream_read(destination, read_size);
        produced += got;
      } while (got == read_size);
      double seconds = thread_seconds() - start;
      state.SetIterationTime(seconds);
      total_seconds += seconds;
      pc.exit_to_dos(0);
    });
    if (produced != s.inflated.size()) state.SkipWithError("the stream came out short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.inflated.size()));
  state.counters["zlib_time_ratio"] =
      total_seconds / static_cast<double>(state.iterations()) / zlib_best_seconds();
  state.counters["compressed_bytes"] = static_cast<double>(s.file.size());
}

BENCHMARK(BM_ZlibInflate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamRead, mirrored, Access::mirrored)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamRead, direct, Access::direct)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
