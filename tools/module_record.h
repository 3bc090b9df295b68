// The records of the demo stream, as the player's loader reads them; their
// layout, the bounds rules and the export slots: sdk/module_interface.h.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/module_interface.h"
#include "tools/tool_support.h"

namespace tools {

struct ModuleRecord {
  std::vector<uint8_t> image;
  std::vector<uint32_t> relocations;  // ascending image offsets of 32-bit words
  std::vector<uint32_t> exports;      // image offsets, slot 0 first
};

std::vector<uint8_t> encode_module_record(const ModuleRecord& record);
std::vector<uint8_t> encode_data_block(std::span<const uint8_t> data);

// A module record read from a stream, without its image.
struct RecordSummary {
  uint32_t image_size = 0;
  uint32_t image_crc = 0;  // CRC-32 of the image, to match it with its ELF file
  uint32_t relocation_count = 0;
  std::vector<uint32_t> relocations;  // kept only when asked for
  std::vector<uint32_t> exports;
};

// Reads one module record and checks it: the stream holds all of it, every
// relocated word lies inside the image, every export points into it, and
// the player's table for `interface` (when given) holds every export. `what` names the
// record in messages ("music module").
RecordSummary read_module_record(ByteSource& source, const std::string& what,
                                 const unchained::ModuleInterface* interface,
                                 bool keep_relocations);

// Reads one data block record; returns its size N.
uint32_t read_data_block(ByteSource& source, const std::string& what);

struct DemoSummary {
  RecordSummary music;
  RecordSummary render;
  uint32_t song_size = 0;
  uint64_t render_data_size = 0;  // bytes after the song block
};

// Reads a whole demo stream and checks that the player can load it.
DemoSummary read_demo(ByteSource& stream, bool keep_relocations);

// What is wrong with the slots the player writes or calls: one line per
// slot, naming it ("music module: slot 12 (init) is missing: ..."). A slot
// is wrong when the record has no export for it, when it does not lie
// inside the image (a routine at or past its end, a variable not wholly
// in it), or when a variable sits at offset 0, where "-" points.
std::vector<std::string> slot_problems(const RecordSummary& record,
                                       const unchained::ModuleInterface& interface,
                                       const std::string& what);
// The same for a whole demo: the music module, then the 3D module.
std::vector<std::string> slot_problems(const DemoSummary& demo);

// The symbol at each slot's offset, from the module's linked ELF file; an
// empty name where none is known.
using SlotSymbols = std::vector<std::string>;

// The listing that unchained-inspect prints: each record with its slots by
// name (and the symbols, when known).
void print_demo(const DemoSummary& demo, std::ostream& out, bool list_relocations,
                const SlotSymbols& music_symbols = {}, const SlotSymbols& render_symbols = {});

}  // namespace tools
