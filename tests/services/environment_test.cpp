#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_pc.h"

namespace {

using testing_support::report;
using testing_support::TestPc;

constexpr const char* too_long = "value too long";
constexpr const char* missing = "missing number";

struct Parsed {
  std::vector<uint32_t> values;
  std::optional<std::string> ended_with;  // the console's report if the run ended
};

// Looks up X and parses the numbers of its value in the given radixes.
Parsed parse(const std::string& value, const std::vector<uint32_t>& radixes) {
  machine::MachineConfig config;
  config.environment = {"X=" + value};
  TestPc t(config);
  Parsed parsed;
  std::optional<int> code = t.run([&](host::Host& h) {
    std::optional<host::NumberCursor> cursor = h.environment.get_env("X", too_long);
    ASSERT_TRUE(cursor.has_value());
    for (uint32_t radix : radixes) {
      parsed.values.push_back(h.environment.parse_number(*cursor, radix, missing));
    }
  });
  if (code) parsed.ended_with = t.output();
  return parsed;
}

TEST(ParseNumber, ReadsNumberLists) {
  struct Case {
    std::string value;
    std::vector<uint32_t> radixes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"220,1,1,7,7", {16, 10, 10, 10, 10}, {0x220, 1, 1, 7, 7}},
      {"220,1,1,7,7,0", {16, 10, 10, 10, 10}, {0x220, 1, 1, 7, 7}},
      {"-5", {10}, {0xFFFFFFFBu}},
      {"1-2", {10, 10}, {1, 2}},  // the "-" ends the 1 and is consumed
      {"--3", {10}, {0u - 3u}},   // several minus signs do not cancel out
      {"0x220,1", {16, 16}, {0, 0x220}},
      {"5a", {10}, {5}},
      {"ff FF,fF", {16, 16, 16}, {255, 255, 255}},
      {"10 , 20 ; x 30", {10, 10, 10}, {10, 20, 30}},
      {"4294967296", {10}, {0}},  // only the low 32 bits are kept
      {"z", {36}, {35}},
      {"101", {2}, {5}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.value, c.radixes);
    EXPECT_FALSE(p.ended_with) << c.value << " ended the run";
    EXPECT_EQ(p.values, c.expected) << "value " << c.value;
  }
}

TEST(ParseNumber, MissingNumberEndsTheRunWithTheCallersMessage) {
  struct Case {
    std::string value;
    size_t numbers_asked;
    size_t numbers_read;
  } cases[] = {
      {"12", 2, 1},        {"", 1, 0},  {",,,", 1, 0},
      {"220,1,1,7", 5, 4}, {"a", 1, 0},  // not a digit in radix 10
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.value, std::vector<uint32_t>(c.numbers_asked, 10));
    ASSERT_TRUE(p.ended_with) << c.value;
    EXPECT_EQ(p.values.size(), c.numbers_read) << c.value;
    EXPECT_EQ(*p.ended_with, report(missing)) << c.value;
  }
}

struct Lookup {
  std::optional<std::string> value;  // as copied into env_value
  uint32_t count = 0;
  std::string output;
};

Lookup look_up(const std::vector<std::string>& environment, const std::string& name) {
  machine::MachineConfig config;
  config.environment = environment;
  TestPc t(config);
  Lookup result;
  t.run([&](host::Host& h) {
    if (auto cursor = h.environment.get_env(name, too_long)) {
      result.count = static_cast<uint32_t>(cursor->remaining);
      result.value = std::string(reinterpret_cast<const char*>(h.environment.env_value().data()));
    }
  });
  result.output = t.output();
  return result;
}

TEST(GetEnv, FindsTheFirstExactMatch) {
  struct Case {
    std::vector<std::string> environment;
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {{"PATH=C:\\", "GAMMA=1,2,3"}, "GAMMA", "1,2,3"},
      {{"GAMMA=1", "GAMMA=2"}, "GAMMA", "1"},
      {{"GAMMAX=1", "GAMMA=2"}, "GAMMA", "2"},  // another letter instead of "="
      {{"gamma=1"}, "GAMMA", std::nullopt},     // case matters
      {{"GAMMA", "GAMMA=7"}, "GAMMA", "7"},     // a bare name is skipped
      {{"GAM", "X=1"}, "GAMMA", std::nullopt},  // a prefix of the key
      {{"GAMMA=a=b c"}, "GAMMA", "a=b c"},      // further "=" and blanks belong to it
      {{"GAMMA="}, "GAMMA", ""},                // set to nothing: found
      {{}, "GAMMA", std::nullopt},
  };
  for (const Case& c : cases) {
    Lookup l = look_up(c.environment, c.name);
    EXPECT_EQ(l.value, c.value) << c.environment.size() << " strings, name " << c.name;
    if (c.value) {
      EXPECT_EQ(l.count, c.value->size() + 1);
    }
  }
}

TEST(GetEnv, ValueTooLongForTheBufferEndsTheRun) {
  Lookup fits = look_up({"U=" + std::string(129, '1')}, "U");
  EXPECT_EQ(fits.count, 130u);
  Lookup over = look_up({"U=" + std::string(130, '1')}, "U");
  EXPECT_FALSE(over.value);
  EXPECT_EQ(over.output, report(too_long));
}

TEST(DigitValue, CoversDigitsAndLettersOnly) {
  EXPECT_EQ(host::Environment::digit_value('0'), 0u);
  EXPECT_EQ(host::Environment::digit_value('9'), 9u);
  EXPECT_EQ(host::Environment::digit_value('A'), 10u);
  EXPECT_EQ(host::Environment::digit_value('z'), 35u);
  for (uint8_t c : {'/', ':', '@', '[', '`', '{', '-', ' ', '\0', '\xff'}) {
    EXPECT_EQ(host::Environment::digit_value(c), 0xFFFFFFFFu) << int(c);
  }
}

}  // namespace
