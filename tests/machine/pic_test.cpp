#include "machine/chips/pic.h"

#include <gtest/gtest.h>

namespace {

using machine::Pic;

TEST(Pic, StartsAsTheBiosLeavesIt) {
  Pic pic;
  EXPECT_EQ(pic.vector_base(), 0x08);
  EXPECT_EQ(pic.peek(Pic::data_port), 0xB8) << "IMR";
  EXPECT_EQ(pic.imr() & 0x03, 0) << "IRQ 0 and 1 must be enabled";
  EXPECT_FALSE(pic.pending());
}

TEST(Pic, LowerIrqNumberWinsAndWaitsForTheEndOfHigherOnes) {
  Pic pic;
  pic.raise_irq(1);
  pic.raise_irq(0);
  EXPECT_EQ(pic.acknowledge(), 0);
  EXPECT_EQ(pic.irr(), 0x02);
  EXPECT_EQ(pic.isr(), 0x01);
  EXPECT_FALSE(pic.pending()) << "IRQ 1 must wait while IRQ 0 is in service";
  pic.raise_irq(0);
  EXPECT_FALSE(pic.pending()) << "IRQ 0 must not nest in itself";

  pic.write(Pic::command_port, 0x20);  // non-specific EOI
  EXPECT_EQ(pic.isr(), 0x00);
  EXPECT_EQ(pic.pending(), 0);
}

TEST(Pic, HigherPriorityNestsAndNonSpecificEoiEndsTheHighestInService) {
  Pic pic;
  pic.raise_irq(1);
  ASSERT_EQ(pic.acknowledge(), 1);
  pic.raise_irq(0);
  ASSERT_EQ(pic.acknowledge(), 0) << "IRQ 0 interrupts the IRQ 1 handler";
  EXPECT_EQ(pic.isr(), 0x03);
  pic.write(Pic::command_port, 0x20);
  EXPECT_EQ(pic.isr(), 0x02) << "the EOI belongs to IRQ 0, the innermost";
  pic.write(Pic::command_port, 0x20);
  EXPECT_EQ(pic.isr(), 0x00);
  pic.write(Pic::command_port, 0x20);  // an EOI with nothing in service changes nothing
  EXPECT_EQ(pic.isr(), 0x00);
}

TEST(Pic, SpecificEoiAndMaskAndRegisterReads) {
  Pic pic;
  pic.raise_irq(1);
  pic.raise_irq(0);
  pic.acknowledge();
  pic.write(Pic::data_port, 0xBA);     // mask IRQ 1 as well
  pic.write(Pic::command_port, 0x60);  // specific EOI for IRQ 0
  EXPECT_EQ(pic.isr(), 0x00);
  EXPECT_FALSE(pic.pending()) << "IRQ 1 is masked but stays requested";
  pic.write(Pic::command_port, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(pic.read(Pic::command_port), 0x00);
  pic.write(Pic::command_port, 0x0A);  // OCW3: read IRR
  EXPECT_EQ(pic.read(Pic::command_port), 0x02);
  pic.write(Pic::data_port, 0xB8);
  EXPECT_EQ(pic.pending(), 1);
}

TEST(Pic, InitialisationWordsSetTheVectorBaseAndClearTheMask) {
  Pic pic;
  pic.write(Pic::command_port, 0x11);  // ICW1: edge, cascade, ICW4 follows
  pic.write(Pic::data_port, 0x20);     // ICW2: vectors 20h-27h
  pic.write(Pic::data_port, 0x04);     // ICW3: slave on IRQ 2
  pic.write(Pic::data_port, 0x01);     // ICW4: 8086 mode
  EXPECT_EQ(pic.vector_base(), 0x20);
  EXPECT_EQ(pic.imr(), 0x00);
  pic.write(Pic::data_port, 0xFE);  // OCW1 again after initialisation
  EXPECT_EQ(pic.imr(), 0xFE);
}

}  // namespace

namespace {

TEST(Pic, SlaveRequestsThroughLineTwoAndAnswersWithItsOwnVector) {
  machine::Pic master;
  machine::Pic slave(master);
  EXPECT_EQ(master.vector_of(11), 0x73);
  EXPECT_EQ(master.irq_of_vector(0x77), 15);
  EXPECT_EQ(master.irq_of_vector(0x0D), 5);
  EXPECT_FALSE(master.irq_of_vector(0x21));

  master.raise_irq(11);
  EXPECT_FALSE(master.pending()) << "masked on the slave";
  slave.write(0xA1, 0xF7);
  EXPECT_EQ(master.pending(), 2) << "the unmask uncovers it";
  master.raise_irq(3);  // unmasked on the master (not in the BIOS mask) only after:
  master.write(0x21, 0xB0);
  EXPECT_EQ(master.acknowledge(), 11) << "IRQ 8-15 rank above IRQ 3";
  EXPECT_EQ(master.isr(), 0x04);
  EXPECT_EQ(slave.isr(), 0x08);
  EXPECT_FALSE(master.pending()) << "IRQ 3 waits for the end of IRQ 11";
  slave.write(0xA0, 0x20);
  master.write(0x20, 0x20);
  EXPECT_EQ(master.acknowledge(), 3);
}

TEST(Pic, SlaveRequestMaskedBeforeTheAcknowledgeLeavesNothingToRun) {
  machine::Pic master;
  machine::Pic slave(master);
  slave.write(0xA1, 0x00);
  master.raise_irq(9);
  slave.write(0xA1, 0xFF);
  EXPECT_FALSE(master.acknowledge());
  EXPECT_EQ(master.isr(), 0x00);
}

}  // namespace
