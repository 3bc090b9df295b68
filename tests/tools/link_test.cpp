// unchained-link: the module record it makes from an ELF file, and its
// refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/test_pc.h"
#include "tests/tools/tools_fixture.h"
#include "tools/elf32.h"
#include "tools/module_linker.h"

namespace {

using tools_test::build_elf;
using tools_test::ElfLayout;
using tools_test::sample_elf;

constexpr uint8_t r_386_32 = 1;
constexpr uint8_t r_386_pc32 = 2;

tools::ModuleRecord link_bytes(std::vector<uint8_t> bytes, const std::vector<std::string>& exports,
                               bool allow_no_relocations = false) {
  tools::elf::File file(std::move(bytes));
  return tools::link_module(file, {.exports = exports,
                                   .allow_no_relocations = allow_no_relocations,
                                   .interface = &unchained::music_interface});
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
  }
  return out;
}

TEST(Link, LaysOutTheImageAndKeepsOnlyAbsoluteReferencesIntoIt) {
  ElfLayout layout = sample_elf();
  tools::ModuleRecord record =
      link_bytes(build_elf(layout), {"entry", "-", "counter", "buffer", "hidden"});

  std::vector<uint8_t> image = layout.text;
  image.insert(image.end(), layout.data.begin(), layout.data.end());
  image.resize(image.size() + layout.bss_size, 0);
  EXPECT_EQ(record.image, image) << "text, data, then zero-filled bss";
  // 1: counter (data); 16: helper (code). Not the call (PC-relative), the
  // absolute `fixed`, nor the pointer to the missing weak `maybe`.
  EXPECT_EQ(record.relocations, (std::vector<uint32_t>{1, 16}));
  // "-" is an empty slot at offset 0 (music slot 1, which the player never
  // uses); a local symbol may be exported.
  EXPECT_EQ(record.exports, (std::vector<uint32_t>{0, 0, 24, 28, 12}));
}

TEST(Link, ToolWritesTheRecordWordByWord) {
  testing_support::TempDir dir;
  ElfLayout layout = sample_elf();
  std::string input = dir.write("in.elf", build_elf(layout)).string();
  std::string output = (dir.path() / "out.mod").string();

  tools_test::RunResult result = tools_test::run(
      UNCHAINED_LINK_TOOL,
      {"--interface", "music", "--export", "entry,-", "-e", "counter", "-o", output, input});
  ASSERT_EQ(result.exit_code, 0) << result.output;

  std::vector<uint8_t> expected = words({60});  // S
  expected.insert(expected.end(), layout.text.begin(), layout.text.end());
  expected.insert(expected.end(), layout.data.begin(), layout.data.end());
  expected.resize(expected.size() + layout.bss_size, 0);
  std::vector<uint8_t> tail = words({2, 1, 16, 3, 0, 0, 24});  // R, offsets, E, offsets
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(tools_test::read_bytes(output), expected);

  // The slots the player needs and the list leaves out are named, one
  // warning each; the record is written all the same.
  EXPECT_NE(result.output.find("unchained-link: warning: " + output +
                               ": music module: slot 0 (song_pointer) is at offset 0, the image's "
                               "first byte"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("unchained-link: warning: " + output +
                               ": music module: slot 13 (load_song) is missing: the record has 3 "
                               "exports, and the player calls it\n"),
            std::string::npos)
      << result.output;

  // No export list: refused, unless asked for a record without exports.
  result = tools_test::run(UNCHAINED_LINK_TOOL, {"-o", output, input});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("no --export list"), std::string::npos) << result.output;
  result = tools_test::run(UNCHAINED_LINK_TOOL, {"--no-exports", "-o", output, input});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "");
  std::vector<uint8_t> record = tools_test::read_bytes(output);
  EXPECT_EQ(std::vector<uint8_t>(record.end() - 4, record.end()), words({0})) << "E = 0";

  // Without --interface the slots cannot be checked: one warning says so.
  result = tools_test::run(UNCHAINED_LINK_TOOL, {"-e", "entry", "-o", output, input});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "unchained-link: warning: " + output +
                               ": without --interface music|render the slots are not checked "
                               "against the player's use of them\n");

  result = tools_test::run(UNCHAINED_LINK_TOOL, {"-i", "sound", "-e", "entry", "-o", output, input});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("no module interface 'sound': use music or render"),
            std::string::npos)
      << result.output;
}

struct RefusalCase {
  const char* name;
  std::function<void(ElfLayout&)> change;
  std::vector<std::string> exports;
  const char* message;
  const char* interface = nullptr;  // --interface
};

TEST(Link, RefusesWhatAModuleCannotHoldWithAMessageNamingIt) {
  const RefusalCase cases[] = {
      {"unknown relocation type",
       [](ElfLayout& s) {
         s.text_relocations.push_back({12, 3, 9});
       },
       {"entry"},
       "unsupported relocation R_386_GOTOFF (type 9) at offset 0x0000000c in .text"},
      {"16-bit relocation",
       [](ElfLayout& s) {
         s.data_relocations.push_back({24, 3, 20});
       },
       {"entry"},
       "unsupported relocation R_386_16 (type 20) at offset 0x00000018 in .data"},
      {"unnamed relocation type",
       [](ElfLayout& s) {
         s.text_relocations.push_back({12, 3, 200});
       },
       {"entry"},
       "unsupported relocation type 200 (type 200) at offset 0x0000000c"},
      {"missing export",
       [](ElfLayout&) {},
       {"entry", "nope"},
       "export slot 1 ('nope'): no such symbol is defined"},
      {"empty export name",
       [](ElfLayout&) {},
       {"entry", "", "counter"},
       "export slot 1 has no name (use - for an empty slot)"},
      {"export of an absolute symbol",
       [](ElfLayout&) {},
       {"fixed"},
       "export slot 0 ('fixed'): the symbol is not a place in the image"},
      {"PC-relative reference to a fixed address",
       [](ElfLayout& s) {
         s.text_relocations.push_back({12, 5, r_386_pc32});
       },
       {"entry"},
       "the PC-relative relocation at offset 0x0000000c in .text refers to a fixed address"},
      {"undefined symbol",
       [](ElfLayout& s) {
         s.symbols.push_back({.name = "gone"});
         s.text_relocations.push_back({12, 8, r_386_32});
       },
       {"entry"},
       "symbol 'gone' is undefined (referenced at offset 0x0000000c in .text)"},
      {"symbol number beyond the table",
       [](ElfLayout& s) {
         s.text_relocations.push_back({12, 99, r_386_32});
       },
       {"entry"},
       "names symbol 99, beyond the symbol table"},
      {"relocation past its section",
       [](ElfLayout& s) {
         s.text_relocations.push_back({14, 3, r_386_32});
       },
       {"entry"},
       "relocation at offset 0x0000000e in .text patches bytes outside that section"},
      {"overlapping relocations",
       [](ElfLayout& s) {
         s.text_relocations.push_back({3, 3, r_386_32});
       },
       {"entry"},
       "relocations at 0x00000001 and 0x00000003 patch overlapping words"},
      {"relocatable object",
       [](ElfLayout& s) { s.file_type = 1; },
       {"entry"},
       "is a relocatable object (ET_REL)"},
      {"position-independent",
       [](ElfLayout& s) { s.file_type = 3; },
       {"entry"},
       "position-independent or shared (ET_DYN)"},
      {"another processor",
       [](ElfLayout& s) { s.machine = 62; },
       {"entry"},
       "is not for the i386 (e_machine 62)"},
      {"relocations not kept",
       [](ElfLayout& s) {
         s.text_relocations.clear();
         s.data_relocations.clear();
       },
       {"entry"},
       "no relocations for its image; link with --emit-relocs"},
      {"- in a variable slot the player writes",
       [](ElfLayout&) {},
       {"-"},
       "export slot 0 is -, but the player writes the music module's slot 0 (song_pointer)",
       "music"},
      {"- in a routine slot the player calls",
       [](ElfLayout&) {},
       {"-", "counter", "counter", "counter", "entry", "-"},
       "export slot 5 is -, but the player calls the render module's slot 5 (render): export a "
       "routine there",
       "render"},
      {"- in the tick slot, which may be 0 only in a record",
       [](ElfLayout&) {},
       {"counter", "-", "-", "counter", "counter", "counter", "counter", "counter", "counter",
        "entry", "entry", "-"},
       "export slot 11 is -, but the player calls the music module's slot 11 (tick)",
       "music"},
      {"- without an interface",
       [](ElfLayout&) {},
       {"entry", "-"},
       "export slot 1 is -, but without --interface the linker cannot tell"},
      {"more exports than the table",
       [](ElfLayout&) {},
       {"-", "counter", "counter", "counter", "entry", "entry", "entry"},
       "7 exports, but the player's table for the render module has 6 slots",
       "render"},
      {"image beyond the largest",
       [](ElfLayout& s) { s.bss_size = tools::max_image_size; },
       {"entry"},
       "section .bss ends at"},
  };
  testing_support::TempDir dir;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ElfLayout layout = sample_elf();
    c.change(layout);
    std::string input = dir.write("in.elf", build_elf(layout)).string();
    std::string output = (dir.path() / "out.mod").string();
    std::filesystem::remove(output);
    std::string exports;
    for (const std::string& name : c.exports) exports += (exports.empty() ? "" : ",") + name;

    std::vector<std::string> args = {"--export", exports, "-o", output, input};
    if (c.interface) args.insert(args.begin(), {"--interface", c.interface});
    tools_test::RunResult result = tools_test::run(UNCHAINED_LINK_TOOL, args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("unchained-link: error: " + input + ": "), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(output)) << "no record is written on an error";
  }
}

TEST(Link, ModuleWithoutAddressesNeedsToSaySo) {
  ElfLayout layout = sample_elf();
  layout.text_relocations.clear();
  layout.data_relocations.clear();
  tools::ModuleRecord record = link_bytes(build_elf(layout), {"entry"}, true);
  EXPECT_TRUE(record.relocations.empty());
  EXPECT_EQ(record.image.size(), 60u);
}

// Every truncation and many corruptions of a good file: each gives a
// ToolError or a record, never a crash or a read outside the file (the
// sanitizer build checks the latter).
TEST(Link, MalformedFilesGiveErrorsNotCrashes) {
  const std::vector<uint8_t> good = build_elf(sample_elf());
  const std::vector<std::string> exports = {"entry", "counter"};
  for (size_t size = 0; size < good.size(); ++size) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(link_bytes(cut, exports), tools::ToolError) << "cut to " << size << " bytes";
  }
  auto survive = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
    try {
      tools::ModuleRecord record = link_bytes(bytes, exports);
      EXPECT_LE(record.image.size(), tools::max_image_size) << what;
    } catch (const tools::ToolError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": " << e.what();
    }
  };
  for (size_t at = 0; at < good.size(); ++at) {
    for (int value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      std::vector<uint8_t> bad = good;
      bad[at] = static_cast<uint8_t>(value);
      survive(bad, "byte " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
  for (size_t at = 0; at + 4 <= good.size(); at += 4) {
    for (uint32_t value : {0x7fffffffu, 0x80000000u, 0xfffffff0u, 0xffffffffu}) {
      std::vector<uint8_t> bad = good;
      for (int i = 0; i < 4; ++i) bad[at + i] = static_cast<uint8_t>(value >> (8 * i));
      survive(bad, "word at " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
}

}  // namespace
