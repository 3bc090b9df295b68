// The records of the demo stream, as the player's loader reads them. Every
// number is a 32-bit little-endian word.
//
// Module record: image size S, S image bytes (linked to run at address 0),
// relocation count R, R offsets of image words that hold image-relative
// addresses, export count E, E offsets of exported routines and variables
// in slot order.
// Data block record: size N, N bytes.
//
// A demo stream: the music module record, the 3D module record, the song's
// data block record, then the 3D module's own data in a layout of its own.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tool_support.h"

namespace tools {

constexpr uint32_t music_export_slots = 14;  // the player's table for the music module
constexpr uint32_t render_export_slots = 6;  // the player's table for the 3D module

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
  uint32_t relocation_count = 0;
  std::vector<uint32_t> relocations;  // kept only when asked for
  std::vector<uint32_t> exports;
};

// Reads one module record and checks it: the stream holds all of it, every
// relocated word lies inside the image, every export points into it, and
// there are at most `max_exports` exports. `what` names the record in
// messages ("music module").
RecordSummary read_module_record(ByteSource& source, const std::string& what, uint32_t max_exports,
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

// The listing that unchained-inspect prints.
void print_demo(const DemoSummary& demo, std::ostream& out, bool list_relocations);

}  // namespace tools
