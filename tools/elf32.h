// A reader for 32-bit little-endian ELF files: the header, the section
// table with its names, symbol tables and REL relocation sections. Every
// field is checked against the file before it is used: a malformed file gives
// a ToolError, never a read outside the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/tool_support.h"

namespace tools::elf {

// e_type
constexpr uint16_t et_rel = 1;
constexpr uint16_t et_exec = 2;
constexpr uint16_t et_dyn = 3;
// e_machine
constexpr uint16_t em_386 = 3;
// sh_type
constexpr uint32_t sht_null = 0;
constexpr uint32_t sht_progbits = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_strtab = 3;
constexpr uint32_t sht_rela = 4;
constexpr uint32_t sht_note = 7;
constexpr uint32_t sht_nobits = 8;
constexpr uint32_t sht_rel = 9;
constexpr uint32_t sht_init_array = 14;
constexpr uint32_t sht_fini_array = 15;
constexpr uint32_t sht_preinit_array = 16;
// sh_flags
constexpr uint32_t shf_alloc = 0x2;
constexpr uint32_t shf_tls = 0x400;
// special section indexes
constexpr uint16_t shn_undef = 0;
constexpr uint16_t shn_loreserve = 0xff00;
constexpr uint16_t shn_abs = 0xfff1;
constexpr uint16_t shn_common = 0xfff2;
constexpr uint16_t shn_xindex = 0xffff;
// symbol binding and type (st_info)
constexpr uint8_t stb_local = 0;
constexpr uint8_t stb_global = 1;
constexpr uint8_t stb_weak = 2;
constexpr uint8_t stt_section = 3;
constexpr uint8_t stt_file = 4;
// i386 relocation types the module linker treats
constexpr uint8_t r_386_none = 0;
constexpr uint8_t r_386_32 = 1;
constexpr uint8_t r_386_pc32 = 2;
constexpr uint8_t r_386_plt32 = 4;

// "R_386_GOTPC" for a known type, "type 77" otherwise.
std::string relocation_type_name(uint8_t type);

struct Section {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;        // sh_type
  uint32_t flags = 0;       // sh_flags
  uint32_t address = 0;     // sh_addr
  uint32_t offset = 0;      // sh_offset: where the contents lie in the file
  uint32_t size = 0;        // sh_size
  uint32_t link = 0;        // sh_link
  uint32_t info = 0;        // sh_info
  uint32_t alignment = 0;   // sh_addralign
  uint32_t entry_size = 0;  // sh_entsize

  bool allocated() const { return (flags & shf_alloc) != 0; }
  bool has_contents() const { return type != sht_nobits && type != sht_null; }
};

struct Symbol {
  std::string name;
  uint32_t value = 0;    // st_value: an address in an executable
  uint32_t size = 0;     // st_size
  uint8_t binding = 0;   // st_info >> 4
  uint8_t type = 0;      // st_info & 0xf
  uint16_t section = 0;  // st_shndx

  bool defined() const { return section != shn_undef; }
};

struct Relocation {
  uint32_t offset = 0;  // r_offset: an address in an executable
  uint32_t symbol = 0;  // index into the section's symbol table
  uint8_t type = 0;     // R_386_*
};

class File {
 public:
  // Checks the identification, the header and the section table, and reads
  // the section names. Keeps `bytes`.
  explicit File(std::vector<uint8_t> bytes);

  uint16_t type() const { return type_; }
  uint16_t machine() const { return machine_; }
  const std::vector<Section>& sections() const { return sections_; }
  const Section& section(uint32_t index) const;  // a ToolError for an index out of range

  // The contents of a section with contents (checked at load).
  std::span<const uint8_t> contents(const Section& section) const;
  // A SHT_SYMTAB section's symbols, names from its linked string table.
  std::vector<Symbol> symbols(const Section& symbol_table) const;
  // A SHT_REL section's entries.
  std::vector<Relocation> relocations(const Section& rel) const;

 private:
  ByteView view() const { return ByteView(bytes_, "the ELF file"); }

  std::vector<uint8_t> bytes_;
  uint16_t type_ = 0;     // e_type
  uint16_t machine_ = 0;  // e_machine
  std::vector<Section> sections_;
};

}  // namespace tools::elf
