// unchained-inspect: lists the records of a demo file and checks that the
// player can load them.

#include <iostream>

#include <zlib.h>

#include "tools/elf32.h"
#include "tools/gzip_member.h"
#include "tools/module_linker.h"
#include "tools/module_record.h"
#include "tools/tool_support.h"

namespace {

constexpr const char* usage = R"(usage: unchained-inspect [options] DEMO.str

Lists the records of a demo file:

  music module: image 5120 bytes, 31 relocations, 14 exports
    slot 0 song_pointer (variable): offset 0x00000f00 song_pointer
    slot 1 unused_1 (unused): offset 0x00000000
    ...
  3D module: image 20480 bytes, 210 relocations, 6 exports
    ...
  song block: 48213 bytes
  3D module data: 731520 bytes

The file is checked as the player reads it: one gzip member whose header has
no file name, comment, extra field or header CRC, then the two module
records (every relocated word and every export inside the image, at most 14
and 6 exports), then the song block. The member's CRC and length are checked
too. So are the slots the player writes or calls: each must be exported,
lie inside the image (a variable wholly), and a variable must not sit at
offset 0, where "-" points; any such problem is listed by slot name and
fails the check.

Options:
  -e, --elf FILE      a module's linked ELF file (the one unchained-link
                      read; give one for each module): the listing names
                      the symbol at each slot's offset
  -r, --relocations   list every relocation offset too
  -h, --help          print this text

Exit code 0 for a demo the player can load, 1 otherwise.
)";

// The module whose image `path` lays out: the symbols at its slots.
void match_elf(const std::string& path, const tools::DemoSummary& demo,
               tools::SlotSymbols& music_symbols, tools::SlotSymbols& render_symbols) {
  try {
    tools::elf::File file(tools::read_file(path));
    std::vector<uint8_t> image = tools::module_image(file);
    uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), image.data(), static_cast<uInt>(image.size())));
    auto matches = [&](const tools::RecordSummary& record) {
      return record.image_size == image.size() && record.image_crc == crc;
    };
    const tools::RecordSummary* record = nullptr;
    tools::SlotSymbols* symbols = nullptr;
    if (matches(demo.music)) {
      record = &demo.music;
      symbols = &music_symbols;
    } else if (matches(demo.render)) {
      record = &demo.render;
      symbols = &render_symbols;
    } else {
      throw tools::ToolError("its image is not the image of either module of the demo");
    }
    symbols->clear();
    for (uint32_t offset : record->exports) symbols->push_back(tools::symbol_at(file, offset));
  } catch (const tools::ToolError& e) {
    throw tools::ToolError(path + ": " + e.what());
  }
}

void inspect(tools::CommandLine& command_line) {
  std::string input;
  bool relocations = false;
  std::vector<std::string> elf_files;
  std::string value;
  while (!command_line.done()) {
    if (command_line.flag({"-h", "--help"})) {
      std::cout << usage;
      return;
    } else if (command_line.value({"-e", "--elf"}, value)) {
      elf_files.push_back(value);
    } else if (command_line.flag({"-r", "--relocations"})) {
      relocations = true;
    } else {
      if (!input.empty()) throw tools::ToolError("one demo file only (see --help)");
      input = command_line.operand();
    }
  }
  if (input.empty()) throw tools::ToolError("no demo file (see --help)");
  std::vector<std::string> problems;

  try {
    std::vector<uint8_t> file = tools::read_file(input);
    tools::GzipReader stream(file);
    tools::DemoSummary demo = tools::read_demo(stream, relocations);
    tools::SlotSymbols music_symbols;
    tools::SlotSymbols render_symbols;
    for (const std::string& path : elf_files) {
      match_elf(path, demo, music_symbols, render_symbols);
    }
    tools::print_demo(demo, std::cout, relocations, music_symbols, render_symbols);
    if (stream.bytes_after_member() != 0) {
      std::cout << "after the gzip member: " << stream.bytes_after_member()
                << " bytes (the player never reads them)\n";
    }
    problems = tools::slot_problems(demo);
  } catch (const tools::ToolError& e) {
    throw tools::ToolError(input + ": " + e.what());
  }
  if (!problems.empty()) {
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    throw tools::ToolError(input + ": the player cannot run this demo:" + all);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::CommandLine command_line(argc, argv);
  return tools::run_tool("unchained-inspect", [&] { inspect(command_line); });
}
