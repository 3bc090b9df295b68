#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_pc.h"

namespace {

using testing_support::TestPc;

// What the console sends to DOS for one operation, byte for byte.
template <typename Operation>
std::string console_bytes(Operation operation, std::string input = {}) {
  TestPc t({}, std::move(input));
  t.run([&](host::Host& h) { operation(h.console); });
  return t.output();
}

TEST(Console, PrintStringSendsLineFeedsAsCrLf) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"\r\n", "\r\r\n"},  // a carriage return of the text's own goes out as it is
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},  // the text ends at its NUL
      {"\xff\x01\t", "\xff\x01\t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_bytes([&](host::Console& con) { con.print_string(c.text); }), c.bytes)
        << "text of " << c.text.size() << " bytes";
  }
}

TEST(Console, PrintsNumbersWithoutLeadingZeros) {
  struct Case {
    uint32_t value;
    std::string decimal;
    std::string hex;
  } cases[] = {
      {0, "0", "0"},
      {10, "10", "A"},
      {544, "544", "220"},
      {1000000000, "1000000000", "3B9ACA00"},
      {4294967295u, "4294967295", "FFFFFFFF"},
      {0u - 5u, "4294967291", "FFFFFFFB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_bytes([&](host::Console& con) { con.print_decimal(c.value); }), c.decimal);
    EXPECT_EQ(console_bytes([&](host::Console& con) { con.print_hex(c.value); }), c.hex);
  }
}

TEST(Console, EveryCharacterIsOneDosRequest) {
  TestPc t;
  t.run([](host::Host& h) {
    h.console.print_string("a\n");
    h.console.print_decimal(1204);
  });
  std::string written;
  for (const machine::DosCall& call : t.pc.dos().calls()) {
    ASSERT_EQ(call.function(), 0x02) << "only character output was asked for";
    written.push_back(static_cast<char>(call.in.edx));
  }
  EXPECT_EQ(written, "a\r\n1204");
}

TEST(Console, DebugTrapPrintsAllEightDigitsEveryTime) {
  EXPECT_EQ(console_bytes([](host::Console& con) {
              con.debug_trap(0xFFFFFFFF);
              con.debug_trap(544);
              con.debug_trap(0);
            }),
            "Debug trap, EAX=FFFFFFFFh.\r\n"
            "Debug trap, EAX=00000220h.\r\n"
            "Debug trap, EAX=00000000h.\r\n");
}

TEST(Console, ReadAnswerEchoesTheKeyAndEndsTheLine) {
  uint8_t answer = 0;
  EXPECT_EQ(console_bytes([&](host::Console& con) { answer = con.read_answer(); }, "1"), "1\r\n");
  EXPECT_EQ(answer, '1');
  // With nothing left to read, DOS returns the end-of-file character.
  EXPECT_EQ(console_bytes([&](host::Console& con) { answer = con.read_answer(); }, ""), "\x1a\r\n");
  EXPECT_EQ(answer, 0x1A);
  console_bytes([&](host::Console& con) { answer = con.read_answer(); }, "\x1b");
  EXPECT_EQ(answer, 0x1B);
}

}  // namespace
