#include "machine/chips/vga.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/board/console_device.h"
#include "machine/board/machine.h"

namespace {

using machine::DacEntry;
using machine::Vga;
namespace port = machine::vga_port;

void set_crtc(Vga& vga, uint8_t index, uint8_t value) {
  vga.write_port(port::crtc_index, index);
  vga.write_port(port::crtc_data, value);
}
void set_sequencer(Vga& vga, uint8_t index, uint8_t value) {
  vga.write_port(port::sequencer_index, index);
  vga.write_port(port::sequencer_data, value);
}
void set_graphics(Vga& vga, uint8_t index, uint8_t value) {
  vga.write_port(port::graphics_index, index);
  vga.write_port(port::graphics_data, value);
}
void set_dac(Vga& vga, uint8_t index, DacEntry e) {
  vga.write_port(port::dac_write_index, index);
  vga.write_port(port::dac_data, e.red);
  vga.write_port(port::dac_data, e.green);
  vga.write_port(port::dac_data, e.blue);
}
// Mode 13h with chain-4 and doubleword addressing off: the planes addressed
// separately, 80 bytes per line.
void unchain(Vga& vga) {
  vga.set_mode(0x13);
  set_sequencer(vga, 0x04, 0x06);
  set_crtc(vga, 0x14, 0x00);
  set_crtc(vga, 0x17, 0xE3);
}

TEST(Vga, CrtcRegistersZeroToSevenAreProtectedByBit7OfIndex11h) {
  Vga vga;
  vga.set_mode(0x13);
  ASSERT_EQ(vga.peek_crtc(0x11), 0x8E);  // the BIOS leaves the protection on
  set_crtc(vga, 0x00, 0x12);
  set_crtc(vga, 0x06, 0x34);
  set_crtc(vga, 0x07, 0x00);  // only bit 4 (line compare bit 8) gets through
  set_crtc(vga, 0x09, 0x40);  // not protected
  EXPECT_EQ(vga.peek_crtc(0x00), 0x5F) << "Horizontal Total written while protected";
  EXPECT_EQ(vga.peek_crtc(0x06), 0xBF) << "Vertical Total written while protected";
  EXPECT_EQ(vga.peek_crtc(0x07), 0x0F) << "Overflow: bit 4 should follow, the rest stay";
  EXPECT_EQ(vga.peek_crtc(0x09), 0x40);

  set_crtc(vga, 0x11, 0x0E);
  set_crtc(vga, 0x00, 0x12);
  set_crtc(vga, 0x07, 0x3E);
  EXPECT_EQ(vga.peek_crtc(0x00), 0x12);
  EXPECT_EQ(vga.peek_crtc(0x07), 0x3E);

  // Reads of 3D5h give the selected register; of 3D4h the index.
  vga.write_port(port::crtc_index, 0x11);
  EXPECT_EQ(vga.read_port(port::crtc_data), 0x0E);
  EXPECT_EQ(vga.read_port(port::crtc_index), 0x11);
  vga.write_port(port::crtc_index, 0x1F);  // no such register
  EXPECT_EQ(vga.read_port(port::crtc_data), 0xFF);
}

TEST(Vga, CrtcPortsAnswerOnlyWithColourAddressing) {
  Vga vga;
  vga.write_port(port::misc_write, 0x62);  // bit 0 clear: the CRTC moves to 3B4h
  EXPECT_EQ(vga.read_port(port::misc_read), 0x62);
  set_crtc(vga, 0x13, 0x55);
  EXPECT_EQ(vga.read_port(port::crtc_data), 0xFF);
  EXPECT_EQ(vga.read_port(port::input_status_1), 0xFF);
  vga.write_port(port::misc_write, 0x63);
  vga.write_port(port::crtc_index, 0x13);
  EXPECT_EQ(vga.read_port(port::crtc_data), 0x28) << "Offset changed through a port not decoded";
}

TEST(Vga, DacTakesThreeSixBitComponentsPerEntryAndMovesOnByItself) {
  Vga vga;
  vga.write_port(port::dac_write_index, 0xFE);
  for (int v : {1, 2, 3, 4, 5, 6, 0xFF, 0x40, 0x3F}) {
    vga.write_port(port::dac_data, static_cast<uint8_t>(v));
  }
  EXPECT_EQ(vga.peek_dac(0xFE), (DacEntry{1, 2, 3}));
  EXPECT_EQ(vga.peek_dac(0xFF), (DacEntry{4, 5, 6}));
  EXPECT_EQ(vga.peek_dac(0x00), (DacEntry{0x3F, 0x00, 0x3F})) << "the index wraps; bits 6-7 drop";
  EXPECT_EQ(vga.read_port(port::dac_write_index), 0x01);

  // An entry changes only on its third component; a new index restarts the
  // cycle. (Text mode leaves entries 40h-FFh black.)
  vga.write_port(port::dac_write_index, 0x50);
  vga.write_port(port::dac_data, 9);
  vga.write_port(port::dac_data, 9);
  EXPECT_EQ(vga.peek_dac(0x50), DacEntry{}) << "entry written before its third component";
  vga.write_port(port::dac_write_index, 0x51);
  for (int v : {7, 8, 9}) vga.write_port(port::dac_data, static_cast<uint8_t>(v));
  EXPECT_EQ(vga.peek_dac(0x50), DacEntry{});
  EXPECT_EQ(vga.peek_dac(0x51), (DacEntry{7, 8, 9}));

  vga.write_port(port::dac_read_index, 0xFF);
  EXPECT_EQ(vga.read_port(port::dac_read_index), 0x03);  // read cycle
  std::vector<uint8_t> read;
  for (int i = 0; i < 6; ++i) read.push_back(vga.read_port(port::dac_data));
  EXPECT_EQ(read, (std::vector<uint8_t>{4, 5, 6, 0x3F, 0x00, 0x3F}));
}

TEST(Vga, UnchainedWritesGoToTheMapMaskPlanesAndReadsToTheReadMap) {
  Vga vga;
  unchain(vga);
  set_sequencer(vga, 0x02, 0x05);
  vga.write(0x1234, 0xAB);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(vga.peek_plane(p, 0x1234), p == 0 || p == 2 ? 0xAB : 0x00) << "plane " << p;
  }
  set_sequencer(vga, 0x02, 0x08);
  vga.write(0x1234, 0xCD);
  set_graphics(vga, 0x04, 0x03);
  EXPECT_EQ(vga.read(0x1234), 0xCD);
  set_graphics(vga, 0x04, 0x02);
  EXPECT_EQ(vga.read(0x1234), 0xAB);
  EXPECT_EQ(vga.window_bytes_written(), 2u);
}

TEST(Vga, ChainFourPicksThePlaneByTheLowAddressBits) {
  Vga vga;
  vga.set_mode(0x13);
  vga.write(0x1235, 0x77);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(vga.peek_plane(p, 0x1234), p == 1 ? 0x77 : 0x00) << "plane " << p;
    EXPECT_EQ(vga.peek_plane(p, 0x1235), 0x00) << "plane " << p;
  }
  EXPECT_EQ(vga.read(0x1235), 0x77);
  EXPECT_EQ(vga.read(0x1234), 0x00);
}

TEST(Vga, WriteModesCombineTheByteWithTheLatches) {
  struct Case {
    const char* what;
    uint8_t graphics_mode, enable_set_reset, set_reset, rotate, bit_mask, written;
    uint8_t expected[4];  // planes after the write; the latches hold 0Fh, 1Fh, 2Fh, 3Fh
  } cases[] = {
      {"plain", 0x00, 0x0, 0x0, 0x00, 0xFF, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5}},
      {"set/reset on planes 0, 1", 0x00, 0x3, 0x1, 0x00, 0xFF, 0xA5, {0xFF, 0x00, 0xA5, 0xA5}},
      {"rotate right 4", 0x00, 0x0, 0x0, 0x04, 0xFF, 0xA5, {0x5A, 0x5A, 0x5A, 0x5A}},
      {"XOR with the latch", 0x00, 0x0, 0x0, 0x18, 0xFF, 0xFF, {0xF0, 0xE0, 0xD0, 0xC0}},
      {"bit mask 0Fh", 0x00, 0x0, 0x0, 0x00, 0x0F, 0xA5, {0x05, 0x15, 0x25, 0x35}},
      {"write mode 1: the latches", 0x01, 0x0, 0x0, 0x00, 0xFF, 0x00, {0x0F, 0x1F, 0x2F, 0x3F}},
      {"write mode 2: colour 5", 0x02, 0x0, 0x0, 0x00, 0xFF, 0x05, {0xFF, 0x00, 0xFF, 0x00}},
      {"write mode 3: set/reset 9 under C3h",
       0x03,
       0x0,
       0x9,
       0x00,
       0xFF,
       0xC3,
       {0xCF, 0x1C, 0x2C, 0xFF}},
  };
  for (const Case& c : cases) {
    Vga vga;
    unchain(vga);
    for (int p = 0; p < 4; ++p) {  // the latch values, at 0100h
      set_sequencer(vga, 0x02, static_cast<uint8_t>(1 << p));
      vga.write(0x100, static_cast<uint8_t>(0x0F + 0x10 * p));
    }
    set_sequencer(vga, 0x02, 0x0F);
    vga.read(0x100);
    set_graphics(vga, 0x05, c.graphics_mode);
    set_graphics(vga, 0x01, c.enable_set_reset);
    set_graphics(vga, 0x00, c.set_reset);
    set_graphics(vga, 0x03, c.rotate);
    set_graphics(vga, 0x08, c.bit_mask);
    vga.write(0x200, c.written);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(vga.peek_plane(p, 0x200), c.expected[p]) << c.what << ", plane " << p;
    }
  }
}

TEST(Vga, TextModeDecodesNothingAtA0000h) {
  Vga vga;  // mode 03h: the window is at B8000h
  vga.write(0x10, 0x55);
  vga.write_block(0x20, std::vector<uint8_t>(8, 0x66));
  EXPECT_EQ(vga.read(0x10), 0xFF);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(vga.peek_plane(p, 0x10), 0x00);
    EXPECT_EQ(vga.peek_plane(p, 0x20), 0x00);
  }
  EXPECT_EQ(vga.window_bytes_written(), 0u);
}

TEST(Vga, InputStatusOneResetsTheAttributeFlipFlop) {
  Vga vga;
  vga.write_port(port::attribute, 0x12);  // index
  vga.read_port(port::input_status_1);
  vga.write_port(port::attribute, 0x31);  // an index again, not data for 12h
  EXPECT_EQ(vga.read_port(port::attribute), 0x31);
  vga.write_port(port::attribute, 0x0E);  // data for register 11h
  EXPECT_EQ(vga.peek_attribute(0x11), 0x0E);
  EXPECT_EQ(vga.peek_attribute(0x12), 0x0F);
}

TEST(Vga, BiosModeSetsLoadTheirRegistersAndMode13hClearsMemory) {
  Vga vga;
  vga.set_mode(0x13);
  vga.write(0x0000, 0x11);
  vga.write(0xFFFF, 0x22);

  platform::RealModeRegisters r;
  r.eax = 0x0093;  // mode 13h, bit 7: keep video memory
  vga.interrupt_10h(r);
  EXPECT_EQ(vga.peek_plane(0, 0x0000), 0x11);
  EXPECT_EQ(vga.peek_plane(3, 0xFFFC), 0x22);
  r.eax = 0x0F00;
  vga.interrupt_10h(r);
  EXPECT_EQ(r.eax & 0xFFFF, 0x2813u) << "AH columns, AL mode";

  r.eax = 0x0013;
  vga.interrupt_10h(r);
  for (int p = 0; p < 4; ++p) {
    for (uint32_t o = 0; o < Vga::plane_bytes; ++o) {
      ASSERT_EQ(vga.peek_plane(p, o), 0x00) << "plane " << p << " byte " << o;
    }
  }
  EXPECT_EQ(vga.peek_misc_output(), 0x63);
  EXPECT_EQ(vga.peek_sequencer(0x04), 0x0E);
  EXPECT_EQ(vga.peek_crtc(0x09), 0x41);
  EXPECT_EQ(vga.peek_crtc(0x13), 0x28);
  EXPECT_EQ(vga.peek_crtc(0x14), 0x40);
  EXPECT_EQ(vga.peek_graphics(0x05), 0x40);
  // The default 256-colour palette: text colours, grays, hue rings.
  EXPECT_EQ(vga.peek_dac(0x01), (DacEntry{0x00, 0x00, 0x2A}));
  EXPECT_EQ(vga.peek_dac(0x06), (DacEntry{0x2A, 0x15, 0x00}));
  EXPECT_EQ(vga.peek_dac(0x1F), (DacEntry{0x3F, 0x3F, 0x3F}));
  EXPECT_EQ(vga.peek_dac(0x20), (DacEntry{0x00, 0x00, 0x3F}));
  EXPECT_EQ(vga.peek_dac(0x28), (DacEntry{0x3F, 0x00, 0x00}));
  EXPECT_EQ(vga.peek_dac(0x2C), (DacEntry{0x3F, 0x3F, 0x00}));
  EXPECT_EQ(vga.peek_dac(0x30), (DacEntry{0x00, 0x3F, 0x00}));
  EXPECT_EQ(vga.peek_dac(0xF8), DacEntry{});

  r.eax = 0x0003;
  vga.interrupt_10h(r);
  EXPECT_EQ(vga.mode(), 0x03);
  EXPECT_FALSE(vga.graphics_mode());
  EXPECT_EQ(vga.peek_misc_output(), 0x67);
  EXPECT_EQ(vga.peek_crtc(0x09), 0x4F);
  EXPECT_EQ(vga.peek_dac(0x3F), (DacEntry{0x3F, 0x3F, 0x3F}));
  EXPECT_EQ(vga.peek_dac(0x14), (DacEntry{0x2A, 0x15, 0x00}));  // brown
}

TEST(Vga, RefreshRateFollowsClockAndTotals) {
  Vga vga;
  EXPECT_NEAR(vga.refresh_hz(), 70.08, 0.01);  // text: 28 MHz, 900 x 449
  vga.set_mode(0x13);
  EXPECT_NEAR(vga.refresh_hz(), 70.09, 0.01);  // 25 MHz, 800 x 449
  // The 480-line timing of the tweaked modes.
  set_crtc(vga, 0x11, 0x0E);
  vga.write_port(port::misc_write, 0xE3);
  set_crtc(vga, 0x06, 0x0D);
  set_crtc(vga, 0x07, 0x3E);
  EXPECT_EQ(vga.vertical_total_lines(), 527u);
  EXPECT_NEAR(vga.refresh_hz(), 25.175e6 / (800.0 * 527.0), 1e-9);

  vga.advance_to(1'000'000'000);
  EXPECT_EQ(vga.refresh_count(), 59u);
  vga.advance_to(500'000'000);  // the past: nothing
  EXPECT_EQ(vga.refresh_count(), 59u);
  vga.advance_to(2'000'000'000);
  EXPECT_EQ(vga.refresh_count(), 119u);  // 119.43 refreshes in 2 s: the phase carries over
  uint64_t next_ns = vga.next_refresh_ns();
  vga.advance_to(next_ns - 1);
  EXPECT_EQ(vga.refresh_count(), 119u);
  vga.advance_to(next_ns);
  EXPECT_EQ(vga.refresh_count(), 120u) << "the refresh due at " << next_ns << " ns";
}

TEST(Vga, InputStatusOneShowsRetraceAndBlankingFromTheBeam) {
  Vga vga;
  vga.set_mode(0x13);
  double line_ns = 800 / 25.175e6 * 1e9;
  struct Case {
    double line;  // where the beam is, in lines from the frame's start
    uint8_t status;
  } cases[] = {
      {10.1, 0x00},   // displaying
      {10.9, 0x01},   // horizontal blanking
      {400.5, 0x01},  // below the 400 displayed lines
      {412.5, 0x09},  // vertical retrace: lines 412 to 413
      {414.5, 0x01},
  };
  for (const Case& c : cases) {
    vga.advance_to(static_cast<uint64_t>(c.line * line_ns));
    EXPECT_EQ(vga.read_port(port::input_status_1), c.status) << "at line " << c.line;
  }
}

TEST(Vga, PictureOfMode13hShowsEachChainedLineTwice) {
  Vga vga;
  vga.set_mode(0x13);
  set_dac(vga, 0x07, {63, 0, 21});
  set_dac(vga, 0x09, {0, 63, 42});
  vga.write(5 * 320 + 3, 0x07);  // pixel (3, 5)
  vga.write(5 * 320 + 4, 0x09);  // pixel (4, 5)
  machine::Picture picture = vga.picture();
  ASSERT_EQ(picture.width, 320u);
  ASSERT_EQ(picture.height, 400u);
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &picture.rgb[(y * picture.width + x) * 3];
    return std::vector<uint8_t>{p[0], p[1], p[2]};
  };
  for (uint32_t y : {10u, 11u}) {
    EXPECT_EQ(at(3, y), (std::vector<uint8_t>{255, 0, 85})) << "scan line " << y;
    EXPECT_EQ(at(4, y), (std::vector<uint8_t>{0, 255, 170})) << "scan line " << y;
    EXPECT_EQ(at(5, y), (std::vector<uint8_t>{0, 0, 0})) << "scan line " << y;
  }
  EXPECT_EQ(at(3, 9), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(at(3, 12), (std::vector<uint8_t>{0, 0, 0}));

  // The display start moves the picture: one character clock is 4 pixels.
  set_crtc(vga, 0x0D, 0x01);
  picture = vga.picture();
  EXPECT_EQ(at(0, 10), (std::vector<uint8_t>{0, 255, 170}))
      << "pixel (4, 5) should show at (0, 10)";
  set_crtc(vga, 0x0C, 0x00);
  set_crtc(vga, 0x0D, 0x50);  // 80 character clocks: one line
  picture = vga.picture();
  EXPECT_EQ(at(3, 8), (std::vector<uint8_t>{255, 0, 85}));

  vga.set_mode(0x03);
  EXPECT_EQ(vga.picture().width, 0u) << "text mode is not drawn";
}

// The machine decodes the window and the ports through the VGA; a block
// written across the window's end lands partly in the planes, partly in RAM.
TEST(Vga, MachineMapsTheWindowAndThePorts) {
  machine::BufferConsole console;
  machine::Machine pc({}, console);
  platform::RealModeRegisters r;
  r.eax = 0x0013;
  pc.real_mode_interrupt(0x10, r);
  pc.out8(port::sequencer_index, 0x04);
  pc.out8(port::sequencer_data, 0x06);
  pc.out8(port::sequencer_index, 0x02);
  pc.out8(port::sequencer_data, 0x0A);
  EXPECT_EQ(pc.in8(port::sequencer_data), 0x0A);
  uint32_t window = Vga::window_linear - pc.program_base();
  std::vector<uint8_t> block(32);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x80 + i);
  pc.write_block(window + Vga::window_bytes - 16, block);
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t o = Vga::window_bytes - 16 + i;
    EXPECT_EQ(pc.vga().peek_plane(1, o), 0x80 + i) << "plane 1 byte " << o;
    EXPECT_EQ(pc.vga().peek_plane(3, o), 0x80 + i) << "plane 3 byte " << o;
    EXPECT_EQ(pc.vga().peek_plane(0, o), 0x00) << "plane 0 byte " << o;
    EXPECT_EQ(pc.memory().peek(Vga::window_linear + Vga::window_bytes + i), 0x90 + i)
        << "RAM after the window, byte " << i;
  }
  pc.write8(window + 7, 0x44);
  EXPECT_EQ(pc.vga().peek_plane(3, 7), 0x44);
  pc.write_block(window + 0x100, std::vector<uint8_t>(8, 0x55));  // wholly inside: one block
  for (uint32_t o = 0x100; o < 0x108; ++o) {
    EXPECT_EQ(pc.vga().peek_plane(1, o), 0x55) << "plane 1 byte " << o;
    EXPECT_EQ(pc.vga().peek_plane(2, o), 0x00) << "plane 2 byte " << o;
  }
  EXPECT_EQ(pc.vga().window_bytes_written(), 25u);
}

}  // namespace
