#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_data.h"
#include "tests/support/test_pc.h"

namespace {

using testing_support::report;
using testing_support::TempDir;
using testing_support::TestPc;

// Opens the demo file named by `arguments` (run from inside `dir`) and reads
// its first piece; the first bytes of the piece, or the run's report.
struct Opened {
  std::optional<int> exit_code;
  std::string output;
  std::vector<uint8_t> first_bytes;
};

Opened open_with(const std::vector<std::string>& arguments) {
  machine::MachineConfig config;
  config.arguments = arguments;
  TestPc t(config);
  Opened o;
  o.exit_code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    uint32_t buffer = h.memory.alloc_low(32768);
    h.demo_file.read_file_chunk(buffer, 32768);
    for (uint32_t i = 0; i < 4; ++i) o.first_bytes.push_back(h.platform.read8(buffer + i));
  });
  o.output = t.output();
  return o;
}

TEST(DemoFile, TakesTheWholeTailAfterLeadingBlanksAsTheName) {
  TempDir dir;
  std::string base = dir.path().string() + "/";
  dir.write("one.str", {1, 2, 3, 4});
  dir.write("two words", {5, 6, 7, 8});
  dir.write("\ttabbed", {9, 10, 11, 12});
  // The longest name a DOS command line carries: 126 characters after its blank.
  std::string long_name(126 - base.size(), 'n');
  dir.write(long_name, {13, 14, 15, 16});

  struct Case {
    std::vector<std::string> arguments;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{"", "", base + "one.str"}, {1, 2, 3, 4}},  // DOS's tail: blanks, then the name
      {{base + "two", "words"}, {5, 6, 7, 8}},     // both words are one name
      {{base + "\ttabbed"}, {9, 10, 11, 12}},      // a tab is part of the name
      {{base + long_name}, {13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    Opened o = open_with(c.arguments);
    EXPECT_FALSE(o.exit_code) << o.output;
    EXPECT_EQ(o.first_bytes, c.bytes);
  }
}

TEST(DemoFile, RefusesWhatItCannotOpen) {
  TempDir dir;
  std::string base = dir.path().string() + "/";
  dir.write("one.str", {1});
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "Give .STR filename as a parameter!"},
      {{"", "", ""}, "Give .STR filename as a parameter!"},
      {{base + "missing.str"}, "ERROR: Could not open STR file."},
      {{base + "one.str "}, "ERROR: Could not open STR file."},  // trailing blank kept
      {{base + "ONE.STR"}, "ERROR: Could not open STR file."},
      {{dir.path().string()}, "ERROR: Could not open STR file."},  // a directory
  };
  for (const Case& c : cases) {
    Opened o = open_with(c.arguments);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.output, report(c.message)) << "arguments: " << c.arguments.size();
  }
}

// Writes a command tail straight into the PSP, as a loader other than DOS's might.
std::optional<int> open_raw_tail(TestPc& t, uint8_t length, const std::string& text) {
  uint32_t psp = t.pc.psp_linear();
  t.pc.memory().write8(psp + 0x80, length);
  for (size_t i = 0; i < text.size(); ++i) {
    t.pc.memory().write8(psp + 0x81 + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
  }
  return t.run([](host::Host& h) { h.demo_file.open_demo_file(); });
}

TEST(DemoFile, ANameOf127CharactersFillsTheBufferAndLongerIsRefused) {
  TempDir dir;
  std::string base = dir.path().string() + "/";
  std::string name = base + std::string(127 - base.size(), 'n');
  dir.write(name.substr(base.size()), {1});
  {
    TestPc t;
    EXPECT_FALSE(open_raw_tail(t, 127, name)) << t.output();
    uint32_t buffer = t.pc.host_data() + host::host_data::demo_file_name;
    EXPECT_EQ(t.pc.read8(buffer + 126), 'n');
    EXPECT_EQ(t.pc.read8(buffer + 127), 0) << "the NUL takes the 128th byte";
  }
  {
    TestPc t;
    EXPECT_EQ(open_raw_tail(t, 200, name + std::string(73, 'x')), 1);
    EXPECT_EQ(t.output(), report("Give .STR filename as a parameter!"));
  }
}

TEST(DemoFile, ReadsWholePiecesAndIgnoresAShortLastOne) {
  TempDir dir;
  std::vector<uint8_t> content(40000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  std::string name = dir.write("demo.str", content).string();
  machine::MachineConfig config;
  config.arguments = {name};
  TestPc t(config);
  std::vector<uint8_t> got(65536);
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    uint32_t buffer = h.memory.alloc_low(32768);
    h.demo_file.read_file_chunk(buffer, 32768);
    h.platform.read_block(buffer, std::span(got.data(), 32768));
    h.demo_file.read_file_chunk(buffer, 32768);
    EXPECT_EQ(h.demo_file.last_read_count(), 40000 - 32768);
    h.platform.read_block(buffer, std::span(got.data() + 32768, 32768));
  });
  EXPECT_FALSE(code) << t.output();
  EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
  for (const machine::DosCall& call : t.pc.dos().calls()) {
    if (call.function() == 0x3F) {
      EXPECT_EQ(call.in.ecx, 32768u) << "every read asks for a piece";
    }
  }
}

TEST(DemoFile, AReadAfterTheCloseIsRefused) {
  TempDir dir;
  machine::MachineConfig config;
  config.arguments = {dir.write("demo.str", {1, 2, 3}).string()};
  TestPc t(config);
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    h.demo_file.close_demo_file();
    h.demo_file.close_demo_file();  // refused by DOS, and nobody minds
    h.demo_file.read_file_chunk(h.memory.alloc_low(32768), 32768);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(t.output(), report("ERROR: Could not read from STR file"));
}

TEST(DemoFile, DosGetsTheNameFromLowMemory) {
  TempDir dir;
  machine::MachineConfig config;
  config.arguments = {dir.write("demo.str", {1}).string()};
  TestPc t(config);
  t.run([&](host::Host& h) { h.demo_file.open_demo_file(); });
  ASSERT_EQ(t.pc.dos().calls().size(), 1u);
  const machine::DosCall& open = t.pc.dos().calls()[0];
  EXPECT_EQ(open.in.eax & 0xFFFF, 0x3D00u) << "open for reading";
  uint32_t linear = open.in.ds * 16u + (open.in.edx & 0xFFFF);
  EXPECT_LT(linear, 0x100000u);
  EXPECT_EQ(open.in.edx & 0xFFFF, linear % 16);
  EXPECT_FALSE(open.out.carry());
}

TEST(CommandTail, DosRefusesATailOver127Characters) {
  machine::BufferConsole console;
  machine::MachineConfig config;
  config.arguments = {std::string(126, 'a')};  // with its leading blank: 127
  EXPECT_NO_THROW(machine::Machine(config, console));
  config.arguments = {std::string(127, 'a')};
  EXPECT_THROW(machine::Machine(config, console), std::invalid_argument);
  config.arguments = {std::string(60, 'a'), std::string(66, 'b')};  // 1 + 60 + 1 + 66
  EXPECT_THROW(machine::Machine(config, console), std::invalid_argument);
}

}  // namespace
