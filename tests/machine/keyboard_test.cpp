#include <gtest/gtest.h>

#include <thread>

#include "machine/chips/keyboard_controller.h"
#include "tests/machine/irq_recorder.h"

namespace {

using machine::KeyboardController;
using machine_tests::IrqRecorder;

TEST(KeyboardController, AcknowledgePulseKeepsTheSpeakerBits) {
  IrqRecorder line;
  KeyboardController kbc(line);
  kbc.write(KeyboardController::port_b, 0x03);  // timer 2 gate and speaker data on
  // The acknowledge as an IRQ 1 handler does it: read, write with bit 7 set,
  // write with bit 7 clear.
  uint8_t b = kbc.read(KeyboardController::port_b);
  EXPECT_EQ(b & 0x03, 0x03);
  kbc.write(KeyboardController::port_b, b | 0x80);
  EXPECT_EQ(kbc.acknowledges(), 0u) << "the acknowledge is the falling edge of bit 7";
  kbc.write(KeyboardController::port_b, b & 0x7F);
  EXPECT_EQ(kbc.acknowledges(), 1u);
  EXPECT_EQ(kbc.port_b_written() & 0x03, 0x03) << "speaker bits changed by the pulse";
  EXPECT_EQ(kbc.read(KeyboardController::port_b) & 0x83, 0x03);
}

TEST(KeyboardController, BytesArriveAtTheirTimeOneAfterTheOtherIsRead) {
  IrqRecorder line;
  KeyboardController kbc(line);
  kbc.queue_key(1000, 0x01, false);                     // ESC pressed
  kbc.queue_key(1000, 0x01, true);                      // and released at the same moment
  kbc.queue_key(5000, 0x46, false, /*extended=*/true);  // E0 46: Ctrl-Break

  kbc.advance_to(999);
  EXPECT_TRUE(line.raised.empty());
  EXPECT_EQ(kbc.next_event_ns(), 1000u);
  kbc.advance_to(1000);
  EXPECT_EQ(line.raised, std::vector<int>{1});
  EXPECT_EQ(kbc.peek(KeyboardController::status_port) & 1, 1) << "output buffer full";
  kbc.advance_to(2000);
  EXPECT_EQ(line.raised.size(), 1u) << "the release must wait until 01h is read";
  EXPECT_EQ(kbc.next_event_ns(), KeyboardController::never);

  EXPECT_EQ(kbc.read(KeyboardController::data_port), 0x01);
  EXPECT_EQ(kbc.peek(KeyboardController::status_port) & 1, 0);
  EXPECT_EQ(kbc.read(KeyboardController::data_port), 0x01) << "port 60h keeps the last code";
  kbc.advance_to(2000);
  EXPECT_EQ(line.raised.size(), 2u);
  EXPECT_EQ(kbc.read(KeyboardController::data_port), 0x81);

  kbc.advance_to(4999);
  EXPECT_EQ(line.raised.size(), 2u);
  std::vector<uint8_t> got;
  for (uint64_t t = 5000; t < 5003; ++t) {
    kbc.advance_to(t);
    got.push_back(kbc.read(KeyboardController::data_port));
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0xE0, 0x46, 0x46}));  // the last read repeats
  EXPECT_EQ(line.raised.size(), 4u);
  EXPECT_EQ(kbc.queued(), 0u);
}

TEST(KeyboardController, KeysQueuedOutOfOrderComeInTimeOrder) {
  IrqRecorder line;
  KeyboardController kbc(line);
  kbc.queue_byte(300, 0x03);
  kbc.queue_byte(100, 0x01);
  kbc.queue_byte(200, 0x02);
  kbc.queue_byte(100, 0x11);  // same time as 01h, queued later: after it
  std::vector<uint8_t> got;
  for (int i = 0; i < 4; ++i) {
    kbc.advance_to(1000);
    got.push_back(kbc.read(KeyboardController::data_port));
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0x01, 0x11, 0x02, 0x03}));
}

TEST(KeyboardController, AnotherThreadCanQueueWhileTheMachineDrains) {
  IrqRecorder line;
  KeyboardController kbc(line);
  constexpr int count = 2000;
  std::thread front_end([&] {
    for (int i = 0; i < count; ++i)
      kbc.queue_byte(KeyboardController::now, static_cast<uint8_t>(i));
  });
  std::vector<uint8_t> got;
  while (got.size() < count) {
    kbc.advance_to(1);
    if (kbc.output_buffer_full()) got.push_back(kbc.read(KeyboardController::data_port));
  }
  front_end.join();
  for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << "byte " << i;
  EXPECT_EQ(line.raised.size(), static_cast<size_t>(count));
}

}  // namespace
