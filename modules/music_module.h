// The music module's interface: its variables and routines by export slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace host {

class Host;

class MusicModule {
 public:
  // Export slots.
  static constexpr size_t song_pointer = 0;  // variable
  static constexpr size_t device_type = 3;   // variable: 0 none, 1 UltraSound, 2 Interwave
  static constexpr size_t port = 4;          // variables 4 to 8, from ULTRASND
  static constexpr size_t dma1 = 5;
  static constexpr size_t dma2 = 6;
  static constexpr size_t irq1 = 7;
  static constexpr size_t irq2 = 8;
  static constexpr size_t start_routine = 9;
  static constexpr size_t stop_routine = 10;
  static constexpr size_t tick_routine = 11;
  static constexpr size_t init_routine = 12;
  static constexpr size_t load_song_routine = 13;
  static constexpr size_t slots = 14;

  explicit MusicModule(Host& host) : host_(host) {}

  std::array<uint32_t, slots> music_exports{};

  // A variable of the module, by slot.
  uint32_t variable(size_t slot) const;
  void set_variable(size_t slot, uint32_t value);

  uint32_t init();                    // 0: the card answered
  uint32_t load_song(uint32_t song);  // 0: the song is playable
  void start();
  void stop();
  uint32_t music_tick() const { return music_exports[tick_routine]; }

 private:
  uint32_t call(size_t slot, uint32_t eax);

  Host& host_;
};

}  // namespace host
