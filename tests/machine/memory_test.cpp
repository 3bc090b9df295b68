#include "machine/board/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/board/console_device.h"
#include "machine/board/machine.h"

namespace {

TEST(Memory, NothingAnswersBeyondTheEndOfRam) {
  machine::Memory memory(machine::Memory::extended_start + 4096);
  uint32_t end = memory.size();
  memory.write32(end - 2, 0x44332211);  // half inside, half beyond
  EXPECT_EQ(memory.read8(end - 2), 0x11);
  EXPECT_EQ(memory.read8(end - 1), 0x22);
  EXPECT_EQ(memory.read32(end - 2), 0xFFFF2211u) << "reads beyond RAM give FFh";
  EXPECT_EQ(memory.read32(0xFFFFFFFEu), 0x0000FFFFu) << "a 32-bit address wraps to 0";
  memory.write8(0xFFFFFFFFu, 1);

  std::vector<uint8_t> block(8, 0xAA);
  memory.write_block(end - 4, block);
  std::vector<uint8_t> back(8, 0);
  memory.read_block(end - 4, back);
  EXPECT_EQ(back, (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF}));

  std::vector<uint8_t> none;
  memory.write_block(end, none);  // empty blocks at the very end touch nothing
  memory.read_block(end, std::span<uint8_t>(none));
  memory.read_block(0xFFFFFFFFu, std::span<uint8_t>(back.data(), 1));
  EXPECT_EQ(back[0], 0xFF);
}

// The platform shows plain RAM in place, the same bytes read_block copies,
// and nothing of a range that reaches the VGA window or past the end of RAM.
TEST(Memory, MachineShowsOnlyPlainRamInPlace) {
  machine::BufferConsole console;
  machine::Machine pc({}, console);
  uint32_t base = pc.program_base();
  uint32_t window = machine::Vga::window_linear - base;
  uint32_t end = pc.memory().size() - base;  // flat address of RAM's end
  for (uint32_t linear = 0; linear < pc.memory().size(); linear += 4093)
    pc.memory().write8(linear, static_cast<uint8_t>(linear / 4093));
  struct Case {
    uint32_t flat, size;
    bool shown;
  } cases[] = {
      {0x8000, 4096, true},         // the low pool
      {end - 4093, 4093, true},     // up to RAM's last byte
      {end - 4093, 4094, false},    // one byte past it
      {window - 8, 16, false},      // into the window
      {window + 8, 16, false},      // inside it
      {0xFFFFF000u, 0x2000, true},  // wraps to linear 9000h, as read_block takes it
      {0x8000, 0, false},           // nothing to show
      {0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> view = pc.view_block(c.flat, c.size);
    std::string what = "flat " + std::to_string(c.flat) + ", " + std::to_string(c.size) + " bytes";
    if (!c.shown) {
      EXPECT_TRUE(view.empty()) << what;
      continue;
    }
    ASSERT_EQ(view.size(), c.size) << what;
    std::vector<uint8_t> copy(c.size);
    pc.read_block(c.flat, copy);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), view.begin())) << what;
    pc.write8(c.flat, static_cast<uint8_t>(view[0] + 1));  // the view is the memory itself
    EXPECT_EQ(view[0], pc.read8(c.flat)) << what;
  }
}

}  // namespace
