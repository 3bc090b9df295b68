// unchained-link: an i386 ELF executable linked at address 0 with its
// relocations kept, into a module record for a demo.

#include <iostream>

#include "tools/elf32.h"
#include "tools/module_linker.h"
#include "tools/module_record.h"
#include "tools/tool_support.h"

namespace {

constexpr const char* usage = R"(usage: unchained-link [options] -o MODULE.mod INPUT.elf

Writes the module record of a demo module: the image (every allocated section
laid out from address 0, zero-filled sections included), the offsets of the
words that hold image-relative addresses, and the export offsets in slot
order. INPUT.elf is an i386 executable linked at address 0 with its
relocations kept:

  g++ -m32 -march=i486 -ffreestanding -fno-pic ... -c music.cc
  ld -m elf_i386 -N --emit-relocs -T sdk/module.ld -o music.elf music.o
  unchained-link --interface music --export song_pointer,-,-,device_type,... \
    -o music.mod music.elf

Options:
  -o, --output FILE         the module record to write (required)
  -e, --export LIST         symbols for the export slots, in slot order,
                            separated by commas; "-" leaves a slot empty
                            (its offset is 0), which only a slot the player
                            never uses may be. Given more than once, the
                            lists are joined.
  -i, --interface NAME      the module's interface, music or render: the
                            export list must fit its table, and "-" is
                            refused in any slot the player writes or calls
                            (music: all but 1 and 2; render: all but 0).
                            A music module without a tick routine exports
                            one that only returns. Without this option "-"
                            is refused everywhere.
      --no-exports          make a record without exports (the player loads
                            it as a plain block); without this option an
                            empty export list is refused
      --allow-no-relocations
                            accept a file without relocations (a module
                            that holds no addresses)
  -v, --verbose             print the image size, relocations and exports
  -h, --help                print this text

Only R_386_32 relocations (absolute addresses) and R_386_PC32 relocations
inside the image are accepted. Exit code 0 on success, 1 on any error.
)";

void link(tools::CommandLine& command_line) {
  std::string output;
  std::string input;
  std::string list;
  std::string interface;
  bool verbose = false;
  bool no_exports = false;
  tools::LinkOptions options;
  while (!command_line.done()) {
    if (command_line.flag({"-h", "--help"})) {
      std::cout << usage;
      return;
    } else if (command_line.value({"-o", "--output"}, output)) {
    } else if (command_line.value({"-e", "--export"}, list)) {
      for (const std::string& name : tools::split_list(list)) options.exports.push_back(name);
    } else if (command_line.value({"-i", "--interface"}, interface)) {
      options.interface = &tools::interface_named(interface);
    } else if (command_line.flag({"--no-exports"})) {
      no_exports = true;
    } else if (command_line.flag({"--allow-no-relocations"})) {
      options.allow_no_relocations = true;
    } else if (command_line.flag({"-v", "--verbose"})) {
      verbose = true;
    } else {
      if (!input.empty()) throw tools::ToolError("one input file only (see --help)");
      input = command_line.operand();
    }
  }
  if (input.empty()) throw tools::ToolError("no input file (see --help)");
  if (output.empty()) throw tools::ToolError("no output file: give -o FILE (see --help)");
  if (options.exports.empty() && !no_exports) {
    throw tools::ToolError(
        "no --export list: the player reaches a module only through its export slots; give "
        "--interface music|render and --export with a symbol for each slot (or --no-exports for "
        "a record without exports)");
  }
  if (!options.exports.empty() && no_exports) {
    throw tools::ToolError("--no-exports and --export exclude each other");
  }

  tools::ModuleRecord record;
  try {
    tools::elf::File file(tools::read_file(input));
    record = tools::link_module(file, options);
  } catch (const tools::ToolError& e) {
    throw tools::ToolError(input + ": " + e.what());
  }
  tools::write_file(output, tools::encode_module_record(record));
  if (options.interface != nullptr) {
    tools::RecordSummary summary;
    summary.image_size = static_cast<uint32_t>(record.image.size());
    summary.exports = record.exports;
    std::string what = std::string(options.interface->name) + " module";
    for (const std::string& problem : tools::slot_problems(summary, *options.interface, what)) {
      std::cerr << "unchained-link: warning: " << output << ": " << problem << "\n";
    }
  } else if (!no_exports) {
    std::cerr << "unchained-link: warning: " << output
              << ": without --interface music|render the slots are not checked against the "
                 "player's use of them\n";
  }

  if (verbose) {
    std::cout << output << ": image " << record.image.size() << " bytes, "
              << record.relocations.size() << " relocations, " << record.exports.size()
              << " exports\n";
    for (size_t slot = 0; slot < record.exports.size(); ++slot) {
      std::cout << "  export " << slot << ": " << tools::hex32(record.exports[slot]) << " "
                << options.exports[slot] << "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::CommandLine command_line(argc, argv);
  return tools::run_tool("unchained-link", [&] { link(command_line); });
}
