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

TEST(Sequence, EndTickZeroEndsTheShowBeforeAnyFrame) {
  run_support::Run run = run_demo(test_demos::probe_end_zero, "00");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.output.ends_with(report("You watched it all! Now quitting."))) << run.output;
  EXPECT_EQ(run.probe.render_calls, 0u);
  EXPECT_EQ(run.frames, 0u);
  EXPECT_EQ(run.music.stop_calls, 1u);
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

// The report's first line names the fault and its address; the next says
// which module and routine the host had called, and where in which image.
TEST(Sequence, ModuleFaultsNameTheRoutineAndTheOffsetInItsImage) {
  struct Case {
    const char* demo;
    std::string first_line_start;
    std::string routine;  // the location's first words
    bool in_image;        // the address lies in the called module's image
  } cases[] = {
      {test_demos::fault_init_read, "read from unmapped address E0000000h at ",
       "in the 3D module's init routine", true},
      {test_demos::fault_init_opcode, "invalid opcode at ", "in the 3D module's init routine",
       true},
      {test_demos::fault_init_jump, "jump to unmapped address E0000000h",
       "in the 3D module's init routine", false},
      {test_demos::fault_render_read, "read from unmapped address E0000000h at ",
       "in the 3D module's render routine", true},
      {test_demos::fault_music_init, "invalid opcode at ", "in the music module's init routine",
       true},
      // Writes where module code may not write: the host's data, the page of
      // the services' entries, far past the frame; and a stack run out (its
      // 4 KB frames reach the host's data), whose fault the shutdown's call
      // of the music module's stop routine must not bury under one of its own.
      {test_demos::fault_init_host_data, "write to unmapped address 00001000h at ",
       "in the 3D module's init routine", true},
      {test_demos::fault_init_trap_page, "write to read-only address FFFFF000h at ",
       "in the 3D module's init routine", true},
      {test_demos::fault_init_stack, "write to unmapped address 00003", "in the 3D module's init routine",
       true},
      {test_demos::fault_render_far, "write to unmapped address 4", "in the 3D module's render routine",
       true},
      // The tick runs inside the timer interrupt, in the middle of a render.
      {test_demos::fault_music_tick, "read from unmapped address E0000000h at ",
       "in the music module's tick routine", true},
  };
  for (const Case& c : cases) {
    machine::MachineConfig config;
    config.arguments = {c.demo};
    testing_support::TestPc t(config, "00");
    EXPECT_EQ(t.run_program(), 1) << c.demo;
    const std::string& out = t.output();
    std::string first = "\r\n\r\nERROR: Module code fault: " + c.first_line_start;
    size_t at = out.rfind(first);
    ASSERT_NE(at, std::string::npos) << c.demo << "\n" << out;
    size_t line_end = out.find("\r\n", at + 4);
    std::string first_line = out.substr(at + 4, line_end - at - 4);
    std::string location = out.substr(line_end + 2, out.find("\r\n", line_end + 2) - line_end - 2);
    EXPECT_TRUE(location.starts_with(c.routine)) << c.demo << "\n" << location;
    if (!c.in_image) {
      EXPECT_EQ(location, c.routine + ", outside both modules' images") << c.demo;
      continue;
    }
    // The offset is the faulting address less the base of the image it lies in.
    const host::RoutineCalls& calls = t.host->routine_calls;
    const host::ModuleImage& image =
        c.routine.find("music") != std::string::npos ? calls.music_image : calls.render_image;
    uint32_t address = static_cast<uint32_t>(std::stoul(first_line.substr(first_line.size() - 9, 8), nullptr, 16));
    char offset[32];
    std::snprintf(offset, sizeof offset, ", at offset %Xh of its image", address - image.base);
    EXPECT_EQ(location, c.routine + offset) << c.demo << "\n" << first_line;
    EXPECT_NE(out.find("Average frames per second:", line_end), std::string::npos);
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
