#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_pc.h"

namespace {

using testing_support::report;
using testing_support::TestPc;

constexpr const char* prompt =
    "SELECT MUSIC DEVICE:\r\n"
    " 0 : No Sound\r\n"
    " 1 : Gravis UltraSound or compatible card\r\n"
    " 2 : UltraSound PNP with AMD Interwave chip\r\n"
    " > ";
constexpr const char* ultrasnd_syntax =
    "ERROR: Error reading ULTRASND environment variable.\n"
    "       Syntax: ULTRASND=<hex port>,<DMA 1>,<DMA 2>,<IRQ 1>,<IRQ 2>";
constexpr const char* gamma_syntax =
    "ERROR: Error reading GAMMA environment variable.\n"
    "       Syntax: GAMMA=<gamma>,<contrast>,<intensity>";
constexpr uint32_t linked_value = 0x11111111;  // what the module was linked with

// Points every export slot at a variable of its own holding linked_value.
template <size_t N>
void give_variables(host::Host& h, std::array<uint32_t, N>& exports) {
  for (uint32_t& slot : exports) {
    slot = h.memory.alloc_any(4);
    h.platform.write32(slot, linked_value);
  }
}

struct MusicRun {
  std::optional<int> exit_code;
  uint32_t device = 0xFF;
  std::vector<uint32_t> variables;  // slots 4 to 8
  std::string output;
};

MusicRun select_music(const std::string& key, std::optional<std::string> ultrasnd) {
  machine::MachineConfig config;
  config.environment = {"PATH=C:\\DOS"};
  if (ultrasnd) config.environment.push_back("ULTRASND=" + *ultrasnd);
  TestPc t(config, key);
  MusicRun run;
  run.exit_code = t.run([&](host::Host& h) {
    give_variables(h, h.music.music_exports);
    run.device = h.config.music_device_select();
  });
  for (size_t slot = 4; slot <= 8; ++slot) {
    run.variables.push_back(t.pc.read32(t.host->music.music_exports[slot]));
  }
  run.output = t.output();
  return run;
}

TEST(MusicDevice, UltraSoundResourcesGoIntoTheModule) {
  struct Case {
    std::string key;
    std::string ultrasnd;
    uint32_t device;
    std::vector<uint32_t> variables;
    std::string line;
  } cases[] = {
      {"1", "220,1,1,7,7", 1, {0x220, 1, 1, 7, 7}, "UltraSound found, at port: 220h, IRQ: 7"},
      {"2", "220,1,1,7,7", 2, {0x220, 1, 1, 7, 7}, "UltraSound found, at port: 220h, IRQ: 7"},
      {"1", "220,1,1,7,7,0", 1, {0x220, 1, 1, 7, 7}, "UltraSound found, at port: 220h, IRQ: 7"},
      {"1",
       "240,5,6,-5,11",
       1,
       {0x240, 5, 6, 0u - 5u, 11},
       "UltraSound found, at port: 240h, IRQ: 4294967291"},
      {"1", "0x220,1,1,7,7", 1, {0, 220, 1, 1, 7}, "UltraSound found, at port: 0h, IRQ: 1"},
  };
  for (const Case& c : cases) {
    MusicRun run = select_music(c.key, c.ultrasnd);
    EXPECT_FALSE(run.exit_code) << run.output;
    EXPECT_EQ(run.device, c.device);
    EXPECT_EQ(run.variables, c.variables) << "ULTRASND=" << c.ultrasnd;
    EXPECT_EQ(run.output, std::string(prompt) + c.key + "\r\n" + c.line + "\r\n");
  }
}

TEST(MusicDevice, NoSoundLooksNoFurther) {
  for (std::optional<std::string> ultrasnd : {std::optional<std::string>(), {"junk"}, {""}}) {
    MusicRun run = select_music("0", ultrasnd);
    EXPECT_FALSE(run.exit_code) << run.output;
    EXPECT_EQ(run.device, 0u);
    EXPECT_EQ(run.variables, std::vector<uint32_t>(5, linked_value));
    EXPECT_EQ(run.output, std::string(prompt) + "0\r\n");
  }
}

TEST(MusicDevice, BadAnswersAndBadUltrasndEndTheRun) {
  struct Case {
    std::string key;
    std::optional<std::string> ultrasnd;
    std::string message;
  } cases[] = {
      {"3", "220,1,1,7,7", "ERROR: Bad answer, stupid!"},
      {"\x1b", "220,1,1,7,7", "ERROR: Bad answer, stupid!"},  // ESC is just a key here
      {"\r", std::nullopt, "ERROR: Bad answer, stupid!"},
      {" ", std::nullopt, "ERROR: Bad answer, stupid!"},
      {"a", std::nullopt, "ERROR: Bad answer, stupid!"},
      {"/", std::nullopt, "ERROR: Bad answer, stupid!"},
      {std::string(1, '\0'), std::nullopt, "ERROR: Bad answer, stupid!"},
      {"", std::nullopt, "ERROR: Bad answer, stupid!"},  // end of input
      {"1", std::nullopt, "ERROR: ULTRASND environment variable not found."},
      {"2", "220,1,1,7", ultrasnd_syntax},
      {"1", "", ultrasnd_syntax},
      {"1", "zz", ultrasnd_syntax},
  };
  for (const Case& c : cases) {
    MusicRun run = select_music(c.key, c.ultrasnd);
    EXPECT_EQ(run.exit_code, 1) << "key " << int(c.key.empty() ? -1 : c.key[0]);
    EXPECT_TRUE(run.output.ends_with(report(c.message))) << run.output;
    EXPECT_EQ(run.variables, std::vector<uint32_t>(5, linked_value)) << "nothing stored";
  }
}

struct GammaRun {
  std::optional<int> exit_code;
  std::vector<uint32_t> variables;  // slots 1 to 3
  std::string output;
};

GammaRun gamma(std::optional<std::string> value) {
  machine::MachineConfig config;
  if (value) config.environment = {"GAMMA=" + *value};
  TestPc t(config);
  GammaRun run;
  run.exit_code = t.run([&](host::Host& h) {
    give_variables(h, h.render.render_exports);
    h.config.gamma_settings();
  });
  for (size_t slot = 1; slot <= 3; ++slot) {
    run.variables.push_back(t.pc.read32(t.host->render.render_exports[slot]));
  }
  run.output = t.output();
  return run;
}

TEST(Gamma, SetsAllThreeOrNone) {
  struct Case {
    std::optional<std::string> value;
    std::vector<uint32_t> variables;
  } cases[] = {
      {std::nullopt, {linked_value, linked_value, linked_value}},
      {"10,20,30", {10, 20, 30}},
      {"10,20,30,40", {10, 20, 30}},
      {"-3,0,7", {0u - 3u, 0, 7}},
      {"1 a 2 b 3", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    GammaRun run = gamma(c.value);
    EXPECT_FALSE(run.exit_code) << run.output;
    EXPECT_EQ(run.variables, c.variables) << c.value.value_or("(absent)");
    EXPECT_EQ(run.output, "") << "GAMMA prints nothing";
  }
}

TEST(Gamma, TooFewNumbersEndTheRunWithNothingStored) {
  for (std::string value : {"10,20", "", "x"}) {
    GammaRun run = gamma(value);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, report(gamma_syntax));
    EXPECT_EQ(run.variables, std::vector<uint32_t>(3, linked_value)) << value;
  }
}

}  // namespace
