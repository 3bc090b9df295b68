// The music module's interface: its variables and routines by export slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/module_interface.h"

namespace host {

class Host;

class MusicModule {
 public:
  // Export slots (sdk/module_interface.h).
  static constexpr size_t song_pointer = unchained::music_slot::song_pointer;
  static constexpr size_t device_type = unchained::music_slot::device_type;
  static constexpr size_t port = unchained::music_slot::port;
  static constexpr size_t dma1 = unchained::music_slot::dma1;
  static constexpr size_t dma2 = unchained::music_slot::dma2;
  static constexpr size_t irq1 = unchained::music_slot::irq1;
  static constexpr size_t irq2 = unchained::music_slot::irq2;
  static constexpr size_t start_routine = unchained::music_slot::start;
  static constexpr size_t stop_routine = unchained::music_slot::stop;
  static constexpr size_t tick_routine = unchained::music_slot::tick;
  static constexpr size_t init_routine = unchained::music_slot::init;
  static constexpr size_t load_song_routine = unchained::music_slot::load_song;
  static constexpr size_t slots = unchained::music_slot::count;
  static constexpr std::string_view module_name = "music module";  // in fault reports

  explicit MusicModule(Host& host) : host_(host) {}

  std::array<uint32_t, slots> music_exports{};

  // A variable of the module, by slot.
  uint32_t variable(size_t slot) const;
  void set_variable(size_t slot, uint32_t value);

  uint32_t init();                    // 0: the card answered
  uint32_t load_song(uint32_t song);  // 0: the song is playable
  // Before the music starts, the stop routine it will need is checked too.
  void start();
  void stop();
  uint32_t music_tick() const { return music_exports[tick_routine]; }

 private:
  // The address in a slot the host needs; 0 (left by a record with fewer
  // exports) ends the run as a broken data stream.
  uint32_t slot_address(size_t slot) const;
  uint32_t call(size_t slot, uint32_t eax);

  Host& host_;
};

}  // namespace host
