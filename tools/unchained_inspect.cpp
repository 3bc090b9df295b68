// unchained-inspect: lists the records of a demo file and checks that the
// player can load them.

#include <iostream>

#include "tools/gzip_member.h"
#include "tools/module_record.h"
#include "tools/tool_support.h"

namespace {

constexpr const char* usage = R"(usage: unchained-inspect [options] DEMO.str

Lists the records of a demo file:

  music module: image 5120 bytes, 31 relocations, 14 exports
    export 0: 0x00000f00
    ...
  3D module: image 20480 bytes, 210 relocations, 6 exports
    ...
  song block: 48213 bytes
  3D module data: 731520 bytes

The file is checked as the player reads it: one gzip member whose header has
no file name, comment, extra field or header CRC, then the two module
records (every relocated word and every export inside the image, at most 14
and 6 exports), then the song block. The member's CRC and length are checked
too.

Options:
  -r, --relocations   list every relocation offset too
  -h, --help          print this text

Exit code 0 for a demo the player can load, 1 otherwise.
)";

void inspect(tools::CommandLine& command_line) {
  std::string input;
  bool relocations = false;
  while (!command_line.done()) {
    if (command_line.flag({"-h", "--help"})) {
      std::cout << usage;
      return;
    } else if (command_line.flag({"-r", "--relocations"})) {
      relocations = true;
    } else {
      if (!input.empty()) throw tools::ToolError("one demo file only (see --help)");
      input = command_line.operand();
    }
  }
  if (input.empty()) throw tools::ToolError("no demo file (see --help)");

  try {
    std::vector<uint8_t> file = tools::read_file(input);
    tools::GzipReader stream(file);
    tools::DemoSummary demo = tools::read_demo(stream, relocations);
    tools::print_demo(demo, std::cout, relocations);
    if (stream.bytes_after_member() != 0) {
      std::cout << "after the gzip member: " << stream.bytes_after_member()
                << " bytes (the player never reads them)\n";
    }
  } catch (const tools::ToolError& e) {
    throw tools::ToolError(input + ": " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::CommandLine command_line(argc, argv);
  return tools::run_tool("unchained-inspect", [&] { inspect(command_line); });
}
