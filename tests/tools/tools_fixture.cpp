#include "tests/tools/tools_fixture.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/test_pc.h"

namespace tools_test {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

void put32_at(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends `name` to a string table; returns its offset.
uint32_t add_string(std::vector<uint8_t>& table, const std::string& name) {
  uint32_t offset = static_cast<uint32_t>(table.size());
  table.insert(table.end(), name.begin(), name.end());
  table.push_back(0);
  return offset;
}

std::vector<uint8_t> relocation_bytes(const std::vector<ElfLayout::Relocation>& relocations) {
  std::vector<uint8_t> out;
  for (const ElfLayout::Relocation& r : relocations) {
    put32(out, r.offset);
    put32(out, r.symbol << 8 | r.type);
  }
  return out;
}

struct SectionHeader {
  std::string name;
  uint32_t type = 0, flags = 0, address = 0, size = 0, link = 0, info = 0, entry_size = 0;
  std::vector<uint8_t> contents;
};

}  // namespace

std::vector<uint8_t> build_elf(const ElfLayout& layout) {
  if (layout.text.size() % 4 != 0 || layout.data.size() % 4 != 0) {
    throw std::logic_error("build_elf: text and data must be whole words");
  }
  std::vector<uint8_t> strings(1, 0);
  std::vector<uint8_t> symbols(16, 0);  // symbol 0: none
  uint32_t first_global = 1;
  for (const ElfLayout::Symbol& s : layout.symbols) {
    put32(symbols, add_string(strings, s.name));
    put32(symbols, s.value);
    put32(symbols, 0);
    symbols.push_back(static_cast<uint8_t>(s.binding << 4 | s.type));
    symbols.push_back(0);
    put16(symbols, s.section);
    if (s.binding == 0) first_global = static_cast<uint32_t>(symbols.size() / 16);
  }

  std::vector<SectionHeader> sections(9);
  sections[1] = {".text", 1, 0x6, 0,          static_cast<uint32_t>(layout.text.size()),
                 0,       0, 0,   layout.text};
  sections[2] = {
      ".data", 1, 0x3,        layout.data_address(), static_cast<uint32_t>(layout.data.size()), 0,
      0,       0, layout.data};
  sections[3] = {".bss", 8, 0x3, layout.bss_address(), layout.bss_size, 0, 0, 0, {}};
  std::vector<uint8_t> rel_text = relocation_bytes(layout.text_relocations);
  std::vector<uint8_t> rel_data = relocation_bytes(layout.data_relocations);
  sections[4] = {".rel.text", 9, 0, 0, static_cast<uint32_t>(rel_text.size()), 6, 1, 8, rel_text};
  sections[5] = {".rel.data", 9, 0, 0, static_cast<uint32_t>(rel_data.size()), 6, 2, 8, rel_data};
  sections[6] = {".symtab",    2,  0,      0, static_cast<uint32_t>(symbols.size()), 7,
                 first_global, 16, symbols};
  sections[7] = {".strtab", 3, 0, 0, static_cast<uint32_t>(strings.size()), 0, 0, 0, strings};
  std::vector<uint8_t> names(1, 0);
  std::vector<uint32_t> name_offsets(sections.size(), 0);
  for (size_t i = 1; i < sections.size(); ++i) {
    if (i == 8) sections[i].name = ".shstrtab";
    name_offsets[i] = add_string(names, sections[i].name);
  }
  sections[8].type = 3;
  sections[8].size = static_cast<uint32_t>(names.size());
  sections[8].contents = names;

  std::vector<uint8_t> file(52, 0);
  std::vector<uint32_t> offsets(sections.size(), 0);
  for (size_t i = 1; i < sections.size(); ++i) {
    while (file.size() % 4 != 0) file.push_back(0);
    offsets[i] = static_cast<uint32_t>(file.size());
    file.insert(file.end(), sections[i].contents.begin(), sections[i].contents.end());
  }
  while (file.size() % 4 != 0) file.push_back(0);
  uint32_t table = static_cast<uint32_t>(file.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionHeader& s = sections[i];
    put32(file, name_offsets[i]);
    put32(file, s.type);
    put32(file, s.flags);
    put32(file, s.address);
    put32(file, offsets[i]);
    put32(file, s.size);
    put32(file, s.link);
    put32(file, s.info);
    put32(file, i == 0 ? 0 : 4);  // sh_addralign
    put32(file, s.entry_size);
  }

  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), file.begin());
  std::vector<uint8_t> header;
  put16(header, layout.file_type);
  put16(header, layout.machine);
  put32(header, 1);  // e_version
  put32(header, 0);  // e_entry
  put32(header, 0);  // e_phoff
  put32(header, table);
  put32(header, 0);  // e_flags
  put16(header, 52);
  put16(header, 0);  // e_phentsize
  put16(header, 0);  // e_phnum
  put16(header, 40);
  put16(header, static_cast<uint32_t>(sections.size()));
  put16(header, 8);  // e_shstrndx
  std::copy(header.begin(), header.end(), file.begin() + 16);
  return file;
}

ElfLayout sample_elf() {
  ElfLayout layout;
  layout.text = {0xb8, 0, 0, 0, 0,   // mov eax, counter
                 0xe8, 0, 0, 0, 0,   // call helper
                 0xb9, 0, 0, 0, 0,   // mov ecx, fixed
                 0xc3};              // ret
  put32_at(layout.text, 1, 24);      // counter's address
  put32_at(layout.text, 6, 8 - 10);  // helper, from the end of the call
  put32_at(layout.text, 11, 0x1234);
  layout.data = std::vector<uint8_t>(12, 0);
  put32_at(layout.data, 0, 8);   // helper's address
  put32_at(layout.data, 8, 77);  // counter's value
  layout.bss_size = 32;
  layout.symbols = {
      {.name = "hidden", .value = 12, .section = text_section, .binding = 0},
      {.name = "entry", .value = 0, .section = text_section},
      {.name = "helper", .value = 8, .section = text_section},
      {.name = "counter", .value = 24, .section = data_section},
      {.name = "fixed", .value = 0x1234, .section = 0xfff1},
      {.name = "maybe", .value = 0, .section = 0, .binding = 2},
      {.name = "buffer", .value = 28, .section = bss_section},
  };
  // Symbol numbers: 1 hidden, 2 entry, 3 helper, 4 counter, 5 fixed, 6 maybe, 7 buffer.
  layout.text_relocations = {{1, 4, 1}, {6, 3, 2}, {11, 5, 1}};
  layout.data_relocations = {{16, 3, 1}, {20, 6, 1}};
  return layout;
}

RunResult run(const std::string& program, const std::vector<std::string>& args) {
  std::string command = "'" + program + "'";
  for (const std::string& arg : args) {
    std::string quoted;
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " '" + quoted + "'";
  }
  command += " 2>&1";
  testing_support::CommandResult ran = testing_support::run_command(command);
  RunResult result;
  result.output = ran.output;
  result.exit_code = ran.exit_code;
  return result;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace tools_test
