// libFuzzer target for a whole demo on the deterministic machine, as the
// recorder runs it: loading, the prompts, both modules' code, the host's
// services, the sound card and the VGA, for a short stretch of virtual time.
//
// Input: byte 0 picks the answers (bits 0-1 the music device, 3 being a bad
// answer; bits 2-3 the video device), byte 1 an ESC at that many
// milliseconds of virtual time (0: none), then the inflated demo stream,
// carried in a gzip member made from it.
//
// Checks, beyond the sanitizers: a run that ends (before the time limit)
// prints the report and exits with 0 or 1; module code, however wild, never
// takes the host down.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "machine/board/machine.h"
#include "machine/board/sound_settings.h"

namespace {

constexpr size_t max_input = 1 << 18;
constexpr uint64_t time_limit_ns = 250'000'000;  // a quarter of a second of the show's machine
constexpr uint64_t one_ms = 1'000'000;
constexpr const char* target = "fuzz_demo";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > max_input) return 0;
  std::string answers = {static_cast<char>('0' + (data[0] & 3)),
                         static_cast<char>('0' + (data[0] >> 2 & 3))};
  machine::BufferConsole console(answers);
  machine::MachineConfig config;
  config.arguments = {fuzz_support::write_demo(data + 2, size - 2)};
  config.extended_memory_kb = 4096;
  config.time_source = machine::TimeSource::virtual_time;
  config.sound_card = machine::place_sound_card({}, config.environment).config;
  machine::Machine pc(config, console);
  if (data[1] != 0) {
    pc.keyboard().queue_byte(data[1] * one_ms, 0x01);
    pc.keyboard().queue_byte(data[1] * one_ms + 50 * one_ms, 0x81);
  }
  pc.set_time_limit(time_limit_ns);
  try {
    int code = pc.run([&pc] {
      host::Host host(pc);
      host.host_main();
    });
    fuzz_support::check(code == 0 || code == 1, target, "an exit code other than 0 or 1");
    fuzz_support::check(fuzz_support::has_report(console.output()), target,
                        "a run ended without its report");
  } catch (const machine::TimeLimitReached&) {
  }
  return 0;
}
