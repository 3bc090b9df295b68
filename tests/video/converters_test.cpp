#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/video/video_support.h"

namespace {

using machine::DacEntry;
using machine::VgaEvent;
using video_test::Frame;
using video_test::Rgb;
using video_test::screen_byte;
using video_test::screen_index;
using video_test::used_lines;
using video_test::VideoPc;

constexpr uint8_t marker = 0xAA;

// Selects `device`, marks the planes' bytes past the lines it uses, then
// shows `frame`; the VGA's log holds the show's accesses only.
void show(VideoPc& pc, int device, const Frame& frame) {
  EXPECT_FALSE(pc.t.run([&](host::Host& h) {
    h.video.video_select();
    uint32_t window = video_test::window(h);
    for (uint32_t o = used_lines(device) * 80; o < 0x10000; ++o)
      h.platform.write8(window + o, marker);
    uint32_t at = video_test::place(h, frame);
    pc.vga().clear_log();
    h.video.show_frame(at);
  }));
}

// Every screen pixel of the used lines against the frame; every byte past
// them still the marker.
void expect_screen(VideoPc& pc, int device, const Frame& frame) {
  for (uint32_t y = 0; y < used_lines(device); ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      ASSERT_EQ(screen_byte(pc.vga(), x, y), screen_index(device, frame, x, y))
          << "device " << device << ": screen pixel (" << x << ", " << y << "), byte "
          << y * 80 + x / 4 << " of plane " << x % 4;
    }
  }
  for (int p = 0; p < 4; ++p) {
    for (uint32_t o = used_lines(device) * 80; o < 0x10000; ++o) {
      ASSERT_EQ(pc.vga().peek_plane(p, o), marker)
          << "device " << device << " wrote byte " << o << " of plane " << p;
    }
  }
}

TEST(Converters, WalkRowsPlaneByPlaneIntoTheUsedLinesOnly) {
  Frame frame = Frame::noise(7);
  for (int device = 1; device <= 3; ++device) {
    VideoPc pc(std::to_string(device));
    show(pc, device, frame);
    expect_screen(pc, device, frame);

    // The Map Mask selected once, then set once per plane per row.
    std::vector<VgaEvent> expected = {{VgaEvent::Kind::port_write, 0x3C4, 0x02}};
    for (int y = 0; y < 240; ++y) {
      for (int plane = 0; plane < 4; ++plane) {
        expected.push_back({VgaEvent::Kind::port_write, 0x3C5, static_cast<uint8_t>(1 << plane)});
      }
    }
    EXPECT_EQ(pc.vga().log(), expected) << "device " << device << ": VGA port accesses";
    uint64_t before = 65536 + 0x10000 - used_lines(device) * 80;  // the clear and the marker
    EXPECT_EQ(pc.vga().window_bytes_written() - before, used_lines(device) * 320)
        << "device " << device << ": bytes written into the window by one frame";
  }
}

TEST(Converters, ShowTheTellingColours) {
  struct Telling {
    Rgb colour;
    uint8_t gray, c332, red443, green443;
  } telling[] = {
      {{255, 255, 255}, 95, 0xFF, 0x7F, 0xFF}, {{255, 0, 0}, 31, 0xE0, 0x0F, 0x80},
      {{0, 255, 0}, 31, 0x1C, 0x00, 0x8F},     {{0, 0, 255}, 31, 0x03, 0x70, 0xF0},
      {{128, 64, 32}, 28, 0x88, 0x18, 0x94},   {{168, 168, 168}, 63, 0xB6, 0x5A, 0xDA},
      {{167, 168, 168}, 62, 0xB6, 0x5A, 0xDA}, {{0, 0, 0}, 0, 0x00, 0x00, 0x80},
  };
  // Each colour on two neighbours of row 3, so that it lands in an even and
  // an odd column.
  Frame frame;
  for (uint32_t i = 0; i < std::size(telling); ++i) {
    frame.set(2 * i, 3, telling[i].colour, 0x5C);
    frame.set(2 * i + 1, 3, telling[i].colour, 0xC5);
  }
  for (int device = 1; device <= 3; ++device) {
    VideoPc pc(std::to_string(device));
    show(pc, device, frame);
    for (uint32_t i = 0; i < std::size(telling); ++i) {
      const Telling& t = telling[i];
      for (uint32_t x : {2 * i, 2 * i + 1}) {
        std::string where = "device " + std::to_string(device) + ", colour " + std::to_string(i) +
                            " at x " + std::to_string(x);
        if (device != 3) {
          EXPECT_EQ(screen_byte(pc.vga(), x, 3), device == 1 ? t.gray : t.c332) << where;
        } else {
          // Red above green in even columns, green above red in odd ones.
          bool even = x % 2 == 0;
          EXPECT_EQ(screen_byte(pc.vga(), x, 6), even ? t.red443 : t.green443) << where;
          EXPECT_EQ(screen_byte(pc.vga(), x, 7), even ? t.green443 : t.red443) << where;
        }
      }
    }
    if (device == 1) {  // 504 and up: white; 503: level 62
      EXPECT_EQ(pc.vga().peek_dac(95), (DacEntry{63, 63, 63}));
      EXPECT_EQ(pc.vga().peek_dac(62), (DacEntry{62, 62, 62}));
    }
  }
}

TEST(Converters, CheckerboardStartsWithRedAtTheTopLeft) {
  Frame frame;
  frame.set(0, 0, {0xF0, 0x30, 0x00});  // R 0Fh, G 83h
  frame.set(1, 0, {0x10, 0xE0, 0xFF});  // R 71h, G FEh
  VideoPc pc("3");
  show(pc, 3, frame);
  EXPECT_EQ(screen_byte(pc.vga(), 0, 0), 0x0F) << "(0, 0): red index of source (0, 0)";
  EXPECT_EQ(screen_byte(pc.vga(), 0, 1), 0x83) << "(0, 1): green index of source (0, 0)";
  EXPECT_EQ(screen_byte(pc.vga(), 1, 0), 0xFE) << "(1, 0): green index of source (1, 0)";
  EXPECT_EQ(screen_byte(pc.vga(), 1, 1), 0x71) << "(1, 1): red index of source (1, 0)";
}

TEST(Converters, IgnoreTheFourthByteOfEachPixel) {
  Frame plain = Frame::noise(3);
  Frame other = plain;
  for (size_t i = 3; i < other.bytes.size(); i += 4)
    other.bytes[i] ^= static_cast<uint8_t>(i * 7 + 1);
  for (int device = 1; device <= 3; ++device) {
    VideoPc a(std::to_string(device));
    VideoPc b(std::to_string(device));
    show(a, device, plain);
    show(b, device, other);
    for (int p = 0; p < 4; ++p) {
      auto pa = a.vga().plane(p);
      auto pb = b.vga().plane(p);
      for (uint32_t o = 0; o < pa.size(); ++o) {
        ASSERT_EQ(pa[o], pb[o]) << "device " << device << ": byte " << o << " of plane " << p;
      }
    }
  }
}

// Every kind of vector lane this processor offers fills the planes exactly
// as the pixel-by-pixel converters do.
TEST(Converters, EveryKindOfLaneGivesThePixelByPixelPlanes) {
  Frame frame = Frame::noise(11);
  auto planes = [&](int device, host::Lanes lanes) {
    host::use_lanes(lanes);
    VideoPc pc(std::to_string(device));
    show(pc, device, frame);
    host::use_lanes(host::best_lanes());
    std::vector<std::vector<uint8_t>> out;
    for (int p = 0; p < 4; ++p) {
      auto plane = pc.vga().plane(p);
      out.emplace_back(plane.begin(), plane.end());
    }
    return out;
  };
  for (int device = 1; device <= 3; ++device) {
    auto plain = planes(device, host::Lanes::plain);
    for (host::Lanes lanes : {host::Lanes::ssse3, host::Lanes::avx2, host::Lanes::avx512}) {
      if (lanes > host::best_lanes()) continue;
      auto vector = planes(device, lanes);
      for (int p = 0; p < 4; ++p) {
        for (uint32_t o = 0; o < plain[p].size(); ++o) {
          ASSERT_EQ(vector[p][o], plain[p][o])
              << "device " << device << ", lanes " << static_cast<int>(lanes) << ": byte " << o
              << " of plane " << p;
        }
      }
    }
  }
}

// A frame of fewer than 320 x 240 pixels is read as rows of 320 pixels up to
// its reported size, and never beyond the buffer allocated for it (width x
// height x 4 modulo 2^32); pixels beyond are black, whatever memory holds
// there.
TEST(Converters, ReadOnlyAsMuchFrameAsTheReportedSize) {
  struct Case {
    uint32_t width, height;
    uint32_t pixels_read;
  } cases[] = {
      {100, 50, 5000},
      {1, 1, 1},
      {0, 240, 0},
      {320, 240, 76800},
      {640, 480, 76800},
      {0xFFFFFFFF, 0xFFFFFFFF, 1},  // 4 bytes allocated
      {0x40000000, 4, 0},           // 0 bytes allocated
      {65536, 65536, 0},
      {0x40000001, 1, 1},
  };
  Rgb white = {255, 255, 255};
  for (const Case& c : cases) {
    VideoPc pc("1");
    EXPECT_FALSE(pc.t.run([&](host::Host& h) {
      h.video.video_select();
      Frame frame;
      for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) frame.set(x, y, white);
      }
      uint32_t at = video_test::place(h, frame);
      h.frame_width = c.width;
      h.frame_height = c.height;
      h.frame_buffer_bytes = c.width * c.height * 4;  // as the sequence allocates it
      h.video.show_frame(at);
    }));
    for (uint32_t i = 0; i < 76800; ++i) {
      uint32_t x = i % 320, y = i / 320;
      ASSERT_EQ(screen_byte(pc.vga(), x, y), i < c.pixels_read ? 95 : 0)
          << c.width << " x " << c.height << " frame: screen pixel (" << x << ", " << y << ")";
    }
  }
}

TEST(Converters, ScanOutShowsDevices1And2Doubled) {
  Frame frame;
  frame.set(5, 7, {128, 64, 32});
  struct Case {
    int device;
    std::array<uint8_t, 3> shown;  // 6-bit DAC colour widened to 8 bits
  } cases[] = {
      {1, {113, 113, 113}},  // gray 28
      {2, {146, 73, 0}},     // 88h: (36, 18, 0)
  };
  for (const Case& c : cases) {
    VideoPc pc(std::to_string(c.device));
    show(pc, c.device, frame);
    machine::Picture picture = pc.vga().picture();
    ASSERT_EQ(picture.width, 320u);
    ASSERT_EQ(picture.height, 480u);
    auto at = [&](uint32_t x, uint32_t y) {
      const uint8_t* p = &picture.rgb[(y * 320 + x) * 3];
      return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(5, 14), c.shown) << "device " << c.device;
    EXPECT_EQ(at(5, 15), c.shown) << "device " << c.device;
    for (auto [x, y] : {std::pair{5u, 13u}, {5u, 16u}, {4u, 14u}, {6u, 15u}, {5u, 7u}}) {
      EXPECT_EQ(at(x, y), (std::array<uint8_t, 3>{0, 0, 0}))
          << "device " << c.device << ": (" << x << ", " << y << ")";
    }
  }
}

TEST(Converters, ScanOutShowsDevice3OnFourHundredEightyLines) {
  Frame frame;
  frame.set(5, 7, {128, 64, 32});
  frame.set(6, 7, {128, 64, 32});
  VideoPc pc("3");
  show(pc, 3, frame);
  machine::Picture picture = pc.vga().picture();
  ASSERT_EQ(picture.width, 320u);
  ASSERT_EQ(picture.height, 480u);
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &picture.rgb[(y * 320 + x) * 3];
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  std::array<uint8_t, 3> red = {134, 0, 36};   // 18h: (33, 0, 9)
  std::array<uint8_t, 3> green = {0, 65, 36};  // 94h: (0, 16, 9)
  EXPECT_EQ(at(5, 14), green);
  EXPECT_EQ(at(5, 15), red);
  EXPECT_EQ(at(6, 14), red);
  EXPECT_EQ(at(6, 15), green);
  EXPECT_EQ(at(5, 13), (std::array<uint8_t, 3>{0, 0, 0}));  // black's green index 80h
  EXPECT_EQ(at(5, 16), (std::array<uint8_t, 3>{0, 0, 0}));
}

}  // namespace
