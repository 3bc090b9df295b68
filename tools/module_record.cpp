#include "tools/module_record.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace tools {

namespace {

// Reads one 32-bit field; the stream must hold all four bytes.
uint32_t read_u32(ByteSource& source, const std::string& what, const std::string& field) {
  std::array<uint8_t, 4> bytes{};
  uint64_t at = source.position();
  if (source.read(bytes) != bytes.size()) {
    throw ToolError(what + ": the stream ends inside its " + field + " (at byte " +
                    std::to_string(at) + ")");
  }
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void skip_exactly(ByteSource& source, uint32_t count, const std::string& what,
                  const std::string& field) {
  uint64_t at = source.position();
  uint64_t got = skip(source, count);
  if (got < count) {
    throw ToolError(what + ": the stream ends inside its " + field + " (" + std::to_string(count) +
                    " bytes from byte " + std::to_string(at) + ", only " + std::to_string(got) +
                    " there)");
  }
}

// Skips the image, taking its CRC-32 on the way.
uint32_t read_image_crc(ByteSource& source, uint32_t size, const std::string& what) {
  std::vector<uint8_t> chunk(65536);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t at = source.position();
  uint32_t left = size;
  while (left > 0) {
    uInt want = static_cast<uInt>(std::min<uint32_t>(left, static_cast<uint32_t>(chunk.size())));
    size_t got = source.read(std::span<uint8_t>(chunk.data(), want));
    crc = crc32(crc, chunk.data(), static_cast<uInt>(got));
    left -= static_cast<uint32_t>(got);
    if (got < want) {
      throw ToolError(what + ": the stream ends inside its image (" + std::to_string(size) +
                      " bytes from byte " + std::to_string(at) + ", only " +
                      std::to_string(size - left) + " there)");
    }
  }
  return static_cast<uint32_t>(crc);
}

void print_record(const RecordSummary& record, const unchained::ModuleInterface& interface,
                  const std::string& what, std::ostream& out, bool list_relocations,
                  const SlotSymbols& symbols) {
  out << what << ": image " << record.image_size << " bytes, " << record.relocation_count
      << " relocations, " << record.exports.size() << " exports\n";
  if (list_relocations) {
    for (uint32_t offset : record.relocations) out << "  relocation " << hex32(offset) << "\n";
  }
  for (size_t slot = 0; slot < interface.slot_count; ++slot) {
    const unchained::Slot& s = interface.slots[slot];
    out << "  slot " << slot << " " << s.name << " (" << unchained::slot_kind_name(s.kind) << "): ";
    if (slot >= record.exports.size()) {
      out << "none\n";
      continue;
    }
    out << "offset " << hex32(record.exports[slot]);
    if (slot < symbols.size() && !symbols[slot].empty()) out << " " << symbols[slot];
    out << "\n";
  }
}

}  // namespace

std::vector<uint8_t> encode_module_record(const ModuleRecord& record) {
  std::vector<uint8_t> out;
  put_u32(out, static_cast<uint32_t>(record.image.size()));
  out.insert(out.end(), record.image.begin(), record.image.end());
  put_u32(out, static_cast<uint32_t>(record.relocations.size()));
  for (uint32_t offset : record.relocations) put_u32(out, offset);
  put_u32(out, static_cast<uint32_t>(record.exports.size()));
  for (uint32_t offset : record.exports) put_u32(out, offset);
  return out;
}

std::vector<uint8_t> encode_data_block(std::span<const uint8_t> data) {
  if (data.size() > UINT32_MAX) throw ToolError("a data block holds at most 4 GiB - 1 bytes");
  std::vector<uint8_t> out;
  out.reserve(data.size() + 4);
  put_u32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

RecordSummary read_module_record(ByteSource& source, const std::string& what,
                                 const unchained::ModuleInterface* interface,
                                 bool keep_relocations) {
  RecordSummary record;
  record.image_size = read_u32(source, what, "image size");
  record.image_crc = read_image_crc(source, record.image_size, what);

  record.relocation_count = read_u32(source, what, "relocation count");
  for (uint32_t i = 0; i < record.relocation_count; ++i) {
    uint32_t offset = read_u32(source, what, "relocation offsets");
    if (!unchained::relocation_in_bounds(offset, record.image_size)) {
      throw ToolError(what + ": relocation " + std::to_string(i) + " at offset " + hex32(offset) +
                      " would change bytes outside the " + std::to_string(record.image_size) +
                      "-byte image");
    }
    if (keep_relocations) record.relocations.push_back(offset);
  }

  uint32_t export_count = read_u32(source, what, "export count");
  if (interface != nullptr && !unchained::export_count_fits(export_count, *interface)) {
    throw ToolError(what + ": " + std::to_string(export_count) +
                    " exports, but the player's table " + "has " +
                    std::to_string(interface->slot_count) + " slots");
  }
  for (uint32_t slot = 0; slot < export_count; ++slot) {
    uint32_t offset = read_u32(source, what, "export offsets");
    if (!unchained::export_in_bounds(offset, record.image_size)) {
      throw ToolError(what + ": export " + std::to_string(slot) + " at offset " + hex32(offset) +
                      " lies beyond the end of the " + std::to_string(record.image_size) +
                      "-byte image");
    }
    record.exports.push_back(offset);
  }
  return record;
}

uint32_t read_data_block(ByteSource& source, const std::string& what) {
  uint32_t size = read_u32(source, what, "size");
  skip_exactly(source, size, what, "data");
  return size;
}

DemoSummary read_demo(ByteSource& stream, bool keep_relocations) {
  DemoSummary demo;
  demo.music = read_module_record(stream, "music module", &unchained::music_interface, keep_relocations);
  demo.render = read_module_record(stream, "3D module", &unchained::render_interface, keep_relocations);
  demo.song_size = read_data_block(stream, "song block");
  demo.render_data_size = skip(stream, UINT64_MAX);
  return demo;
}

std::vector<std::string> slot_problems(const RecordSummary& record,
                                       const unchained::ModuleInterface& interface,
                                       const std::string& what) {
  std::vector<std::string> problems;
  for (uint32_t slot = 0; slot < interface.slot_count; ++slot) {
    const unchained::Slot& s = interface.slots[slot];
    if (!unchained::slot_used(s)) continue;
    std::string label = what + ": slot " + std::to_string(slot) + " (" + s.name + ")";
    std::string use = s.kind == unchained::SlotKind::routine ? "calls" : "writes";
    if (slot >= record.exports.size()) {
      if (unchained::slot_required(s)) {
        problems.push_back(label + " is missing: the record has " +
                           std::to_string(record.exports.size()) + " exports, and the player " +
                           use + " it");
      }
      continue;
    }
    uint32_t offset = record.exports[slot];
    uint64_t end = uint64_t{offset} + (s.kind == unchained::SlotKind::variable ? s.size_bytes : 1);
    if (end > record.image_size) {
      problems.push_back(label + " at offset " + hex32(offset) + " is not inside the " +
                         std::to_string(record.image_size) + "-byte image, and the player " + use +
                         " it");
    } else if (offset == 0 && s.kind == unchained::SlotKind::variable) {
      problems.push_back(label + " is at offset 0, the image's first byte, where \"-\" points, "
                         "and the player writes it: export a 32-bit variable there");
    }
  }
  return problems;
}

std::vector<std::string> slot_problems(const DemoSummary& demo) {
  std::vector<std::string> problems =
      slot_problems(demo.music, unchained::music_interface, "music module");
  for (std::string& p : slot_problems(demo.render, unchained::render_interface, "3D module")) {
    problems.push_back(std::move(p));
  }
  return problems;
}

void print_demo(const DemoSummary& demo, std::ostream& out, bool list_relocations,
                const SlotSymbols& music_symbols, const SlotSymbols& render_symbols) {
  print_record(demo.music, unchained::music_interface, "music module", out, list_relocations,
               music_symbols);
  print_record(demo.render, unchained::render_interface, "3D module", out, list_relocations,
               render_symbols);
  out << "song block: " << demo.song_size << " bytes\n";
  out << "3D module data: " << demo.render_data_size << " bytes\n";
}

}  // namespace tools
