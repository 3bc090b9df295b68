#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/png_pixels.h"
#include "tests/support/test_pc.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* moments[] = {"8", "24", "50"};  // seconds of the show

struct Show {
  int exit_code = -1;
  std::string output;
};

// The whole sample demo in the recorder, with the pictures on screen at
// three moments of the show, written to `dir`.
Show record_show(char video_device, const fs::path& dir) {
  std::string command = std::string("printf 0") + video_device + " | " + UNCHAINED_RECORDER +
                        " --frame-times 8,24,50 --frames " + dir.string() + " " +
                        UNCHAINED_SAMPLE_DEMO;
  testing_support::CommandResult result = testing_support::run_command(command);
  return {result.exit_code, result.output};
}

class SampleDemo : public testing::TestWithParam<char> {};

// Each picture is compared pixel by pixel with the one kept in
// tests/run/sample_pictures/ (device D at S seconds: deviceD_Ss.png). A
// change of the show's pictures or timing that is meant is taken in by
// running this test with UNCHAINED_UPDATE_PICTURES=1, which writes the
// recorded pictures there.
TEST_P(SampleDemo, PlaysToItsEndTickWithTheSamePicturesEveryTime) {
  char device = GetParam();
  testing_support::TempDir dir;
  Show show = record_show(device, dir.path());
  EXPECT_EQ(show.exit_code, 0) << show.output;
  EXPECT_NE(show.output.find("\r\n\r\nYou watched it all! Now quitting.\r\n"), std::string::npos)
      << show.output;
  bool update = std::getenv("UNCHAINED_UPDATE_PICTURES") != nullptr;
  for (size_t frame = 0; frame < std::size(moments); ++frame) {
    char recorded[16];
    std::snprintf(recorded, sizeof recorded, "%06zu.png", frame);
    fs::path kept = fs::path(UNCHAINED_SAMPLE_PICTURES) /
                    (std::string("device") + device + "_" + moments[frame] + "s.png");
    if (update) {
      fs::copy_file(dir.path() / recorded, kept, fs::copy_options::overwrite_existing);
      continue;
    }
    std::string difference = testing_support::first_difference(
        testing_support::read_png(kept), testing_support::read_png(dir.path() / recorded));
    EXPECT_EQ(difference, "") << "device " << device << ", frame " << frame << " (at "
                              << moments[frame] << " s): first difference at " << difference;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleDemo, testing::Values('1', '2', '3'),
                         [](const testing::TestParamInfo<char>& param_info) {
                           return std::string("device") + param_info.param;
                         });

}  // namespace
