#include "video/video.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/video/video_support.h"

namespace {

using machine::DacEntry;
using machine::VgaEvent;
using video_test::VideoPc;

VgaEvent out(uint16_t port, uint8_t value) {
  return {VgaEvent::Kind::port_write, port, value};
}
VgaEvent in(uint16_t port, uint8_t value) {
  return {VgaEvent::Kind::port_read, port, value};
}
VgaEvent mode_set(uint8_t mode) {
  return {VgaEvent::Kind::mode_set, 0, mode};
}

std::string describe(const VgaEvent& e) {
  std::ostringstream s;
  s << std::hex << std::uppercase;
  if (e.kind == VgaEvent::Kind::mode_set) {
    s << "BIOS mode " << int{e.value} << "h";
  } else {
    s << (e.kind == VgaEvent::Kind::port_read ? "in " : "out ") << e.port << "h, " << int{e.value}
      << "h";
  }
  return s.str();
}

void expect_events(const std::vector<VgaEvent>& actual, const std::vector<VgaEvent>& expected) {
  ASSERT_GE(actual.size(), expected.size()) << "fewer VGA accesses than expected";
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "VGA access " << i << ": " << describe(actual[i])
                                      << " where " << describe(expected[i]) << " was due";
  }
}

TEST(VideoSelect, PromptsAndReadsOneKey) {
  VideoPc pc("1");
  EXPECT_FALSE(pc.t.run([](host::Host& h) { h.video.video_select(); }));
  EXPECT_EQ(pc.t.output(),
            "SELECT VIDEO DEVICE:\r\n"
            " 0 : No Video\r\n"
            " 1 : 320x240 standard VGA, 64 grayscales\r\n"
            " 2 : 320x240 standard VGA, 3-3-2 solid color\r\n"
            " 3 : 320x480 standard VGA, 4-4-3 dithered color\r\n"
            " > 1\r\n");
  EXPECT_EQ(pc.t.host->video.video_mode, 1);
}

TEST(VideoSelect, WritesTheRegisterProgramInOrderThenClearsAndLoadsThePalette) {
  for (int device = 1; device <= 3; ++device) {
    SCOPED_TRACE("device " + std::to_string(device));
    VideoPc pc(std::to_string(device));
    EXPECT_FALSE(pc.t.run([](host::Host& h) { h.video.video_select(); }));
    // clang-format off
    std::vector<VgaEvent> expected = {
        mode_set(0x13),
        out(0x3D4, 0x11), in(0x3D5, 0x8E), out(0x3D5, 0x0E),  // protection off
        out(0x3C2, 0xE3),
        out(0x3D4, 0x00), out(0x3D5, 0x5F),
        out(0x3D4, 0x01), out(0x3D5, 0x4F),
        out(0x3D4, 0x02), out(0x3D5, 0x50),
        out(0x3D4, 0x03), out(0x3D5, 0x82),
        out(0x3D4, 0x04), out(0x3D5, 0x54),
        out(0x3D4, 0x05), out(0x3D5, 0x80),
        out(0x3D4, 0x06), out(0x3D5, 0x0D),
        out(0x3D4, 0x07), out(0x3D5, 0x3E),
        out(0x3D4, 0x08), out(0x3D5, 0x00),
        out(0x3D4, 0x09), out(0x3D5, device == 3 ? 0x40 : 0x41),
        out(0x3D4, 0x10), out(0x3D5, 0xEA),
        out(0x3D4, 0x11), out(0x3D5, 0xAC),
        out(0x3D4, 0x12), out(0x3D5, 0xDF),
        out(0x3D4, 0x13), out(0x3D5, 0x28),
        out(0x3D4, 0x14), out(0x3D5, 0x00),
        out(0x3D4, 0x15), out(0x3D5, 0xE7),
        out(0x3D4, 0x16), out(0x3D5, 0x06),
        out(0x3D4, 0x17), out(0x3D5, 0xE3),
        out(0x3C4, 0x01), out(0x3C5, 0x01),
        out(0x3C4, 0x04), out(0x3C5, 0x06),
        out(0x3CE, 0x05), out(0x3CF, 0x40),
        out(0x3CE, 0x06), out(0x3CF, 0x05),
        out(0x3C4, 0x02), out(0x3C5, 0x0F),
        out(0x3C8, 0x00),  // the palette: the index once, then 768 components
    };
    // clang-format on
    const std::vector<VgaEvent>& log = pc.vga().log();
    expect_events(log, expected);
    ASSERT_EQ(log.size(), expected.size() + 768) << "VGA accesses after the register program";
    for (size_t i = expected.size(); i < log.size(); ++i) {
      ASSERT_EQ(log[i].port, 0x3C9) << "access " << i << ": " << describe(log[i]);
    }
    // The clear: 65,536 bytes into the window with all four planes enabled.
    EXPECT_EQ(pc.vga().window_bytes_written(), 65536u);
    for (int p = 0; p < 4; ++p) {
      for (uint32_t o = 0; o < 0x10000; ++o) {
        ASSERT_EQ(pc.vga().peek_plane(p, o), 0) << "plane " << p << " byte " << o;
      }
    }
    // The rest stays as the BIOS set it: display start 0, chain-4 off now.
    EXPECT_EQ(pc.vga().peek_crtc(0x0C), 0x00);
    EXPECT_EQ(pc.vga().peek_crtc(0x0D), 0x00);
    EXPECT_EQ(pc.vga().peek_crtc(0x11), 0xAC);
    EXPECT_EQ(pc.vga().peek_crtc(0x07), 0x3E);
    EXPECT_NEAR(pc.vga().refresh_hz(), 59.7, 0.1);
  }
}

TEST(VideoSelect, LoadsEachDevicesPalette) {
  struct Telling {
    int device;
    uint8_t entry;
    DacEntry colour;
  } telling[] = {
      {1, 0x00, {0, 0, 0}},    {1, 0x01, {1, 1, 1}},    {1, 0x3F, {63, 63, 63}},
      {1, 0x40, {63, 63, 63}}, {1, 0x5F, {63, 63, 63}}, {1, 0xFF, {63, 63, 63}},
      {2, 0x00, {0, 0, 0}},    {2, 0x03, {0, 0, 63}},   {2, 0x1C, {0, 63, 0}},
      {2, 0xE0, {63, 0, 0}},   {2, 0x92, {36, 36, 42}}, {2, 0x88, {36, 18, 0}},
      {2, 0xFF, {63, 63, 63}}, {3, 0x00, {0, 0, 0}},    {3, 0x05, {20, 0, 0}},
      {3, 0x0A, {41, 0, 0}},   {3, 0x0F, {62, 0, 0}},   {3, 0x18, {33, 0, 9}},
      {3, 0x70, {0, 0, 63}},   {3, 0x7F, {62, 0, 63}},  {3, 0x80, {0, 0, 0}},
      {3, 0x8F, {0, 62, 0}},   {3, 0x94, {0, 16, 9}},   {3, 0xF0, {0, 0, 63}},
      {3, 0xFF, {0, 62, 63}},
  };
  for (int device = 1; device <= 3; ++device) {
    VideoPc pc(std::to_string(device));
    EXPECT_FALSE(pc.t.run([](host::Host& h) { h.video.video_select(); }));
    for (const Telling& t : telling) {
      if (t.device != device) continue;
      EXPECT_EQ(pc.vga().peek_dac(t.entry), t.colour)
          << "device " << device << ", DAC entry " << int{t.entry};
    }
    for (int i = 0; i < 256; ++i) {
      DacEntry e = pc.vga().peek_dac(static_cast<uint8_t>(i));
      if (device == 1) {
        uint8_t level = static_cast<uint8_t>(i < 63 ? i : 63);
        EXPECT_EQ(e, (DacEntry{level, level, level})) << "gray entry " << i;
      } else if (device == 3) {
        EXPECT_LT(e.red, 63) << "4-4-3 entry " << i;
        EXPECT_LT(e.green, 63) << "4-4-3 entry " << i;
        EXPECT_EQ(i < 128 ? e.green : e.red, 0) << "4-4-3 entry " << i << " mixes red and green";
      }
    }
  }
}

TEST(VideoSelect, RefusesAnyOtherAnswerWithTheScreenLeftInTextMode) {
  for (char key : std::string("456789aZ \r\x1b/") + '\0') {
    SCOPED_TRACE("key " + std::to_string(static_cast<uint8_t>(key)));
    VideoPc pc(std::string(1, key));
    EXPECT_EQ(pc.t.run([](host::Host& h) { h.video.video_select(); }), 1);
    EXPECT_NE(pc.t.output().find("ERROR: Bad answer, stupid!"), std::string::npos) << pc.t.output();
    EXPECT_TRUE(pc.vga().log().empty()) << "first VGA access: " << describe(pc.vga().log()[0]);
    EXPECT_EQ(pc.t.host->video.video_mode, 0);
    EXPECT_EQ(pc.vga().mode(), 0x03);
  }
}

TEST(VideoSelect, NoVideoLeavesTheVgaAloneAndShowsNothing) {
  VideoPc pc("0");
  EXPECT_FALSE(pc.t.run([](host::Host& h) {
    h.video.video_select();
    h.video.show_frame(video_test::place(h, video_test::Frame::noise(1)));
    h.video.video_restore();
  }));
  EXPECT_TRUE(pc.vga().log().empty()) << "first VGA access: " << describe(pc.vga().log()[0]);
  EXPECT_EQ(pc.vga().window_bytes_written(), 0u);
  EXPECT_EQ(pc.t.host->video.video_mode, 0);
}

TEST(VideoRestore, SetsTextModeOnceAndOnlyAfterAGraphicsMode) {
  VideoPc never("2");
  EXPECT_FALSE(never.t.run([](host::Host& h) {
    h.video.video_restore();  // before the prompt: nothing to undo
    h.video.video_restore();
  }));
  EXPECT_TRUE(never.vga().log().empty());

  VideoPc pc("2");
  EXPECT_FALSE(pc.t.run([&](host::Host& h) {
    h.video.video_select();
    pc.vga().clear_log();
    h.video.video_restore();
    EXPECT_EQ(h.video.video_mode, 0);
    h.video.video_restore();
  }));
  EXPECT_EQ(pc.vga().log(), std::vector<VgaEvent>{mode_set(0x03)});
  EXPECT_EQ(pc.vga().mode(), 0x03);
  EXPECT_FALSE(pc.vga().graphics_mode());
}

}  // namespace

namespace {

// The frame size check: one warning through the platform for a size the
// converters cannot show whole, saying what the picture will look like.
TEST(Video, WarnsOfAFrameSizeTheConvertersCannotShowWhole) {
  struct Case {
    uint32_t width, height;
    std::string ending;  // of the warning; empty: none
  } cases[] = {
      {320, 240, ""},
      {256, 200, "its rows are read as rows of 320 pixels, so the picture looks scrambled"},
      {640, 480, "its rows are read as rows of 320 pixels, so the picture looks scrambled"},
      {320, 480, "only the top 240 rows are shown"},
      {320, 200, "the rows below row 200 are shown black"},
  };
  for (const Case& c : cases) {
    video_test::VideoPc pc("0");
    std::vector<std::string> warnings;
    pc.t.pc.set_warning_output([&](std::string_view line) { warnings.emplace_back(line); });
    pc.t.run([&](host::Host& h) {
      h.frame_width = c.width;
      h.frame_height = c.height;
      h.video.check_frame_size();
    });
    if (c.ending.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.width << " x " << c.height;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.width << " x " << c.height;
    EXPECT_EQ(warnings[0], "the 3D module's frames are " + std::to_string(c.width) + " x " +
                               std::to_string(c.height) +
                               " pixels, but the screen shows 320 x 240: " + c.ending);
    EXPECT_EQ(pc.t.output(), "") << "nothing on the console";
  }
}

}  // namespace
