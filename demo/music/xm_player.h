// The XM playback engine: rows and ticks, notes, instruments, the volume
// column and the effects, the envelopes, fadeout and auto-vibrato, as the
// original tracker plays them. It knows no sound hardware: after every song
// tick each channel's Voice says what it should sound like (which sample,
// started where, at what rate, how loud, where in the stereo field), and a
// driver (the card, or a native mixer) makes it so.
//
// Integer arithmetic only: the tick runs inside a timer interrupt that
// must not disturb the floating-point state of the code it interrupted.
#pragma once

#include <stdint.h>

#include "demo/music/xm_song.h"

namespace xm {

constexpr uint32_t no_sample = 0xFFFFFFFFu;
constexpr uint32_t full_volume = 65535;

// What one channel sounds like after a song tick.
struct Voice {
  uint32_t sample = no_sample;  // index into Song::samples, no_sample for silence
  bool trigger = false;         // start `sample` at `offset` on this tick
  uint32_t offset = 0;          // start frame when triggered
  uint32_t frequency = 0;       // playback rate in 1/256 Hz
  uint32_t volume = 0;          // 0 to full_volume, linear
  uint8_t pan = 128;            // 0 left to 255 right
};

// Where the song is, for tests and traces.
struct Position {
  uint32_t order = 0;
  uint32_t pattern = 0;
  uint32_t row = 0;
  uint32_t tick = 0;  // 0 on the row's first tick
  uint32_t speed = 6;
  uint32_t bpm = 125;
};

// Where an instrument envelope is.
struct EnvelopeState {
  int32_t tick = -1;   // the tick last sounded; -1 before the first
  bool held = false;   // arrived at the sustain point with the key down
};

// One channel's state.
struct Channel {
  Cell cell;                    // the row's cell
  uint32_t instrument = 0;      // 1-based; 0 none yet
  // The instrument of the note that sounds, whose envelopes play: a number
  // alone takes effect with the next note.
  uint32_t sounding_instrument = 0;
  int32_t sample_volume = 0;    // the sounding sample's own volume and panning
  int32_t sample_pan = 128;
  uint32_t sample = no_sample;  // the sample playing
  uint8_t note = 0;             // 0-based note played (with the relative note)
  uint8_t last_note = 0;        // the note column's last note started (1-96)
  int32_t finetune = 0;
  int32_t period = 0;           // the base period, changed by slides
  int32_t out_period = 0;       // what it sounds at: the period, or as vibrato, arpeggio or glissando left it
  int32_t target_period = 0;    // tone portamento's goal
  int32_t volume = 0;           // 0 to 64
  int32_t out_volume = 0;       // what it sounds at: the volume, or as tremolo or tremor left it
  int32_t pan = 128;            // 0 to 255
  // Triggering this tick.
  bool trigger = false;
  uint32_t offset = 0;
  // Effect memories.
  uint8_t porta_up = 0, porta_down = 0, tone_porta_speed = 0;
  uint8_t vibrato_speed = 0, vibrato_depth = 0;
  uint8_t tremolo_speed = 0, tremolo_depth = 0;
  uint8_t volume_slide = 0, fine_porta_up = 0, fine_porta_down = 0;
  uint8_t fine_volume_up = 0, fine_volume_down = 0;
  uint8_t extra_fine_up = 0, extra_fine_down = 0;
  uint8_t global_slide = 0, pan_slide = 0, sample_offset = 0;
  uint8_t retrig_volume = 0, retrig_interval = 0, retrig_count = 0;
  uint8_t tremor = 0, tremor_count = 0;
  bool tremor_on = false;
  uint8_t vibrato_pos = 0, tremolo_pos = 0;
  uint8_t vibrato_wave = 0, tremolo_wave = 0;  // bits 0-1 shape, bit 2: keep the position
  bool glissando = false;
  uint8_t loop_row = 0, loop_count = 0;
  // Instrument state.
  bool released = false;        // key-off
  uint32_t fade = 32768;        // fadeout level
  EnvelopeState volume_env;
  EnvelopeState pan_env;
  int32_t volume_env_value = 64;
  int32_t pan_env_value = 32;
  uint32_t auto_vibrato_pos = 0;
  uint32_t auto_vibrato_amp = 0;  // depth << 8 once swept in
};

class Player {
 public:
  // Starts `song` (already loaded) from order `order`.
  void start(const Song* song, uint32_t order = 0);
  // One song tick: reads a row on its first tick, runs the effects, and
  // leaves each channel's sound in voices().
  void tick();
  const Voice* voices() const { return voices_; }
  const Position& position() const { return position_; }
  const Channel& channel(uint32_t c) const { return channels_[c]; }
  uint32_t global_volume() const { return global_volume_; }
  uint32_t channel_count() const { return song_ ? song_->channels : 0; }
  // The playback rate of a period of the song's frequency table, 1/256 Hz.
  uint32_t frequency_of(int32_t period) const;
  bool linear() const { return song_ && (song_->flags & linear_frequencies); }

 private:
  void read_row();
  void start_note(Channel& ch, const Cell& cell, bool delayed);
  void row_effects(Channel& ch, const Cell& cell);
  void tick_effects(Channel& ch, const Cell& cell);
  void volume_column_row(Channel& ch, uint8_t v);
  void volume_column_tick(Channel& ch, uint8_t v);
  void play_note(Channel& ch, uint8_t note, const Cell& cell);
  void trigger_sample(Channel& ch);
  void restart_instrument(Channel& ch);
  void restore_volume(Channel& ch);
  void key_off(Channel& ch);
  void retrigger(Channel& ch);
  void retrig_step(Channel& ch);
  void vibrato(Channel& ch);
  void tremolo(Channel& ch);
  void tone_portamento(Channel& ch);
  void volume_slide(Channel& ch, uint8_t param);
  void advance_row();
  void update_voice(uint32_t c);
  int32_t note_period(int32_t note, int32_t finetune) const;
  int32_t table_period(int32_t index) const;
  int32_t note_above(int32_t period, int32_t finetune, int32_t semitones) const;
  const Instrument* instrument_of(uint32_t number) const;
  const Sample* sample_of(const Channel& ch) const;

  const Song* song_ = nullptr;
  RowReader rows_;
  Position position_;
  Channel channels_[max_channels];
  Voice voices_[max_channels];
  uint32_t global_volume_ = 64;
  // Row changes asked for by this row's effects.
  bool jump_ = false;           // Bxx or Dxx
  uint32_t jump_order_ = 0;
  uint32_t jump_row_ = 0;
  bool loop_jump_ = false;      // E6x
  uint32_t loop_row_ = 0;
  uint32_t pattern_delay_ = 0;  // EEx: repeats still to play
  bool repeating_ = false;      // in a repeat of EEx
};

}  // namespace xm
