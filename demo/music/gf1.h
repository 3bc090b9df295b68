// The UltraSound's GF1 synthesizer (and the Interwave's enhanced mode),
// driven through its ports: probing, sample memory (DRAM) written a byte at
// a time through the DRAM address registers and data port, and voices that
// follow the XM engine's channels, with volume ramps for every change so
// nothing clicks.
//
// Freestanding, for the i386 module: port I/O by IN and OUT instructions.
#pragma once

#include <stdint.h>

#include "demo/music/xm_player.h"

namespace gf1 {

constexpr uint32_t no_address = 0xFFFFFFFFu;

// Where a sample lies in the card's memory.
struct Placement {
  uint32_t address = no_address;  // byte address of its first frame
};

class Card {
 public:
  // Resets the card at `base` (the ULTRASND port, 2X0h), checks that its
  // DRAM keeps what is written and measures it. False when no card answers.
  bool probe(uint32_t base, bool interwave);
  // Places every sample of `song` that fits into DRAM, one after the other.
  void upload(const xm::Song& song);
  // Readies `count` voices (the song's channels) and silences them.
  void start(uint32_t count);
  // After a song tick: the channels' voices, as the engine left them.
  void apply(const xm::Voice* voices, uint32_t count);
  // On every timer interrupt: starts the notes whose old sound has faded.
  void poll();
  // Stops every voice.
  void silence();

  uint32_t memory_bytes() const { return memory_bytes_; }
  uint32_t samples_placed() const { return samples_placed_; }
  uint32_t samples_skipped() const { return samples_skipped_; }
  uint32_t voices() const { return voices_; }
  uint32_t output_rate_hz() const { return output_rate_hz_; }

 private:
  struct VoiceState {
    uint32_t sample = xm::no_sample;  // playing
    uint16_t volume = 0;              // last volume set, 12-bit logarithmic
    uint32_t frequency = 0;           // last rate set, 1/256 Hz
    uint8_t pan = 0xFF;               // last pan set, 0-15
    bool pending = false;             // a note waits for the old one to fade
    uint8_t waits = 0;                // interrupts it has waited
    xm::Voice next;                   // the note that waits
  };
  void out8(uint32_t offset, uint8_t value) const;
  uint8_t in8(uint32_t offset) const;
  void select_voice(uint32_t voice) const;
  void write8(uint8_t reg, uint8_t value) const;
  void write16(uint8_t reg, uint16_t value) const;
  uint8_t read8(uint8_t reg) const;
  void poke(uint32_t address, uint8_t value) const;
  uint8_t peek(uint32_t address) const;
  void delay() const;
  void reset();
  uint32_t voice_address(uint32_t address, bool sixteen_bit) const;
  void write_address(uint8_t high_reg, uint32_t address, bool sixteen_bit) const;
  void ramp_to(uint32_t voice, uint16_t volume, uint8_t rate);
  void start_note(uint32_t voice, const xm::Voice& v);
  void set_frequency(uint32_t voice, uint32_t frequency);
  void set_pan(uint32_t voice, uint8_t pan);

  uint32_t base_ = 0;
  bool interwave_ = false;
  uint32_t memory_bytes_ = 0;
  uint32_t voices_ = 0;
  uint32_t output_rate_hz_ = 0;
  uint32_t samples_placed_ = 0;
  uint32_t samples_skipped_ = 0;
  const xm::Song* song_ = nullptr;
  Placement placements_[xm::max_samples];
  VoiceState state_[xm::max_channels];
};

// The GF1's 12-bit logarithmic volume for a linear one (0 to 65535).
uint16_t log_volume(uint32_t linear);

}  // namespace gf1
