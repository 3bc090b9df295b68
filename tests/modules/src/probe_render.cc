// probe_render: a 3D module steered by the ProbeConfig at the start of its
// data (tests/modules/test_modules.h). It reads the rest of the stream in
// pieces of many sizes, reports their count and CRC-32 through debug_trap,
// allocates, and renders the test pattern; on request it reads past the
// end, stops through error_exit or faults.
#include "sdk/unchained_module.h"
#include "tests/modules/src/faults.h"
#include "tests/modules/src/service_check.h"
#include "tests/modules/test_modules.h"

using test_modules::ProbeConfig;

extern "C" {

test_modules::ProbeState probe_state;
int32_t probe_gamma = test_modules::probe_gamma_linked;
int32_t probe_contrast = test_modules::probe_contrast_linked;
int32_t probe_intensity = test_modules::probe_intensity_linked;

}  // extern "C"

namespace {

ProbeConfig config;
uint8_t piece[4096];  // the largest of probe_piece_sizes

// CRC-32 (reflected, polynomial EDB88320h), one bit at a time.
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  crc = ~crc;
  for (uint32_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void read_rest() {
  test_modules::ProbeState& s = probe_state;
  constexpr uint32_t size_count = sizeof(test_modules::probe_piece_sizes) / sizeof(uint32_t);
  for (uint32_t k = 0;; ++k) {
    uint32_t want = test_modules::probe_piece_sizes[k % size_count];
    uint32_t got = test_modules::checked_stream_read(piece, want);
    ++s.reads;
    if (got > want) unchained::error_exit("TEST: stream_read delivered more than asked for.");
    s.checksum = crc32_update(s.checksum, piece, got);
    s.bytes_read += got;
    if (got < want) break;
  }
  test_modules::checked_debug_trap(s.bytes_read);
  test_modules::checked_debug_trap(s.checksum);
}

}  // namespace

extern "C" {

void probe_init_impl(unchained::RenderInit* result) {
  test_modules::ProbeState& s = probe_state;
  ++s.init_calls;
  s.gamma_at_init = probe_gamma;
  s.contrast_at_init = probe_contrast;
  s.intensity_at_init = probe_intensity;

  ++s.reads;
  if (test_modules::checked_stream_read(&config, sizeof config) != sizeof config) {
    unchained::error_exit("TEST: probe module found no config in its data.");
  }
  if ((config.flags & test_modules::leave_rest_unread) == 0) {
    read_rest();
    if (config.flags & test_modules::read_past_end) test_modules::checked_stream_read(piece, 1);
  }
  if (config.alloc_size != 0) {
    auto* block =
        static_cast<volatile uint8_t*>(test_modules::checked_alloc_any(config.alloc_size));
    s.allocated = reinterpret_cast<uint32_t>(block);
    block[0] = 0xa5;
    block[config.alloc_size - 1] = 0x5a;
  }
  if (config.flags & test_modules::exit_at_init) {
    unchained::error_exit(test_modules::probe_exit_message);
  }
  if (config.flags & test_modules::loop_at_init) {
    volatile uint32_t spins = 0;
    for (;;) spins = spins + 1;
  }
  test_modules::commit_fault(config.init_fault);
  result->end_tick = config.end_tick;
  result->width = config.width;
  result->height = config.height;
}

void probe_render_impl(uint32_t tick, uint32_t* frame) {
  test_modules::ProbeState& s = probe_state;
  ++s.render_calls;
  s.last_tick = tick;
  s.last_frame = reinterpret_cast<uint32_t>(frame);
  if (config.flags & test_modules::render_at_once) return;
  if (config.flags & test_modules::trap_each_render) test_modules::checked_debug_trap(tick);
  if (tick >= config.render_fault_tick) {
    test_modules::commit_fault(config.render_fault, reinterpret_cast<uint32_t>(frame));
  }
  for (uint32_t y = 0; y < config.height; ++y) {
    for (uint32_t x = 0; x < config.width; ++x) {
      *frame++ = test_modules::pattern_pixel(x, y, tick);
    }
  }
}

}  // extern "C"

UNCHAINED_RENDER_INIT(probe_init, probe_init_impl);
UNCHAINED_RENDER_FRAME(probe_render, probe_render_impl);
