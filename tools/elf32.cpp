#include "tools/elf32.h"

#include <array>
#include <string_view>

namespace tools::elf {

namespace {

// Fields of the identification (e_ident) and sizes of ELF32 structures.
constexpr uint8_t elf_class_32 = 1;   // EI_CLASS
constexpr uint8_t elf_data_lsb = 1;   // EI_DATA: little-endian
constexpr uint8_t elf_version_1 = 1;  // EI_VERSION, e_version
constexpr uint32_t header_size = 52;  // the ELF32 header
constexpr uint32_t section_header_size = 40;
constexpr uint32_t symbol_size = 16;
constexpr uint32_t rel_size = 8;

constexpr std::array<std::string_view, 44> relocation_names = {
    "R_386_NONE",
    "R_386_32",
    "R_386_PC32",
    "R_386_GOT32",
    "R_386_PLT32",
    "R_386_COPY",
    "R_386_GLOB_DAT",
    "R_386_JMP_SLOT",
    "R_386_RELATIVE",
    "R_386_GOTOFF",
    "R_386_GOTPC",
    "R_386_32PLT",
    "",
    "",
    "R_386_TLS_TPOFF",
    "R_386_TLS_IE",
    "R_386_TLS_GOTIE",
    "R_386_TLS_LE",
    "R_386_TLS_GD",
    "R_386_TLS_LDM",
    "R_386_16",
    "R_386_PC16",
    "R_386_8",
    "R_386_PC8",
    "R_386_TLS_GD_32",
    "R_386_TLS_GD_PUSH",
    "R_386_TLS_GD_CALL",
    "R_386_TLS_GD_POP",
    "R_386_TLS_LDM_32",
    "R_386_TLS_LDM_PUSH",
    "R_386_TLS_LDM_CALL",
    "R_386_TLS_LDM_POP",
    "R_386_TLS_LDO_32",
    "R_386_TLS_IE_32",
    "R_386_TLS_LE_32",
    "R_386_TLS_DTPMOD32",
    "R_386_TLS_DTPOFF32",
    "R_386_TLS_TPOFF32",
    "R_386_SIZE32",
    "R_386_TLS_GOTDESC",
    "R_386_TLS_DESC_CALL",
    "R_386_TLS_DESC",
    "R_386_IRELATIVE",
    "R_386_GOT32X",
};

std::string section_label(uint32_t index) {
  return "section header " + std::to_string(index);
}

}  // namespace

std::string relocation_type_name(uint8_t type) {
  if (type < relocation_names.size() && !relocation_names[type].empty()) {
    return std::string(relocation_names[type]);
  }
  return "type " + std::to_string(type);
}

File::File(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  ByteView file = view();
  if (file.size() < 4 || file.u8(0) != 0x7f || file.u8(1) != 'E' || file.u8(2) != 'L' ||
      file.u8(3) != 'F') {
    throw ToolError("not an ELF file (no 7f 'E' 'L' 'F' at its start)");
  }
  ByteView header = file.sub(0, header_size, "the ELF header");
  if (header.u8(4) != elf_class_32) throw ToolError("not a 32-bit ELF file (EI_CLASS is not 1)");
  if (header.u8(5) != elf_data_lsb)
    throw ToolError("not a little-endian ELF file (EI_DATA is not 1)");
  if (header.u8(6) != elf_version_1 || header.u32(20) != elf_version_1) {
    throw ToolError("unknown ELF version");
  }
  type_ = header.u16(16);
  machine_ = header.u16(18);
  uint32_t section_table = header.u32(32);  // e_shoff
  uint16_t entry_size = header.u16(46);     // e_shentsize
  uint32_t section_count = header.u16(48);  // e_shnum
  uint32_t names_index = header.u16(50);    // e_shstrndx
  if (section_table == 0 || section_count == 0) {
    if (section_table != 0) {
      throw ToolError("the ELF file uses extended section numbering, which is not supported");
    }
    throw ToolError("the ELF file has no section table");
  }
  if (entry_size != section_header_size) {
    throw ToolError("section headers of " + std::to_string(entry_size) + " bytes (ELF32 has " +
                    std::to_string(section_header_size) + ")");
  }
  ByteView table = file.sub(section_table, uint64_t{section_count} * section_header_size,
                            "the section header table");

  for (uint32_t i = 0; i < section_count; ++i) {
    ByteView entry =
        table.sub(uint64_t{i} * section_header_size, section_header_size, section_label(i));
    Section s;
    s.index = i;
    s.type = entry.u32(4);
    s.flags = entry.u32(8);
    s.address = entry.u32(12);
    s.offset = entry.u32(16);
    s.size = entry.u32(20);
    s.link = entry.u32(24);
    s.info = entry.u32(28);
    s.alignment = entry.u32(32);
    s.entry_size = entry.u32(36);
    if (s.has_contents()) {
      file.sub(s.offset, s.size, "the contents of " + section_label(i));
    }
    sections_.push_back(s);
  }

  if (names_index == shn_undef || names_index >= section_count) {
    throw ToolError("the ELF header names no valid section name table (e_shstrndx " +
                    std::to_string(names_index) + ")");
  }
  const Section& names_section = sections_[names_index];
  if (names_section.type != sht_strtab) {
    throw ToolError("the section name table (section " + std::to_string(names_index) +
                    ") is not a string table");
  }
  ByteView names(contents(names_section), "the section name table");
  for (uint32_t i = 0; i < section_count; ++i) {
    ByteView entry =
        table.sub(uint64_t{i} * section_header_size, section_header_size, section_label(i));
    sections_[i].name = names.c_string(entry.u32(0));
  }
}

const Section& File::section(uint32_t index) const {
  if (index >= sections_.size()) {
    throw ToolError("section index " + std::to_string(index) + " is beyond the " +
                    std::to_string(sections_.size()) + " sections of the file");
  }
  return sections_[index];
}

std::span<const uint8_t> File::contents(const Section& s) const {
  if (!s.has_contents()) return {};
  return view().sub(s.offset, s.size, "the contents of section " + s.name).bytes();
}

std::vector<Symbol> File::symbols(const Section& table) const {
  if (table.type != sht_symtab) throw ToolError("section " + table.name + " is not a symbol table");
  if (table.entry_size != symbol_size) {
    throw ToolError("symbol table " + table.name + " has entries of " +
                    std::to_string(table.entry_size) + " bytes (ELF32 has 16)");
  }
  const Section& strings = section(table.link);
  if (strings.type != sht_strtab) {
    throw ToolError("symbol table " + table.name + " links to " + strings.name +
                    ", which is not a string table");
  }
  ByteView entries(contents(table), "symbol table " + table.name);
  ByteView names(contents(strings), "string table " + strings.name);
  std::vector<Symbol> result;
  for (uint64_t at = 0; at + symbol_size <= entries.size(); at += symbol_size) {
    Symbol symbol;
    symbol.name = names.c_string(entries.u32(at));
    symbol.value = entries.u32(at + 4);
    symbol.size = entries.u32(at + 8);
    uint8_t info = entries.u8(at + 12);
    symbol.binding = static_cast<uint8_t>(info >> 4);
    symbol.type = static_cast<uint8_t>(info & 0xf);
    symbol.section = entries.u16(at + 14);
    result.push_back(symbol);
  }
  return result;
}

std::vector<Relocation> File::relocations(const Section& rel) const {
  if (rel.type != sht_rel) throw ToolError("section " + rel.name + " is not a REL section");
  if (rel.entry_size != rel_size) {
    throw ToolError("relocation section " + rel.name + " has entries of " +
                    std::to_string(rel.entry_size) + " bytes (ELF32 REL has 8)");
  }
  ByteView entries(contents(rel), "relocation section " + rel.name);
  std::vector<Relocation> result;
  for (uint64_t at = 0; at + rel_size <= entries.size(); at += rel_size) {
    uint32_t info = entries.u32(at + 4);
    result.push_back({.offset = entries.u32(at),
                      .symbol = info >> 8,
                      .type = static_cast<uint8_t>(info & 0xff)});
  }
  return result;
}

}  // namespace tools::elf
