// Turns an i386 ELF executable linked at address 0 with its relocations kept
// (ld -m elf_i386 --emit-relocs -T sdk/module.ld) into a module record.
//
// The image is every allocated section laid out from address 0, with gaps
// and zero-filled sections (.bss) as zero bytes. Each R_386_32 relocation in
// an allocated section becomes a relocation offset, since the word it
// patched holds an image-relative address; one against an absolute symbol
// does not. PC-relative references inside the image need nothing, as the
// image moves as a whole. Every other relocation type is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/module_interface.h"
#include "tools/elf32.h"
#include "tools/module_record.h"

namespace tools {

// A name for an export slot that the module leaves empty: its offset is 0.
// Only a slot the player never uses may be empty, so the interface must be
// known.
inline constexpr const char* empty_export_slot = "-";

// The largest image the linker writes: far beyond any module, small enough
// that a malformed section size cannot ask for gigabytes.
constexpr uint32_t max_image_size = 64u << 20;

struct LinkOptions {
  std::vector<std::string> exports;   // symbol names in slot order; "-" for an empty slot
  bool allow_no_relocations = false;  // accept a file without relocations
  // The module's interface, when known: its table bounds the export count
  // and tells which slots may be empty.
  const unchained::ModuleInterface* interface = nullptr;
};

// The interface named on a command line ("music" or "render").
const unchained::ModuleInterface& interface_named(const std::string& name);

ModuleRecord link_module(const elf::File& elf, const LinkOptions& options);

// The image that link_module would lay out of `elf`.
std::vector<uint8_t> module_image(const elf::File& elf);

// The symbol at an image offset: "name", or "name+0x10" inside a sized
// symbol; empty when none lies there.
std::string symbol_at(const elf::File& elf, uint32_t offset);

}  // namespace tools
