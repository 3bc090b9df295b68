// Helpers for the tools' tests: a builder of small i386 ELF executables,
// and a runner for the built tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools_test {

// A small ELF32 i386 file: .text at address 0, .data after it, .bss after
// that, with a symbol table and REL sections for .text and .data.
struct ElfLayout {
  struct Symbol {
    std::string name;
    uint32_t value = 0;    // an address
    uint16_t section = 0;  // 1 .text, 2 .data, 3 .bss, or a special index
    uint8_t binding = 1;   // STB_GLOBAL
    uint8_t type = 0;      // STT_NOTYPE
  };
  struct Relocation {
    uint32_t offset = 0;  // an address
    uint32_t symbol = 0;  // 1 for symbols[0], ...
    uint8_t type = 1;     // R_386_32
  };

  uint16_t file_type = 2;  // ET_EXEC
  uint16_t machine = 3;    // EM_386
  std::vector<uint8_t> text;
  std::vector<uint8_t> data;
  uint32_t bss_size = 0;
  std::vector<Symbol> symbols;
  std::vector<Relocation> text_relocations;
  std::vector<Relocation> data_relocations;

  uint32_t data_address() const { return static_cast<uint32_t>(text.size()); }
  uint32_t bss_address() const { return static_cast<uint32_t>(text.size() + data.size()); }
};

// Section indexes in the built file.
constexpr uint16_t text_section = 1;
constexpr uint16_t data_section = 2;
constexpr uint16_t bss_section = 3;

// text and data must be multiples of 4 bytes long.
std::vector<uint8_t> build_elf(const ElfLayout& layout);

// The fixture most tests start from:
//   .text (16 bytes): at 1 the address of `counter` (R_386_32), at 6 a call
//     of `helper` (R_386_PC32), at 11 the absolute `fixed` (R_386_32);
//   .data (12 bytes, at 16): a pointer to `helper` (R_386_32), a pointer to
//     the missing weak `maybe` (R_386_32), `counter`;
//   .bss: 32 bytes at 28.
// Symbols: 1 hidden (local, text 12), 2 entry (text 0), 3 helper (text 8),
// 4 counter (data 24), 5 fixed (absolute 1234h), 6 maybe (weak, undefined),
// 7 buffer (bss 28).
// Linked, its relocation offsets are 1 and 16 and its image 60 bytes.
ElfLayout sample_elf();

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Runs `program` with `args`.
RunResult run(const std::string& program, const std::vector<std::string>& args);

std::vector<uint8_t> read_bytes(const std::string& path);

}  // namespace tools_test
