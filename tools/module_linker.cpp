#include "tools/module_linker.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace tools {

namespace {

using elf::Relocation;
using elf::Section;
using elf::Symbol;

std::string at_offset(uint32_t offset, const Section& section) {
  return "at offset " + hex32(offset) + " in " + section.name;
}

void check_file_kind(const elf::File& file) {
  if (file.machine() != elf::em_386) {
    throw ToolError("the ELF file is not for the i386 (e_machine " +
                    std::to_string(file.machine()) + ")");
  }
  switch (file.type()) {
    case elf::et_exec:
      return;
    case elf::et_rel:
      throw ToolError(
          "the ELF file is a relocatable object (ET_REL); link it at address 0 first: "
          "ld -m elf_i386 -N --emit-relocs -T sdk/module.ld -o module.elf objects...");
    case elf::et_dyn:
      throw ToolError(
          "the ELF file is position-independent or shared (ET_DYN); compile with -fno-pic and "
          "link with ld -m elf_i386 -N --emit-relocs -T sdk/module.ld");
    default:
      throw ToolError("the ELF file is of type " + std::to_string(file.type()) +
                      ", not an executable (ET_EXEC)");
  }
}

// Every allocated section at its address; gaps and zero-filled sections as zeros.
std::vector<uint8_t> lay_out_image(const elf::File& file) {
  std::vector<const Section*> placed;
  uint64_t image_end = 0;
  for (const Section& s : file.sections()) {
    if (!s.allocated()) continue;
    if ((s.flags & elf::shf_tls) != 0) {
      throw ToolError("section " + s.name + " holds thread-local data, which a module cannot have");
    }
    switch (s.type) {
      case elf::sht_progbits:
      case elf::sht_nobits:
      case elf::sht_note:
        break;
      case elf::sht_init_array:
      case elf::sht_fini_array:
      case elf::sht_preinit_array:
        if (s.size == 0) continue;
        throw ToolError("section " + s.name +
                        " lists static constructors or destructors, and nothing in a module runs "
                        "them: give global objects constant initialisers");
      default:
        throw ToolError("section " + s.name + " (type " + std::to_string(s.type) +
                        ") cannot go into a module image; link statically, without -pie");
    }
    if (s.size == 0) continue;
    uint64_t end = uint64_t{s.address} + s.size;
    if (end > max_image_size) {
      throw ToolError("section " + s.name + " ends at " + std::to_string(end) +
                      ", beyond the largest module image (" + std::to_string(max_image_size) +
                      " bytes); is the file linked at address 0?");
    }
    placed.push_back(&s);
    image_end = std::max(image_end, end);
  }
  std::sort(placed.begin(), placed.end(),
            [](const Section* a, const Section* b) { return a->address < b->address; });
  for (size_t i = 1; i < placed.size(); ++i) {
    const Section& before = *placed[i - 1];
    if (uint64_t{before.address} + before.size > placed[i]->address) {
      throw ToolError("sections " + before.name + " and " + placed[i]->name + " overlap");
    }
  }

  std::vector<uint8_t> image(image_end, 0);
  for (const Section* s : placed) {
    std::span<const uint8_t> contents = file.contents(*s);
    std::copy(contents.begin(), contents.end(), image.begin() + s->address);
  }
  return image;
}

enum class Target {
  absolute,  // a fixed address: stays as it is when the image moves
  image,     // a place in the image: moves with it
};

// Where the symbol a relocation names lies.
Target target_of(const elf::File& file, const std::vector<Symbol>& symbols, const Relocation& r,
                 const Section& section) {
  if (r.symbol == 0) return Target::absolute;  // no symbol: the value is the addend alone
  if (r.symbol >= symbols.size()) {
    throw ToolError("the relocation " + at_offset(r.offset, section) + " names symbol " +
                    std::to_string(r.symbol) + ", beyond the symbol table");
  }
  const Symbol& s = symbols[r.symbol];
  std::string name = s.name.empty() ? "#" + std::to_string(r.symbol) : "'" + s.name + "'";
  if (s.section == elf::shn_abs) return Target::absolute;
  if (s.section == elf::shn_undef) {
    if (s.binding == elf::stb_weak) return Target::absolute;  // a missing weak symbol is 0
    throw ToolError("symbol " + name + " is undefined (referenced " + at_offset(r.offset, section) +
                    ")");
  }
  if (s.section >= elf::shn_loreserve) {
    throw ToolError("symbol " + name + " lies in special section " + hex32(s.section) +
                    " (referenced " + at_offset(r.offset, section) + ")");
  }
  const Section& home = file.section(s.section);
  if (!home.allocated()) {
    throw ToolError("symbol " + name + " lies in " + home.name +
                    ", which is not part of the image (referenced " + at_offset(r.offset, section) +
                    ")");
  }
  return Target::image;
}

std::vector<uint32_t> collect_relocations(const elf::File& file, const LinkOptions& options) {
  std::vector<uint32_t> offsets;
  std::map<uint32_t, std::vector<Symbol>> symbol_tables;  // by section index
  size_t entries = 0;  // of every type, in sections that apply to the image
  for (const Section& rel : file.sections()) {
    if (rel.type != elf::sht_rel && rel.type != elf::sht_rela) continue;
    const Section& section = file.section(rel.info);
    if (!section.allocated()) continue;  // debugging information
    if (rel.type == elf::sht_rela) {
      throw ToolError("relocation section " + rel.name +
                      " is of type RELA; an i386 module has REL relocations only");
    }
    if (!symbol_tables.contains(rel.link)) {
      symbol_tables[rel.link] = file.symbols(file.section(rel.link));
    }
    const std::vector<Symbol>& symbols = symbol_tables[rel.link];

    for (const Relocation& r : file.relocations(rel)) {
      ++entries;
      if (r.type == elf::r_386_none) continue;
      bool inside = section.type != elf::sht_nobits && section.size >= 4 &&
                    r.offset >= section.address && r.offset - section.address <= section.size - 4;
      if (!inside) {
        throw ToolError("relocation " + at_offset(r.offset, section) +
                        " patches bytes outside that section");
      }
      switch (r.type) {
        case elf::r_386_32:
          if (target_of(file, symbols, r, section) == Target::image) offsets.push_back(r.offset);
          break;
        case elf::r_386_pc32:
        case elf::r_386_plt32:
          if (target_of(file, symbols, r, section) != Target::image) {
            throw ToolError("the PC-relative relocation " + at_offset(r.offset, section) +
                            " refers to a fixed address, which breaks when the image moves");
          }
          break;
        default:
          throw ToolError("unsupported relocation " + elf::relocation_type_name(r.type) +
                          " (type " + std::to_string(r.type) + ") " + at_offset(r.offset, section) +
                          "; a module holds only R_386_32 and R_386_PC32 relocations "
                          "(compile with -fno-pic)");
      }
    }
  }
  if (entries == 0 && !options.allow_no_relocations) {
    throw ToolError(
        "the ELF file has no relocations for its image; link with --emit-relocs (or pass "
        "--allow-no-relocations for a module that holds no addresses)");
  }
  std::sort(offsets.begin(), offsets.end());
  for (size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] - offsets[i - 1] < 4) {
      throw ToolError("relocations at " + hex32(offsets[i - 1]) + " and " + hex32(offsets[i]) +
                      " patch overlapping words");
    }
  }
  return offsets;
}

uint32_t export_offset(const elf::File& file, const std::vector<Symbol>& symbols,
                       const std::string& name, size_t slot, size_t image_size) {
  std::string label = "export slot " + std::to_string(slot) + " ('" + name + "')";
  if (name.empty()) {
    throw ToolError("export slot " + std::to_string(slot) + " has no name (use " +
                    empty_export_slot + " for an empty slot)");
  }
  std::vector<const Symbol*> found;
  std::vector<const Symbol*> global;
  for (const Symbol& s : symbols) {
    if (s.name != name || !s.defined() || s.type == elf::stt_section || s.type == elf::stt_file) {
      continue;
    }
    found.push_back(&s);
    if (s.binding != elf::stb_local) global.push_back(&s);
  }
  if (found.empty()) {
    throw ToolError(label +
                    ": no such symbol is defined in the ELF file (a C++ name needs "
                    "extern \"C\")");
  }
  const Symbol* symbol = nullptr;
  if (global.size() == 1) {
    symbol = global.front();
  } else if (global.empty() && found.size() == 1) {
    symbol = found.front();
  } else {
    throw ToolError(label + ": " + std::to_string(found.size()) + " symbols have that name");
  }
  if (symbol->section >= elf::shn_loreserve) {
    throw ToolError(label + ": the symbol is not a place in the image (section index " +
                    hex32(symbol->section) + ")");
  }
  if (!file.section(symbol->section).allocated() ||
      !unchained::export_in_bounds(symbol->value, static_cast<uint32_t>(image_size))) {
    throw ToolError(label + ": the symbol lies outside the image");
  }
  return symbol->value;
}

// An empty slot holds offset 0, the image's first byte: only a slot the
// player never touches may be left so.
void check_empty_slot(const unchained::ModuleInterface* interface, size_t slot) {
  std::string label = "export slot " + std::to_string(slot);
  if (interface == nullptr) {
    throw ToolError(label + " is " + empty_export_slot +
                    ", but without --interface the linker cannot tell whether the player uses it");
  }
  const unchained::Slot& s = interface->slots[slot];
  if (unchained::slot_used(s)) {
    throw ToolError(label + " is " + empty_export_slot + ", but the player " +
                    (s.kind == unchained::SlotKind::routine ? "calls" : "writes") + " the " +
                    interface->name + " module's slot " + std::to_string(slot) + " (" + s.name +
                    ")" +
                    (s.kind == unchained::SlotKind::routine
                         ? ": export a routine there (one that only returns will do)"
                         : ": export a 32-bit variable there"));
  }
}

std::vector<uint32_t> resolve_exports(const elf::File& file, const LinkOptions& options,
                                      size_t image_size) {
  std::vector<Symbol> symbols;
  for (const Section& s : file.sections()) {
    if (s.type != elf::sht_symtab) continue;
    std::vector<Symbol> more = file.symbols(s);
    symbols.insert(symbols.end(), more.begin(), more.end());
  }
  std::vector<uint32_t> offsets;
  for (size_t slot = 0; slot < options.exports.size(); ++slot) {
    const std::string& name = options.exports[slot];
    if (name == empty_export_slot) {
      check_empty_slot(options.interface, slot);
      offsets.push_back(0);
    } else {
      offsets.push_back(export_offset(file, symbols, name, slot, image_size));
    }
  }
  return offsets;
}

}  // namespace

ModuleRecord link_module(const elf::File& file, const LinkOptions& options) {
  if (options.interface != nullptr &&
      !unchained::export_count_fits(static_cast<uint32_t>(std::min<size_t>(
                                        options.exports.size(), UINT32_MAX)),
                                    *options.interface)) {
    throw ToolError(std::to_string(options.exports.size()) + " exports, but the player's table for the " +
                    options.interface->name + " module has " +
                    std::to_string(options.interface->slot_count) + " slots");
  }
  check_file_kind(file);
  ModuleRecord record;
  record.image = lay_out_image(file);
  record.relocations = collect_relocations(file, options);
  record.exports = resolve_exports(file, options, record.image.size());
  return record;
}

std::vector<uint8_t> module_image(const elf::File& file) {
  check_file_kind(file);
  return lay_out_image(file);
}

std::string symbol_at(const elf::File& file, uint32_t offset) {
  std::vector<Symbol> symbols;
  for (const Section& table : file.sections()) {
    if (table.type != elf::sht_symtab) continue;
    for (Symbol& s : file.symbols(table)) {
      if (s.defined() && !s.name.empty() && s.section < elf::shn_loreserve &&
          s.type != elf::stt_section && s.type != elf::stt_file &&
          file.section(s.section).allocated()) {
        symbols.push_back(std::move(s));
      }
    }
  }
  const Symbol* exact = nullptr;
  const Symbol* around = nullptr;
  for (const Symbol& s : symbols) {
    if (s.value == offset) {
      // A global name before a local one.
      if (exact == nullptr || (exact->binding == elf::stb_local && s.binding != elf::stb_local)) {
        exact = &s;
      }
    } else if (s.value < offset && offset - s.value < s.size) {
      around = &s;
    }
  }
  if (exact != nullptr) return exact->name;
  if (around == nullptr) return {};
  char text[16];
  std::snprintf(text, sizeof text, "+0x%x", offset - around->value);
  return around->name + text;
}

const unchained::ModuleInterface& interface_named(const std::string& name) {
  for (const unchained::ModuleInterface* interface :
       {&unchained::music_interface, &unchained::render_interface}) {
    if (name == interface->name) return *interface;
  }
  throw ToolError("no module interface '" + name + "': use music or render");
}

}  // namespace tools
