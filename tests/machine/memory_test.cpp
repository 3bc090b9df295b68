#include <gtest/gtest.h>

#include <vector>

#include "machine/board/memory.h"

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

}  // namespace
