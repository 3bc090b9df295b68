// The contract between the player and a demo's two modules, in one place:
// the module record's layout and bounds, and the export slots of the music
// module and of the 3D module. The player's loader and module calls, the
// tools (unchained-link, unchained-pack, unchained-inspect) and module code
// built with the SDK all read it from here.
//
// Plain C++ that needs nothing beyond <stdint.h>, so freestanding module code
// can include it as well as the hosted programs.
#pragma once

#include <stdint.h>

namespace unchained {

// ---- The module record ----------------------------------------------------
//
// Every number is a 32-bit little-endian word. A module record:
//   image size S                  4 bytes
//   image                         S bytes, linked to run at address 0
//   relocation count R            4 bytes
//   relocation offsets            4 x R bytes: each the image offset of a
//                                 32-bit word that holds an image-relative
//                                 address; the player adds the load address
//   export count E                4 bytes
//   export offsets                4 x E bytes: the image offsets of the
//                                 exported routines and variables, slot 0
//                                 first
// A data block record: size N (4 bytes), then N bytes.
//
// A demo stream: the music module record, the 3D module record, the song's
// data block record, then the 3D module's own data, which its init reads.

inline constexpr uint32_t record_word_bytes = 4;

// A relocated word must lie wholly inside the image: offset <= S - 4.
constexpr bool relocation_in_bounds(uint32_t offset, uint32_t image_size) {
  return image_size >= record_word_bytes && offset <= image_size - record_word_bytes;
}

// An export names a place in the image or its very end: offset <= S. An
// offset of S is a label just past the last byte (a routine or variable
// there lies outside the image, which is the module maker's concern; the
// player and the tools accept it alike).
constexpr bool export_in_bounds(uint32_t offset, uint32_t image_size) {
  return offset <= image_size;
}

// ---- Export slots -----------------------------------------------------------

enum class SlotKind : uint8_t {
  variable,  // a 32-bit word the player writes
  routine,   // code the player enters with a near call
  unused,    // anything; the player never touches it
};

// "variable", "routine", "unused": as listings and the guide name a kind.
constexpr const char* slot_kind_name(SlotKind kind) {
  return kind == SlotKind::variable ? "variable" : kind == SlotKind::routine ? "routine" : "unused";
}

enum class SlotUse : uint8_t {
  never,            // the player does not touch the slot
  writes,           // written before the module's initialise
  writes_if_gamma,  // written only when the GAMMA variable is set
  writes_if_card,   // written only for music devices 1 and 2 (from ULTRASND)
  calls,            // called; the slot must not be 0
  calls_if_present, // called when not 0; 0 means the module has no such routine
};

struct Slot {
  const char* name;
  SlotKind kind;
  uint32_t size_bytes;  // of a variable; 0 for a routine or an unused slot
  SlotUse use;
};

// A slot the player writes or calls must hold a real address: a module
// record with fewer exports leaves the rest of the table 0, and so does
// `-` in unchained-link's export list.
constexpr bool slot_required(const Slot& slot) {
  return slot.use != SlotUse::never && slot.use != SlotUse::calls_if_present;
}

constexpr bool slot_used(const Slot& slot) {
  return slot.use != SlotUse::never;
}

struct ModuleInterface {
  const char* name;  // "music", "render"
  const Slot* slots;
  uint32_t slot_count;  // the player's export table for the module
};

// The music module: it plays the song. Routines: nothing in, EAX out where
// noted; tick runs inside the timer interrupt and keeps every register but
// EAX and EDX.
namespace music_slot {
inline constexpr uint32_t song_pointer = 0;   // the song block's address; handed to load_song
inline constexpr uint32_t device_type = 3;    // 0 none, 1 UltraSound, 2 UltraSound PnP
inline constexpr uint32_t port = 4;           // 4 to 8: from ULTRASND
inline constexpr uint32_t dma1 = 5;
inline constexpr uint32_t dma2 = 6;
inline constexpr uint32_t irq1 = 7;
inline constexpr uint32_t irq2 = 8;
inline constexpr uint32_t start = 9;          // start playing
inline constexpr uint32_t stop = 10;          // stop playing; called at the end only after start
inline constexpr uint32_t tick = 11;          // about 540 times a second; 0: no tick routine
inline constexpr uint32_t init = 12;          // probe the card; EAX = 0 when it answered
inline constexpr uint32_t load_song = 13;     // EAX = song pointer in; EAX = 0 when playable
inline constexpr uint32_t count = 14;
}  // namespace music_slot

inline constexpr Slot music_slots[music_slot::count] = {
    {"song_pointer", SlotKind::variable, 4, SlotUse::writes},
    {"unused_1", SlotKind::unused, 0, SlotUse::never},
    {"unused_2", SlotKind::unused, 0, SlotUse::never},
    {"device_type", SlotKind::variable, 4, SlotUse::writes},
    {"port", SlotKind::variable, 4, SlotUse::writes_if_card},
    {"dma1", SlotKind::variable, 4, SlotUse::writes_if_card},
    {"dma2", SlotKind::variable, 4, SlotUse::writes_if_card},
    {"irq1", SlotKind::variable, 4, SlotUse::writes_if_card},
    {"irq2", SlotKind::variable, 4, SlotUse::writes_if_card},
    {"start", SlotKind::routine, 0, SlotUse::calls},
    {"stop", SlotKind::routine, 0, SlotUse::calls},
    {"tick", SlotKind::routine, 0, SlotUse::calls_if_present},
    {"init", SlotKind::routine, 0, SlotUse::calls},
    {"load_song", SlotKind::routine, 0, SlotUse::calls},
};

// The 3D module: it reads its data and renders frames. init: EAX, EBX, ECX,
// EDX = the services stream_read, error_exit, alloc_any, debug_trap in;
// EAX = end tick, EBX = width, ECX = height out. render: EAX = tick,
// EBX = frame buffer (width x height 32-bit pixels) in.
namespace render_slot {
inline constexpr uint32_t gamma = 1;      // signed 32-bit, 1 to 3
inline constexpr uint32_t contrast = 2;
inline constexpr uint32_t intensity = 3;
inline constexpr uint32_t init = 4;
inline constexpr uint32_t render = 5;
inline constexpr uint32_t count = 6;
}  // namespace render_slot

inline constexpr Slot render_slots[render_slot::count] = {
    {"unused_0", SlotKind::unused, 0, SlotUse::never},
    {"gamma", SlotKind::variable, 4, SlotUse::writes_if_gamma},
    {"contrast", SlotKind::variable, 4, SlotUse::writes_if_gamma},
    {"intensity", SlotKind::variable, 4, SlotUse::writes_if_gamma},
    {"init", SlotKind::routine, 0, SlotUse::calls},
    {"render", SlotKind::routine, 0, SlotUse::calls},
};

inline constexpr ModuleInterface music_interface = {"music", music_slots, music_slot::count};
inline constexpr ModuleInterface render_interface = {"render", render_slots, render_slot::count};

// An export count the player's table can hold.
constexpr bool export_count_fits(uint32_t count, const ModuleInterface& interface) {
  return count <= interface.slot_count;
}

}  // namespace unchained
