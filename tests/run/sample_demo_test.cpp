#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_pc.h"

namespace {

// FNV-1a over a file's bytes.
uint64_t file_hash(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    hash = (hash ^ static_cast<uint8_t>(*it)) * 0x100000001b3ull;
  }
  return hash;
}

struct Show {
  int exit_code = -1;
  std::string output;
  std::vector<uint64_t> frame_hashes;
};

// The whole sample demo in the recorder, with the pictures on screen at
// three moments of the show.
Show record_show(char video_device) {
  testing_support::TempDir dir;
  std::string command = std::string("printf 0") + video_device + " | " + UNCHAINED_RECORDER +
                        " --frame-times 8,24,50 --frames " + dir.path().string() + " " +
                        UNCHAINED_SAMPLE_DEMO;
  Show show;
  testing_support::CommandResult result = testing_support::run_command(command);
  show.exit_code = result.exit_code;
  show.output = result.output;
  for (const char* name : {"000000.png", "000001.png", "000002.png"}) {
    show.frame_hashes.push_back(file_hash(dir.path() / name));
  }
  return show;
}

struct Device {
  char answer;
  std::vector<uint64_t> hashes;  // of the PNG files at 8, 24 and 50 seconds
};

class SampleDemo : public testing::TestWithParam<Device> {};

TEST_P(SampleDemo, PlaysToItsEndTickWithTheSamePicturesEveryTime) {
  Show show = record_show(GetParam().answer);
  EXPECT_EQ(show.exit_code, 0) << show.output;
  EXPECT_NE(show.output.find("\r\n\r\nYou watched it all! Now quitting.\r\n"), std::string::npos)
      << show.output;
  EXPECT_EQ(show.frame_hashes, GetParam().hashes) << "device " << GetParam().answer;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SampleDemo,
    testing::Values(
        Device{'1', {0x73206e863c1bfcb5ull, 0x02deb08bb2c8aaddull, 0x26996fc74bdc8df6ull}},
        Device{'2', {0x919f58bc6b1c0ca8ull, 0x554f1fd2ea2b9114ull, 0x27100dae41b90f53ull}},
        Device{'3', {0xc2f1d2209f3e58fbull, 0xb548a34d911033d6ull, 0xb395c00936a947edull}}),
    [](const testing::TestParamInfo<Device>& param_info) {
      return std::string("device") + param_info.param.answer;
    });

}  // namespace
