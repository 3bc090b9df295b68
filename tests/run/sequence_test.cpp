#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/run/run_support.h"

namespace {

using run_support::run_demo;
using testing_support::report;

uint32_t crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::vector<uint8_t> probe_payload() {
  std::vector<uint8_t> all;
  for (const char* file : test_demos::probe_payload) {
    std::ifstream in(file, std::ios::binary);
    all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

TEST(Sequence, PlaysAShowFromLoadToTheEndTick) {
  for (const char* demo : {test_demos::probe, test_demos::probe_stored}) {
    run_support::Run run = run_demo(demo, "00");
    std::vector<uint8_t> payload = probe_payload();
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string expected_start =
        std::string("Loading and uncompressing demo...done.\r\n") + run_support::music_prompt +
        "0\r\n" + "Initializing music subsystem...done.\r\n" +
        "Initializing 3D subsystem...Debug trap, EAX=" +
        hex8(static_cast<uint32_t>(payload.size())) +
        "h.\r\nDebug trap, EAX=" + hex8(crc32(payload)) + "h.\r\ndone.\r\n" +
        run_support::video_prompt + "0\r\n\r\n\r\nYou watched it all!";
    EXPECT_NE(run.output.find(expected_start), std::string::npos) << run.output;
    EXPECT_EQ(run.probe.bytes_read, payload.size());
    EXPECT_EQ(run.probe.init_calls, 1u);
    EXPECT_GT(run.frames, 0u);
    EXPECT_EQ(run.probe.render_calls, run.frames);
    EXPECT_LT(run.probe.last_tick, 30u) << "render never sees the end tick";
    EXPECT_EQ(run.music.init_calls, 1u);
    EXPECT_EQ(run.music.load_song_calls, 1u);
    EXPECT_EQ(run.music.start_calls, 1u);
    EXPECT_EQ(run.music.stop_calls, 1u);
    EXPECT_EQ(run.music.song_at_load, run.music.song_pointer_at_init);
    EXPECT_GT(run.music.tick_calls, 0u);
  }
}

TEST(Sequence, FailuresEndTheRunWithTheirMessage) {
  struct Case {
    const char* demo;
    std::string message;
    uint32_t music_stop_calls;  // only a started module is stopped
  } cases[] = {
      {test_demos::music_init_fails, "ERROR: UltraSound probe failed.", 0},
      {test_demos::music_load_fails, "ERROR: XM music module broken.", 0},
      {test_demos::probe_exit, test_modules::probe_exit_message, 1},
      {test_demos::probe_past_end, "Input past end", 1},
      {test_demos::probe_no_memory, "ERROR: Not enough memory", 1},
  };
  for (const Case& c : cases) {
    run_support::Run run = run_demo(c.demo, "00");
    EXPECT_EQ(run.exit_code, 1) << c.demo;
    EXPECT_TRUE(run.output.ends_with(report(c.message))) << c.demo << "\n" << run.output;
    EXPECT_EQ(run.music.stop_calls, c.music_stop_calls) << c.demo;
  }
}

TEST(Sequence, ModuleFaultsEndTheRunNamingTheFault) {
  for (const char* demo : {test_demos::fault_init_read, test_demos::fault_init_opcode,
                           test_demos::fault_init_jump, test_demos::fault_render_read,
                           test_demos::fault_music_init, test_demos::fault_music_tick}) {
    run_support::Run run = run_demo(demo, "00");
    EXPECT_EQ(run.exit_code, 1) << demo;
    size_t report_at = run.output.rfind("\r\n\r\nERROR: ");
    EXPECT_NE(report_at, std::string::npos) << demo << "\n" << run.output;
    EXPECT_NE(run.output.find("Average frames per second:", report_at), std::string::npos);
  }
}

TEST(Sequence, RelocatedModuleFindsItsPointers) {
  run_support::Run run = run_demo(test_demos::relocations, "00");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Debug trap, EAX=" + hex8(test_modules::relocation_checks_passed)),
            std::string::npos)
      << run.output;
}

TEST(Sequence, UltrasndAndGammaReachTheModules) {
  run_support::Run run =
      run_demo(test_demos::probe, "10", {"ULTRASND=240,3,5,11,12", "GAMMA=-1,20,30"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("1\r\nUltraSound found, at port: 240h, IRQ: 11\r\n"
                            "Initializing music subsystem...done."),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.music.device_type_at_init, 1u);
  EXPECT_EQ(run.music.port_at_init, 0x240u);
  EXPECT_EQ(run.music.dma1_at_init, 3u);
  EXPECT_EQ(run.music.dma2_at_init, 5u);
  EXPECT_EQ(run.music.irq1_at_init, 11u);
  EXPECT_EQ(run.music.irq2_at_init, 12u);
  EXPECT_EQ(run.probe.gamma_at_init, -1);
  EXPECT_EQ(run.probe.contrast_at_init, 20);
  EXPECT_EQ(run.probe.intensity_at_init, 30);

  run_support::Run linked = run_demo(test_demos::probe, "20", {"ULTRASND=240,3,5,11,12"});
  EXPECT_EQ(linked.music.device_type_at_init, 2u);
  EXPECT_EQ(linked.probe.gamma_at_init, test_modules::probe_gamma_linked);
  EXPECT_EQ(linked.probe.contrast_at_init, test_modules::probe_contrast_linked);
  EXPECT_EQ(linked.probe.intensity_at_init, test_modules::probe_intensity_linked);
}

TEST(Sequence, EscAtAPromptIsABadAnswer) {
  for (std::string answers : {"\x1b", "0\x1b", "4", "0/"}) {
    run_support::Run run = run_demo(test_demos::probe, answers);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.output.ends_with(report("ERROR: Bad answer, stupid!"))) << run.output;
  }
}

}  // namespace
