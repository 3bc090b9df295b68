#include "modules/loader.h"

#include <array>

#include "host/host.h"
#include "host/host_data.h"
#include "sdk/module_interface.h"

namespace host {

uint32_t ModuleLoader::read_word() {
  // The word goes through the stream into a scratch block of the host's data,
  // as every stream read lands in memory of the machine.
  uint32_t scratch = host_.platform.host_data() + host_data::read_scratch;
  host_.stream.stream_read(scratch, 4);
  return host_.platform.read32(scratch);
}

ModuleImage ModuleLoader::load_module(std::span<uint32_t> table) {
  // Format notes: image size S, S bytes of image linked at 0, relocation
  // count R, R offsets of 32-bit words holding image-relative addresses,
  // export count E, E offsets of exported routines and variables; all words
  // 32-bit little-endian.
  uint32_t size = read_word();
  uint32_t base = host_.memory.alloc_any(size);
  host_.stream.stream_read(base, size);

  uint32_t relocations = read_word();
  for (uint32_t i = 0; i < relocations; ++i) {
    uint32_t offset = read_word();
    // A word that does not lie wholly inside the image would be written
    // outside it: such a module is broken.
    if (!unchained::relocation_in_bounds(offset, size)) host_.error_exit(std::string(data_stream_error));
    host_.platform.write32(base + offset, host_.platform.read32(base + offset) + base);
  }

  uint32_t exports = read_word();
  for (uint32_t i = 0; i < exports; ++i) {
    uint32_t offset = read_word();
    if (i >= table.size() || !unchained::export_in_bounds(offset, size)) {
      host_.error_exit(std::string(data_stream_error));
    }
    table[i] = base + offset;
  }
  return {base, size};
}

uint32_t ModuleLoader::read_data_block() {
  uint32_t size = read_word();
  uint32_t block = host_.memory.alloc_any(size);
  host_.stream.stream_read(block, size);
  return block;
}

}  // namespace host
