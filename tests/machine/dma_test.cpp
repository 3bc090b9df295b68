#include "machine/chips/dma.h"

#include <gtest/gtest.h>

#include "tests/machine/dma_program.h"

namespace {

using machine::Dma;

struct DmaBench {
  machine::Memory memory{0x100000};
  Dma dma{memory};
  void program(int channel, uint8_t mode, uint16_t address, uint16_t count, uint8_t page) {
    machine_tests::program_dma(dma, channel, mode, address, count, page);
  }
};

TEST(Dma, ByteChannelReadsPageAndAddressAndStopsAtTerminalCount) {
  DmaBench b;
  b.memory.write8(0x3FFFF, 0x11);
  b.memory.write8(0x30000, 0x22);
  b.program(3, 0x48, 0xFFFF, 1, 0x03);
  EXPECT_EQ(b.dma.transfers_left(3), 2u);
  auto first = b.dma.dma_read(3);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, 0x11);
  EXPECT_FALSE(first->terminal_count);
  auto second = b.dma.dma_read(3);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, 0x22) << "the address wraps inside its 64 KB page";
  EXPECT_TRUE(second->terminal_count);
  EXPECT_TRUE(b.dma.masked(3));
  EXPECT_FALSE(b.dma.dma_read(3));
  EXPECT_EQ(b.dma.read(0x08), 0x08) << "status: channel 3 reached terminal count";
  EXPECT_EQ(b.dma.read(0x08), 0x00) << "cleared by the read";
}

TEST(Dma, WordChannelCountsWordsAndAutoInitialiseStartsOver) {
  DmaBench b;
  b.memory.write16(0x40002, 0xBEEF);
  b.program(6, 0x58, 0x0001, 0, 0x05);  // auto-initialise, read
  for (int pass = 0; pass < 3; ++pass) {
    auto t = b.dma.dma_read(6);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->data, 0xBEEF) << "word 1 with page 5, whose bit 0 is not used: byte 40002h";
    EXPECT_TRUE(t->terminal_count);
    EXPECT_FALSE(b.dma.masked(6));
  }
  b.dma.write(0xD8, 0);
  EXPECT_EQ(b.dma.read(0xC8), 0x01) << "address low byte, reloaded";
  EXPECT_EQ(b.dma.read(0xC8), 0x00);
}

TEST(Dma, WritesToMemoryOnlyOnWriteChannelsAndMasterClearMasksAll) {
  DmaBench b;
  b.program(1, 0x44, 0x0010, 3, 0x02);  // device to memory
  EXPECT_EQ(b.dma.dma_write(1, 0xAB), false);
  EXPECT_EQ(b.memory.read8(0x20010), 0xAB);
  EXPECT_FALSE(b.dma.dma_read(2)) << "channel 2 was never unmasked";
  EXPECT_FALSE(b.dma.dma_read(4)) << "channel 4 is the cascade";
  b.dma.write(0x0D, 0);
  EXPECT_FALSE(b.dma.dma_write(1, 0));
}

}  // namespace
