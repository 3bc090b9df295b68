// libFuzzer target for the module loader: the input is the inflated demo
// stream (the music module record, the 3D module record, the song block),
// carried in a gzip member made from it.
//
// Checks, beyond the sanitizers: every export lands inside its image; a
// record the loader refuses ends the run with exit code 1 and one of the
// stream's or the allocator's messages, after the report.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "machine/board/machine.h"

namespace {

constexpr size_t max_input = 1 << 16;
constexpr const char* target = "fuzz_loader";

bool exports_inside(std::span<const uint32_t> table, const host::ModuleImage& image) {
  for (uint32_t address : table) {
    if (address != 0 && (address < image.base || address - image.base > image.size)) return false;
  }
  return true;
}

bool ends_with_known_message(const std::string& console) {
  for (const char* message : {"Error in data stream", "Input past end", "ERROR: Not enough memory"}) {
    if (console.find(std::string("\r\n\r\n") + message + "\r\n\r\nAverage") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > max_input) return 0;
  machine::BufferConsole console;
  machine::MachineConfig config;
  config.arguments = {fuzz_support::write_demo(data, size)};
  config.extended_memory_kb = 1024;
  machine::Machine pc(config, console);
  host::Host h(pc);
  host::ModuleImage music_image;
  host::ModuleImage render_image;
  bool loaded = false;
  int code = pc.run([&] {
    h.demo_file.open_demo_file();
    music_image = h.loader.load_module(h.music.music_exports);
    render_image = h.loader.load_module(h.render.render_exports);
    h.song_block = h.loader.read_data_block();
    loaded = true;
    pc.exit_to_dos(-1);
  });
  if (loaded) {
    fuzz_support::check(code == -1, target, "the loaded demo ended the run");
    fuzz_support::check(exports_inside(h.music.music_exports, music_image), target,
                        "a music export outside its image");
    fuzz_support::check(exports_inside(h.render.render_exports, render_image), target,
                        "a 3D export outside its image");
  } else {
    fuzz_support::check(code == 1, target, "a refused demo ended with exit code 0");
    fuzz_support::check(ends_with_known_message(console.output()), target,
                        "a refused demo without the stream's or the allocator's message");
  }
  return 0;
}
