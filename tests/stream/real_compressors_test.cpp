// Streams that nobody here wrote: members made by the usual compressors, read
// back in pieces of every size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/stream/stream_fixture.h"

namespace {

using stream_test::Access;
using stream_test::read_stream;
using stream_test::Reads;

// About 270 KB that exercise every kind of block: text (dynamic blocks), random
// bytes (stored blocks), a random 32 KB block three times over (matches as
// far back as each compressor reaches; none of these reaches 32768), long
// runs (distance 1, length 258), and binary mesh and texture data.
std::vector<uint8_t> sample_data() {
  std::mt19937 rng(1994);
  std::vector<uint8_t> data;
  auto append = [&](const std::string& s) { data.insert(data.end(), s.begin(), s.end()); };

  static const char* const words[] = {"the",    "demo",   "frame",  "tick",    "music",
                                      "module", "stream", "window", "palette", "vertex",
                                      "plane",  "timer",  "render", "of",      "and",
                                      "a",      "to",     "block",  "inflate", "light"};
  while (data.size() < 60000) {
    append(words[rng() % std::size(words)]);
    uint32_t r = rng() % 16;
    append(r == 0 ? ".\n" : r == 1 ? ", " : " ");
  }
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<uint8_t>(rng()));
  std::vector<uint8_t> block(32768);
  for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
  for (int i = 0; i < 3; ++i) data.insert(data.end(), block.begin(), block.end());
  data.insert(data.end(), 2000, 'a');
  for (int y = 0; y < 48; ++y) {  // a height field: x, y, z as 32-bit floats
    for (int x = 0; x < 64; ++x) {
      float v[3] = {
          static_cast<float>(x), static_cast<float>(y),
          std::sin(static_cast<float>(x) * 0.3f) * std::cos(static_cast<float>(y) * 0.2f)};
      const auto* p = reinterpret_cast<const uint8_t*>(v);
      data.insert(data.end(), p, p + sizeof v);
    }
  }
  for (int y = 0; y < 128; ++y) {  // a texture: 4-byte pixels of gradients and a checker
    for (int x = 0; x < 128; ++x) {
      data.push_back(static_cast<uint8_t>(x * 2));
      data.push_back(static_cast<uint8_t>(y * 2));
      data.push_back(((x / 8 + y / 8) % 2) != 0 ? 255 : 0);
      data.push_back(0);
    }
  }
  return data;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `command` on a file holding `data`; what it wrote to standard output.
std::vector<uint8_t> compress(const std::string& command, const std::vector<uint8_t>& data) {
  testing_support::TempDir dir;
  std::filesystem::path in = dir.write("data.bin", data);
  std::filesystem::path out = dir.path() / "data.gz";
  std::string line = command + " '" + in.string() + "' > '" + out.string() + "'";
  int status = std::system(line.c_str());
  EXPECT_EQ(status, 0) << line;
  return read_file(out);
}

const std::vector<uint8_t>& data() {
  static const std::vector<uint8_t> d = sample_data();
  return d;
}

void expect_same_bytes(const Reads& run, const std::vector<uint8_t>& want,
                       const std::string& what) {
  EXPECT_FALSE(run.exit_code) << what << "\n" << run.console;
  ASSERT_EQ(run.bytes.size(), want.size()) << what;
  auto [got, expected] = std::mismatch(run.bytes.begin(), run.bytes.end(), want.begin());
  EXPECT_TRUE(got == run.bytes.end())
      << what << ": first differing stream byte at offset " << (got - run.bytes.begin());
}

class RealCompressor : public testing::TestWithParam<const char*> {};

TEST_P(RealCompressor, DecodesToTheSameBytesInReadsOfAnySize) {
  const std::vector<uint8_t>& want = data();
  std::vector<uint8_t> file = compress(GetParam(), want);
  ASSERT_GT(file.size(), 4u * 32768) << "the member should span several pieces of the file";
  ASSERT_EQ(file[3], 0) << "FLG: the member carries no name or other optional field";

  const uint32_t total = static_cast<uint32_t>(want.size());
  struct Case {
    const char* what;
    std::vector<uint32_t> sizes;
    Access access;
  } cases[] = {
      {"one read asking for more than there is", {total + 1000}, Access::mirrored},
      {"reads of 1 byte", {1}, Access::mirrored},
      {"reads of odd sizes", {1, 7, 4093, 3, 65537, 31, 32768, 2}, Access::mirrored},
      {"one read, every access through the platform", {total + 1000}, Access::direct},
  };
  Reads first;
  for (const Case& c : cases) {
    Reads run = read_stream(file, c.sizes, c.access);
    expect_same_bytes(run, want, c.what);
    if (c.sizes.size() == 1 && c.sizes[0] > total) {
      EXPECT_EQ(run.results, std::vector<uint32_t>{total}) << c.what << ": gets what there is";
    }
    if (first.window.empty()) {
      first = std::move(run);
    } else {
      EXPECT_TRUE(run.window == first.window) << c.what << ": the window's bytes differ";
      EXPECT_TRUE(run.node_pool == first.node_pool) << c.what << ": the node pool's bytes differ";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stream, RealCompressor,
                         testing::Values("gzip -n -9 -c", "gzip -n -1 -c", "pigz -n -b 32 -p 2 -c",
                                         "zopfli --i1 --gzip -c", "libdeflate-gzip -12 -c",
                                         "libdeflate-gzip -1 -c"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           name = name.substr(0, name.find(' ')) + "_" + std::to_string(p.index);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(RealCompressor, AMemberThatCarriesItsFileNameIsRefused) {
  testing_support::TempDir dir;
  std::filesystem::path named = dir.write("named.dat", {'d', 'e', 'm', 'o'});
  std::string line = "gzip -k '" + named.string() + "'";
  ASSERT_EQ(std::system(line.c_str()), 0);
  std::vector<uint8_t> file = read_file(named.string() + ".gz");
  ASSERT_EQ(file[3], 0x08) << "FLG: FNAME";
  Reads run = read_stream(file, {100});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, stream_test::data_error_report());
}

}  // namespace
