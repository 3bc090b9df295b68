// The sample demo's music module: an XM player for the Gravis UltraSound
// (device 1) and the UltraSound PnP with the Interwave chip in its
// enhanced mode (device 2); device 0 plays nothing.
//
// Export slots: 0 song_pointer, 1 music_status (MusicStatus), 2 unused,
// 3 device_type, 4 to 8 port, dma1, dma2, irq1, irq2, 9 music_start,
// 10 music_stop, 11 music_tick, 12 music_init, 13 music_load_song.
//
// The song block: the XM file's length as a 32-bit word, then the file
// (unchained-pack --song). Samples go to the card's memory through its
// DRAM data port (the module is not told where it lies in memory, so the
// card's DMA is no use); the DMA and IRQ values are not needed.
#include "demo/music/gf1.h"
#include "demo/music/xm_player.h"
#include "demo/music/xm_song.h"
#include "sdk/unchained_module.h"

namespace {

// The player's timer: 1193182 Hz / 2210, about 539.9 interrupts a second.
// The song's ticks come at BPM * 2 / 5 a second: every interrupt adds
// BPM * 2 * 2210 to an accumulator and a song tick takes 5 * 1193182 from
// it, so the song keeps exact time over any length.
constexpr uint32_t timer_divisor = 2210;
constexpr uint32_t timer_clock_hz = 1193182;
constexpr uint32_t song_tick_cost = 5 * timer_clock_hz;

xm::Song song;
xm::Player player;
gf1::Card card;
uint32_t accumulator = 0;

}  // namespace

extern "C" {

// What the module knows, at export slot 1; for tests and a debugger.
struct MusicStatus {
  uint32_t initialised;      // 1 after a good initialise
  uint32_t song_loaded;      // 1 after a good load song
  uint32_t playing;          // 1 between start and stop
  uint32_t ticks;            // music ticks while playing
  uint32_t device;           // device type seen by initialise
  uint32_t song_ticks;       // the song's own ticks played
  uint32_t load_result;      // why load song failed (xm::LoadResult)
  uint32_t memory_bytes;     // the card's DRAM
  uint32_t samples_placed;   // samples in DRAM
  uint32_t samples_skipped;  // samples that did not fit
  uint32_t voices;           // active voices
  uint32_t output_rate_hz;   // the card's output rate with them
  uint32_t order;            // where the song is
  uint32_t row;
};

uint32_t song_pointer = 0;
MusicStatus music_status = {};
uint32_t device_type = 0;
uint32_t port = 0;
uint32_t dma1 = 0;
uint32_t dma2 = 0;
uint32_t irq1 = 0;
uint32_t irq2 = 0;

uint32_t music_init_impl() {
  music_status = MusicStatus{};
  music_status.device = device_type;
  if (device_type == 1 || device_type == 2) {
    if (!card.probe(port, device_type == 2)) return 1;
    music_status.memory_bytes = card.memory_bytes();
  } else if (device_type != 0) {
    return 1;
  }
  music_status.initialised = 1;
  return 0;
}

uint32_t music_load_song_impl(const uint8_t* block) {
  music_status.song_loaded = 0;
  if (block == nullptr || !music_status.initialised) return 1;
  uint32_t length = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                    static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
  xm::LoadResult result = xm::load(song, block + 4, length);
  music_status.load_result = static_cast<uint32_t>(result);
  if (result != xm::LoadResult::ok) return 1;
  if (music_status.device != 0) {
    card.upload(song);
    music_status.samples_placed = card.samples_placed();
    music_status.samples_skipped = card.samples_skipped();
  }
  player.start(&song);
  music_status.song_loaded = 1;
  return 0;
}

void music_start_impl() {
  if (!music_status.song_loaded || music_status.playing) return;
  accumulator = 0;
  if (music_status.device != 0) {
    card.start(song.channels);
    music_status.voices = card.voices();
    music_status.output_rate_hz = card.output_rate_hz();
  }
  music_status.playing = 1;
}

void music_stop_impl() {
  if (!music_status.playing) return;
  music_status.playing = 0;
  if (music_status.device != 0) card.silence();
}

// Inside the timer interrupt: the entry keeps every register but EAX and
// EDX; this code uses no floating point and touches no segment register.
void music_tick_impl() {
  if (!music_status.playing) return;
  ++music_status.ticks;
  if (music_status.device != 0) card.poll();
  accumulator += player.position().bpm * 2 * timer_divisor;
  if (accumulator < song_tick_cost) return;
  accumulator -= song_tick_cost;
  player.tick();
  ++music_status.song_ticks;
  music_status.order = player.position().order;
  music_status.row = player.position().row;
  if (music_status.device != 0) card.apply(player.voices(), song.channels);
}

}  // extern "C"

UNCHAINED_MUSIC_ROUTINE(music_init, music_init_impl);
UNCHAINED_MUSIC_LOAD_SONG(music_load_song, music_load_song_impl);
UNCHAINED_MUSIC_ROUTINE(music_start, music_start_impl);
UNCHAINED_MUSIC_ROUTINE(music_stop, music_stop_impl);
UNCHAINED_MUSIC_TICK(music_tick, music_tick_impl);
