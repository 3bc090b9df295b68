// libFuzzer target for the demo stream: whole demo files, read in calls of
// sizes the input chooses.
//
// Input: byte 0 = k (the low 3 bits: 0 to 7 read sizes), then k read sizes
// of 2 bytes each (little-endian, 0 allowed), then the demo file. No sizes
// means one read of everything.
//
// Checks, beyond the sanitizers:
// - reading through the native copies and reading every byte through the
//   platform give the same reads, the same console and the same bytes left in
//   the window and the node pool;
// - a member that zlib inflates completely, with at least the trailer's CRC
//   after its data, gives exactly zlib's bytes and ends cleanly;
// - a finished stream refuses the next read with "Input past end".
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "machine/board/machine.h"

namespace {

using Access = host::StreamReader::MemoryAccess;
constexpr uint32_t output_cap = 1 << 18;  // stop reading after this much
constexpr int sized_reads = 20000;        // then the rest in one read

struct Outcome {
  std::optional<int> exit_code;  // nothing when the reads stopped at the cap
  std::string console;
  std::vector<uint32_t> results;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> window;
  std::vector<uint8_t> node_pool;
  bool finished = false;
};

const std::string& file_path() { return fuzz_support::demo_path(); }

Outcome read_all(const std::vector<uint32_t>& sizes, Access access) {
  machine::BufferConsole console;
  machine::MachineConfig config;
  config.arguments = {file_path()};
  config.extended_memory_kb = 512;
  machine::Machine pc(config, console);
  host::Host h(pc);
  Outcome o;
  std::vector<uint8_t> piece;
  int code = pc.run([&] {
    h.demo_file.open_demo_file();
    h.stream.set_memory_access(access);
    uint32_t destination = *pc.allocate_high(output_cap);
    for (int k = 0; o.bytes.size() < output_cap; ++k) {
      uint32_t left = output_cap - static_cast<uint32_t>(o.bytes.size());
      uint32_t count = k < sized_reads ? sizes[static_cast<size_t>(k) % sizes.size()] : left;
      count = std::min(count, left);
      uint32_t got = h.stream.stream_read(destination, count);
      o.results.push_back(got);
      piece.resize(got);
      if (got != 0) pc.read_block(destination, piece);
      o.bytes.insert(o.bytes.end(), piece.begin(), piece.end());
      if (got < count) {
        o.finished = true;
        h.stream.stream_read(destination, 1);  // must end the run
        std::abort();
      }
    }
    pc.exit_to_dos(-1);
  });
  if (code != -1) o.exit_code = code;
  o.console = console.output();
  if (h.stream.window() != 0) {
    o.window.resize(host::StreamReader::window_size);
    pc.read_block(h.stream.window(), o.window);
  }
  if (h.stream.node_pool() != 0) {
    o.node_pool.resize(host::StreamReader::node_pool_size);
    pc.read_block(h.stream.node_pool(), o.node_pool);
  }
  return o;
}

// zlib's inflate of the DEFLATE data after a 10-byte header: the bytes, when
// the data ends properly with at least 4 bytes of the file after it.
std::optional<std::vector<uint8_t>> zlib_reference(const std::vector<uint8_t>& file) {
  if (file.size() < 10 || file[0] != 0x1F || file[1] != 0x8B || file[2] != 8 ||
      (file[3] & 0x1E) != 0) {
    return std::nullopt;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  std::vector<uint8_t> out(output_cap);
  z.next_in = const_cast<Bytef*>(file.data() + 10);
  z.avail_in = static_cast<uInt>(file.size() - 10);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&z, Z_FINISH);
  size_t left = z.avail_in;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (status != Z_STREAM_END || left < 4 || out.size() >= output_cap) return std::nullopt;
  return out;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_stream: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t k = data[0] & 7;
  if (size < 1 + 2 * k) return 0;
  std::vector<uint32_t> sizes;
  for (size_t i = 0; i < k; ++i) sizes.push_back(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  bool any = false;
  for (uint32_t s : sizes) any = any || s != 0;
  if (!any) sizes.push_back(output_cap);
  std::vector<uint8_t> file(data + 1 + 2 * k, data + size);
  {
    std::ofstream out(file_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }

  Outcome mirrored = read_all(sizes, Access::mirrored);
  Outcome direct = read_all(sizes, Access::direct);
  check(mirrored.exit_code == direct.exit_code, "exit codes differ between the two accesses");
  check(mirrored.console == direct.console, "console differs between the two accesses");
  check(mirrored.results == direct.results, "read results differ between the two accesses");
  check(mirrored.bytes == direct.bytes, "bytes differ between the two accesses");
  check(mirrored.window == direct.window, "window differs between the two accesses");
  check(mirrored.node_pool == direct.node_pool, "node pool differs between the two accesses");
  if (mirrored.finished) {
    check(mirrored.exit_code == 1, "a read after the end did not end the run");
    check(mirrored.console.find("Input past end") != std::string::npos, "no Input past end");
  }
  if (mirrored.exit_code) check(*mirrored.exit_code == 1, "a stream run ended with exit code 0");

  if (std::optional<std::vector<uint8_t>> want = zlib_reference(file)) {
    check(mirrored.finished, "zlib inflates the member but the stream failed");
    check(mirrored.bytes == *want, "bytes differ from zlib's");
  }
  return 0;
}
