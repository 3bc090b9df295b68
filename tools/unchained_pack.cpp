// unchained-pack: module records and data, in the order given, into a demo
// file: one gzip member without a name.

#include <algorithm>
#include <iostream>

#include "tools/gzip_member.h"
#include "tools/module_record.h"
#include "tools/tool_support.h"

namespace {

constexpr const char* usage = R"(usage: unchained-pack [options] -o DEMO.str PIECE...

Packs the pieces, in the order given, into one gzip member with no file
name, as the player reads it. A demo is the music module, the 3D module, the
song block, then the 3D module's own data in a layout of its own:

  unchained-pack -o demo.str --module music.mod --module render.mod \
      --song song.xm --raw scene.dat

Pieces:
  -m, --module FILE        a module record (from unchained-link), checked
                           and copied as it is
  -b, --block FILE         a data block record: the file's size as a 32-bit
                           word, then its bytes
  -s, --song FILE.xm       a song block for the XM music module: a data block
                           whose bytes are the XM file's length as a 32-bit
                           word, then the file (checked to be an XM file)
  -r, --raw FILE           the file's bytes as they are
      --words LIST         32-bit little-endian words as they are, separated
                           by commas, decimal or 0x hexadecimal ("60,0x140")
      --block-words LIST   a data block record holding these words

Options:
  -o, --output FILE        the demo file to write (required)
  -l, --level N            compression level, 0 (stored blocks only) to 9
                           (default 9)
  -h, --help               print this text

A warning is printed when the packed stream is not a demo the player can
load, and for each slot the player writes or calls that is missing, lies
outside its module's image, or is a variable at offset 0 (where "-" points). Exit code 0 on success, 1 on any error.
)";

std::vector<uint8_t> words(const std::string& list) {
  std::vector<uint8_t> bytes;
  if (list.empty()) return bytes;
  for (const std::string& item : tools::split_list(list)) {
    tools::put_u32(bytes, tools::parse_u32(item, "word list '" + list + "'"));
  }
  return bytes;
}

// The XM file's length, then the file: the music module is handed only
// the block's address.
std::vector<uint8_t> song_block(const std::string& path) {
  std::vector<uint8_t> xm = tools::read_file(path);
  static constexpr char signature[] = "Extended Module: ";
  if (xm.size() < 80 || !std::equal(signature, signature + 17, xm.begin())) {
    throw tools::ToolError(path + ": not an XM song (no \"Extended Module: \" signature)");
  }
  std::vector<uint8_t> block;
  tools::put_u32(block, static_cast<uint32_t>(xm.size()));
  block.insert(block.end(), xm.begin(), xm.end());
  return block;
}

std::vector<uint8_t> checked_module(const std::string& path) {
  std::vector<uint8_t> bytes = tools::read_file(path);
  tools::SpanSource source(bytes);
  tools::read_module_record(source, path, nullptr, false);
  if (source.remaining() != 0) {
    throw tools::ToolError(path + ": " + std::to_string(source.remaining()) +
                           " bytes follow the module record");
  }
  return bytes;
}

void pack(tools::CommandLine& command_line) {
  std::string output;
  std::string value;
  int level = 9;
  size_t pieces = 0;
  std::vector<uint8_t> stream;
  auto append = [&](const std::vector<uint8_t>& bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    ++pieces;
  };
  while (!command_line.done()) {
    if (command_line.flag({"-h", "--help"})) {
      std::cout << usage;
      return;
    } else if (command_line.value({"-o", "--output"}, output)) {
    } else if (command_line.value({"-l", "--level"}, value)) {
      uint32_t number = tools::parse_u32(value, "--level");
      if (number > 9) throw tools::ToolError("--level must be 0 to 9");
      level = static_cast<int>(number);
    } else if (command_line.value({"-m", "--module"}, value)) {
      append(checked_module(value));
    } else if (command_line.value({"-b", "--block"}, value)) {
      append(tools::encode_data_block(tools::read_file(value)));
    } else if (command_line.value({"-s", "--song"}, value)) {
      append(tools::encode_data_block(song_block(value)));
    } else if (command_line.value({"-r", "--raw"}, value)) {
      append(tools::read_file(value));
    } else if (command_line.value({"--words"}, value)) {
      append(words(value));
    } else if (command_line.value({"--block-words"}, value)) {
      append(tools::encode_data_block(words(value)));
    } else {
      throw tools::ToolError("'" + command_line.operand() +
                             "': say what each piece is, e.g. --module FILE (see --help)");
    }
  }
  if (output.empty()) throw tools::ToolError("no output file: give -o FILE (see --help)");
  if (pieces == 0) throw tools::ToolError("nothing to pack (see --help)");

  try {
    tools::SpanSource check(stream);
    tools::DemoSummary demo = tools::read_demo(check, false);
    for (const std::string& problem : tools::slot_problems(demo)) {
      std::cerr << "unchained-pack: warning: " << output << ": " << problem << "\n";
    }
  } catch (const tools::ToolError& e) {
    std::cerr << "unchained-pack: warning: " << output
              << " is not a demo the player can load: " << e.what() << "\n";
  }
  tools::write_file(output, tools::gzip_compress(stream, level));
}

}  // namespace

int main(int argc, char** argv) {
  tools::CommandLine command_line(argc, argv);
  return tools::run_tool("unchained-pack", [&] { pack(command_line); });
}
