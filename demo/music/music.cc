// The sample demo's music module: every slot of the music interface, and no
// sound yet. It takes any device, checks that its song block is the
// placeholder song it knows, and counts its ticks while it plays; the
// slots and the state are laid out for a real player to take their place.
//
// Export slots: 0 song_pointer, 1 music_status (MusicStatus), 2 unused,
// 3 device_type, 4 to 8 port, dma1, dma2, irq1, irq2, 9 music_start,
// 10 music_stop, 11 music_tick, 12 music_init, 13 music_load_song.
//
// The song block: "UNCHAINED SONG" and two NULs (16 bytes), then 32-bit
// words: format version (1), length in ticks of 1/60 s, tempo in beats a
// minute.
#include "sdk/unchained_module.h"

namespace {

constexpr char song_magic[16] = "UNCHAINED SONG\0";
constexpr uint32_t song_version = 1;

struct SongHeader {
  char magic[16];
  uint32_t version;
  uint32_t length_ticks;
  uint32_t tempo_bpm;
};

}  // namespace

extern "C" {

// What the module knows, at export slot 1; for tests and a debugger.
struct MusicStatus {
  uint32_t initialised;   // 1 after initialise
  uint32_t song_loaded;   // 1 after a good load song
  uint32_t playing;       // 1 between start and stop
  uint32_t ticks;         // music ticks while playing
  uint32_t device;        // device type seen by initialise
  uint32_t tempo_bpm;     // from the song
  uint32_t length_ticks;  // from the song
};

uint32_t song_pointer = 0;
MusicStatus music_status = {};
uint32_t device_type = 0;
uint32_t port = 0;
uint32_t dma1 = 0;
uint32_t dma2 = 0;
uint32_t irq1 = 0;
uint32_t irq2 = 0;

// Any device answers: there is no card to probe while nothing is played.
uint32_t music_init_impl() {
  music_status.initialised = 1;
  music_status.device = device_type;
  return 0;
}

uint32_t music_load_song_impl(const void* song) {
  const SongHeader* header = static_cast<const SongHeader*>(song);
  if (header == nullptr) return 1;
  for (uint32_t i = 0; i < sizeof song_magic; ++i) {
    if (header->magic[i] != song_magic[i]) return 1;
  }
  if (header->version != song_version) return 1;
  music_status.song_loaded = 1;
  music_status.tempo_bpm = header->tempo_bpm;
  music_status.length_ticks = header->length_ticks;
  return 0;
}

void music_start_impl() {
  music_status.playing = 1;
}

void music_stop_impl() {
  music_status.playing = 0;
}

// Inside the timer interrupt: the entry keeps every register but EAX and
// EDX; this code touches no segment register.
void music_tick_impl() {
  if (music_status.playing) ++music_status.ticks;
}

}  // extern "C"

UNCHAINED_MUSIC_ROUTINE(music_init, music_init_impl);
UNCHAINED_MUSIC_LOAD_SONG(music_load_song, music_load_song_impl);
UNCHAINED_MUSIC_ROUTINE(music_start, music_start_impl);
UNCHAINED_MUSIC_ROUTINE(music_stop, music_stop_impl);
UNCHAINED_MUSIC_TICK(music_tick, music_tick_impl);
