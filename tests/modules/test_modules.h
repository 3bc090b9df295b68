// The test modules: what they do and the layout of the data that steers
// them. Shared by the modules themselves (freestanding i386 code, see
// tests/modules/src/) and the host's tests, which find the packed test
// demos through "tests/modules/test_demos.h" (made by the build).
//
// silent_music: a silent music module. Export slots: 0 song pointer, 1 its
// MusicCounters, 2 empty (offset 0, the image's first byte), 3 device type,
// 4 to 8 port, DMA 1, DMA 2, IRQ 1, IRQ 2, 9 start, 10 stop, 11 tick,
// 12 initialise, 13 load song. Its song block begins with a MusicScript.
//
// probe_render: a 3D module steered by its data. Export slots: 0 its
// ProbeState, 1 to 3 gamma, contrast, intensity (linked as probe_gamma,
// probe_contrast, probe_intensity), 4 initialise, 5 render. Its data begins
// with a ProbeConfig.
//
// card_music: a music module that drives the sound card through its ports
// as a driver would, at initialise: the reset read-back, DRAM sizing, the
// Interwave detection (and its enhanced mode on device 2), a square wave
// uploaded through the DRAM data port, optionally a DMA upload, then voice
// 0 playing the wave in a loop. Slots as silent_music's, slot 1 its
// CardReport. Its song block begins with a CardScript.
//
// reloc_render: a 3D module that checks at init that it was relocated:
// code addresses in code, pointers in data to code, to data and to read-only
// data, a pointer to itself, calls through a table of function pointers.
// Export slots: 0 reloc_magic, 1 to 3 gamma, contrast, intensity (linked as
// reloc_gamma...), 4 initialise, 5 render. Any failed check ends the run
// through error_exit with a message naming it; otherwise it calls
// debug_trap(relocation_checks_passed) and shows a plain frame until tick
// reloc_end_tick.
#pragma once

#include <stdint.h>

namespace test_modules {

// A flat address that no memory answers at: the faults read it or jump to it.
constexpr uint32_t unmapped_address = 0xE0000000;

enum class FaultKind : uint32_t {
  none = 0,
  read_unmapped = 1,   // a 32-bit read at unmapped_address
  invalid_opcode = 2,  // UD2 (0F 0B)
  jump_unmapped = 3,   // a jump to unmapped_address
  write_host_data = 4,  // a 32-bit write at host_data_address
  write_trap_page = 5,  // a 32-bit write at trap_page_address
  stack_overflow = 6,   // calls itself with a 4 KB frame until the stack runs out
  endless_loop = 7,     // never returns
  write_far_away = 8,   // a 32-bit write far_away bytes past the given address (the frame)
};

// Flat addresses that module code may not write: the host's static data and
// the page of the host's service entries.
constexpr uint32_t host_data_address = 0x1000;
constexpr uint32_t trap_page_address = 0xFFFFF000;
constexpr uint32_t far_away = 0x40000000;

// ---- silent_music --------------------------------------------------------

enum class MusicRoutine : uint32_t {
  none = 0,
  init = 1,
  load_song = 2,
  start = 3,
  stop = 4,
  tick = 5
};

// The first words of silent_music's song block. All zero: every routine
// succeeds and nothing faults. Initialise reads it through the song pointer
// variable, which the player fills before calling it.
struct MusicScript {
  uint32_t init_result = 0;  // what initialise returns in EAX
  uint32_t load_result = 0;  // what load song returns in EAX
  MusicRoutine fault_routine = MusicRoutine::none;
  FaultKind fault_kind = FaultKind::none;
  uint32_t fault_at_call = 1;  // the fault_routine faults on this call (1: the first)
};

// What silent_music saw, at export slot 1. Calls are counted on entry.
struct MusicCounters {
  uint32_t init_calls = 0;
  uint32_t load_song_calls = 0;
  uint32_t start_calls = 0;
  uint32_t stop_calls = 0;
  uint32_t tick_calls = 0;
  uint32_t song_at_load = 0;          // EAX given to load song
  uint32_t song_pointer_at_init = 0;  // the song pointer variable when initialise ran
  uint32_t device_type_at_init = 0;   // the variables of slots 3 to 8 when initialise ran
  uint32_t port_at_init = 0;
  uint32_t dma1_at_init = 0;
  uint32_t dma2_at_init = 0;
  uint32_t irq1_at_init = 0;
  uint32_t irq2_at_init = 0;
};

// ---- card_music ----------------------------------------------------------

struct CardScript {
  uint32_t program_base = 0;  // linear address of flat 0, for the DMA upload; 0: no DMA
  uint32_t period = 64;       // samples in one cycle of the square wave (2 to 256)
  uint32_t fc = 1024;         // the voice's frequency control
  uint32_t pan = 0;
  uint32_t voices = 14;       // active voices
};

constexpr uint32_t card_wave_address = 0x100;    // DRAM address of the square wave
constexpr uint32_t card_dma_address = 0x4000;    // DRAM address of the DMA upload
constexpr uint32_t card_dma_bytes = 256;         // bytes 0, 1, ... 255, top bit inverted on the way

struct CardReport {
  uint32_t init_calls = 0;
  uint32_t reset_readback = 0;  // register 4Ch after reset, run, and DAC and IRQs on
  uint32_t dram_kb = 0;         // by the poke-and-peek probe of each 256 KB bank
  uint32_t interwave = 0;       // 1: register 5Bh answered as an Interwave's
  uint32_t enhanced = 0;        // 1: enhanced mode on (device 2 on an Interwave)
  uint32_t dma_polls = 0;       // reads of 41h until terminal count (0: no DMA)
  uint32_t dma_matches = 0;     // uploaded bytes that read back as expected
  uint32_t tick_calls = 0;
};

// ---- probe_render ------------------------------------------------------

// Linked values of the three picture settings (slots 1 to 3).
constexpr int32_t probe_gamma_linked = 111;
constexpr int32_t probe_contrast_linked = 222;
constexpr int32_t probe_intensity_linked = 333;

enum ProbeFlags : uint32_t {
  read_past_end = 1u << 0,      // after the stream has ended, ask for one more byte
  trap_each_render = 1u << 1,   // debug_trap(tick) in every render
  exit_at_init = 1u << 2,       // error_exit(probe_exit_message) at the end of init
  leave_rest_unread = 1u << 3,  // read the config only
  render_at_once = 1u << 4,     // render only counts the call: it returns at once, drawing nothing
  loop_at_init = 1u << 5,       // init never returns: an endless loop after the reads
};

// The first words of probe_render's data, read in one stream_read.
struct ProbeConfig {
  uint32_t end_tick = 0;
  uint32_t width = 320;
  uint32_t height = 240;
  uint32_t alloc_size = 0;                   // alloc_any(alloc_size) at init when not 0
  uint32_t flags = 0;                        // ProbeFlags
  FaultKind init_fault = FaultKind::none;    // at the end of init, after the reads
  FaultKind render_fault = FaultKind::none;  // in the first render at a tick >= render_fault_tick
  uint32_t render_fault_tick = 0;
};

// After the config, init reads the rest of the stream in pieces of these
// sizes, over and over, until a read delivers less than it asked for.
constexpr uint32_t probe_piece_sizes[] = {1, 2, 3, 4, 7, 16, 255, 1000, 4096};

// Init's debug traps, in order: the number of bytes read after the config,
// then their CRC-32 (the one of zlib and gzip).
// Then, with trap_each_render, one debug trap per render with the tick.

// Every call of a service is checked against its contract (registers kept,
// and for debug_trap the flags too); a breach ends the run with the message
// "TEST: <service> changed <register>", e.g. "TEST: debug_trap changed EFLAGS".
constexpr const char probe_exit_message[] = "TEST: probe module stopped at init.";

// What probe_render saw, at export slot 0.
struct ProbeState {
  uint32_t init_calls = 0;
  uint32_t render_calls = 0;
  int32_t gamma_at_init = 0;
  int32_t contrast_at_init = 0;
  int32_t intensity_at_init = 0;
  uint32_t bytes_read = 0;  // after the config
  uint32_t checksum = 0;    // CRC-32 of those bytes
  uint32_t reads = 0;       // stream_read calls, the config's included
  uint32_t allocated = 0;   // the address alloc_any returned
  uint32_t last_tick = 0;   // of the last render
  uint32_t last_frame = 0;  // frame buffer of the last render
};

// The test pattern: colour bars scrolling left one pixel per tick in rows 0
// to 159, a grey ramp moving with the tick below. As a 32-bit word: blue in
// bits 0 to 7, green 8 to 15, red 16 to 23; bits 24 to 31 hold the row's low
// byte, which no converter may show.
constexpr uint32_t pattern_bar_colours[8] = {
    0xffffff,  // white
    0xffff00,  // yellow
    0x00ffff,  // cyan
    0x00ff00,  // green
    0xff00ff,  // magenta
    0xff0000,  // red
    0x0000ff,  // blue
    0x000000,  // black
};
constexpr uint32_t pattern_bar_rows = 160;
constexpr uint32_t pattern_bar_width = 40;

constexpr uint32_t pattern_pixel(uint32_t x, uint32_t y, uint32_t tick) {
  uint32_t row_mark = (y & 0xff) << 24;
  if (y < pattern_bar_rows) {
    return row_mark | pattern_bar_colours[((x + tick) / pattern_bar_width) % 8];
  }
  uint32_t level = (x * 4 / 5 + tick) & 0xff;
  return row_mark | level * 0x010101;
}

// ---- reloc_render ------------------------------------------------------

constexpr uint32_t reloc_magic_value = 0x52454c4f;  // "OLER" in memory, 'RELO' as a word
constexpr int32_t reloc_gamma_linked = 7;
constexpr int32_t reloc_contrast_linked = 8;
constexpr int32_t reloc_intensity_linked = 9;
constexpr uint32_t relocation_checks_passed = 0x0000600d;
constexpr uint32_t reloc_end_tick = 2;
constexpr uint32_t reloc_frame_colour = 0x00336699;  // every pixel of its frames

}  // namespace test_modules
