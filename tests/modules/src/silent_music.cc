// silent_music: a silent music module that counts its calls and does what the
// MusicScript at the start of its song block asks (tests/modules/test_modules.h).
#include "sdk/unchained_module.h"
#include "tests/modules/src/faults.h"
#include "tests/modules/test_modules.h"

using test_modules::MusicRoutine;

extern "C" {

uint32_t song_pointer = 0;
test_modules::MusicCounters music_counters;
uint32_t device_type = 0;
uint32_t port = 0;
uint32_t dma1 = 0;
uint32_t dma2 = 0;
uint32_t irq1 = 0;
uint32_t irq2 = 0;

}  // extern "C"

namespace {

const test_modules::MusicScript& script() {
  static const test_modules::MusicScript nothing_to_do;
  if (song_pointer == 0) return nothing_to_do;
  return *reinterpret_cast<const test_modules::MusicScript*>(song_pointer);
}

// Faults when the script says this routine, on this call, should.
void maybe_fault(MusicRoutine routine, uint32_t call) {
  const test_modules::MusicScript& s = script();
  if (s.fault_routine == routine && s.fault_at_call == call) {
    test_modules::commit_fault(s.fault_kind);
  }
}

}  // namespace

extern "C" {

uint32_t music_init_impl() {
  test_modules::MusicCounters& c = music_counters;
  ++c.init_calls;
  c.song_pointer_at_init = song_pointer;
  c.device_type_at_init = device_type;
  c.port_at_init = port;
  c.dma1_at_init = dma1;
  c.dma2_at_init = dma2;
  c.irq1_at_init = irq1;
  c.irq2_at_init = irq2;
  maybe_fault(MusicRoutine::init, c.init_calls);
  return script().init_result;
}

uint32_t music_load_song_impl(const void* song) {
  ++music_counters.load_song_calls;
  music_counters.song_at_load = reinterpret_cast<uint32_t>(song);
  maybe_fault(MusicRoutine::load_song, music_counters.load_song_calls);
  return script().load_result;
}

void music_start_impl() {
  ++music_counters.start_calls;
  maybe_fault(MusicRoutine::start, music_counters.start_calls);
}

void music_stop_impl() {
  ++music_counters.stop_calls;
  maybe_fault(MusicRoutine::stop, music_counters.stop_calls);
}

void music_tick_impl() {
  ++music_counters.tick_calls;
  maybe_fault(MusicRoutine::tick, music_counters.tick_calls);
}

}  // extern "C"

UNCHAINED_MUSIC_ROUTINE(music_init, music_init_impl);
UNCHAINED_MUSIC_LOAD_SONG(music_load_song, music_load_song_impl);
UNCHAINED_MUSIC_ROUTINE(music_start, music_start_impl);
UNCHAINED_MUSIC_ROUTINE(music_stop, music_stop_impl);
UNCHAINED_MUSIC_TICK(music_tick, music_tick_impl);
