#include <gtest/gtest.h>

#include "tests/support/test_pc.h"

namespace {

using testing_support::report;
using testing_support::TestPc;

TEST(Allocators, BlocksLieBackToBackInTheLowPoolFirst) {
  TestPc t;
  t.run([&](host::Host& h) {
    uint32_t start = t.pc.low_pool().next();
    uint32_t a = h.memory.alloc_any(100);
    uint32_t b = h.memory.alloc_low(3);
    uint32_t c = h.memory.alloc_any(0);
    uint32_t d = h.memory.alloc_any(1);
    EXPECT_EQ(a, start);
    EXPECT_EQ(b, a + 100);
    EXPECT_EQ(c, b + 3);  // a block of nothing takes nothing
    EXPECT_EQ(d, c);
    EXPECT_LT(b + h.platform.program_base(), 0x100000u) << "low blocks lie below 1 MB";
  });
}

TEST(Allocators, ALowPoolExactlyFilledThenTheHighPool) {
  TestPc t;
  t.run([&](host::Host& h) {
    uint32_t left = t.pc.low_pool().limit() - t.pc.low_pool().next();
    uint32_t filler = h.memory.alloc_any(left - 10);
    uint32_t exact = h.memory.alloc_any(10);  // ends exactly at the limit
    EXPECT_EQ(exact, filler + left - 10);
    EXPECT_EQ(t.pc.low_pool().next(), t.pc.low_pool().limit());
    uint32_t high = h.memory.alloc_any(1);
    EXPECT_GE(high + h.platform.program_base(), 0x100000u);
    uint32_t high2 = h.memory.alloc_any(5);
    EXPECT_EQ(high2, high + 1);
  });
}

TEST(Allocators, SmallBlocksReturnToTheLowPoolAfterALargeOne) {
  TestPc t;
  t.run([&](host::Host& h) {
    uint32_t left = t.pc.low_pool().limit() - t.pc.low_pool().next();
    uint32_t low_next = t.pc.low_pool().next();
    uint32_t big = h.memory.alloc_any(left + 1);
    EXPECT_GE(big + h.platform.program_base(), 0x100000u);
    EXPECT_EQ(h.memory.alloc_any(16), low_next);
  });
}

TEST(Allocators, ExhaustionEndsTheRun) {
  struct Case {
    bool low;
    uint32_t size;
    const char* message;
  } cases[] = {
      {true, 0xFFFFFFFFu, "ERROR: Not enough low memory"},
      {false, 0xFFFFFFFFu, "ERROR: Not enough memory"},
      {false, 0x80000000u, "ERROR: Not enough memory"},
  };
  for (const Case& c : cases) {
    TestPc t;
    uint32_t low_before = t.pc.low_pool().next();
    uint32_t high_before = t.pc.high_pool().next();
    std::optional<int> code = t.run([&](host::Host& h) {
      if (c.low) {
        h.memory.alloc_low(c.size);
      } else {
        h.memory.alloc_any(c.size);
      }
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(t.output(), report(c.message));
    EXPECT_EQ(t.pc.low_pool().next(), low_before) << "a failed request takes nothing";
    EXPECT_EQ(t.pc.high_pool().next(), high_before);
  }
}

TEST(Allocators, OneByteTooManyForTheLowPool) {
  TestPc t;
  std::optional<int> code = t.run([&](host::Host& h) {
    h.memory.alloc_low(t.pc.low_pool().limit() - t.pc.low_pool().next() + 1);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(t.output(), report("ERROR: Not enough low memory"));
}

}  // namespace
