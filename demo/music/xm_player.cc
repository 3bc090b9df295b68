// Playing an XM song tick by tick.
//
// Periods are the tracker's own. Linear table: 7680 - 64 * note -
// finetune / 2, the rate 8363 Hz * 2^((4608 - period) / 768), so C-4 (note
// 48) plays at 8363 Hz and a semitone is 64 steps. Amiga table: 1712 at C-4
// and the rate 8363 * 1712 / period. Slides move the period by 4 per unit
// of their parameter (1 for the extra-fine ones) in both tables.
#include "demo/music/xm_player.h"

#include "demo/music/xm_tables.h"

namespace xm {
namespace {

constexpr int32_t min_period = 1;
constexpr int32_t max_period = 32000 - 1;
constexpr int32_t table_entries = 1936;  // 121 notes of 16 steps

int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The effect letters, as numbers of the effect column.
enum Effect : uint8_t {
  arpeggio = 0x0,
  porta_up = 0x1,
  porta_down = 0x2,
  tone_porta = 0x3,
  vibrato_effect = 0x4,
  tone_porta_slide = 0x5,
  vibrato_slide = 0x6,
  tremolo_effect = 0x7,
  set_pan = 0x8,
  sample_offset = 0x9,
  volume_slide_effect = 0xA,
  position_jump = 0xB,
  set_volume_effect = 0xC,
  pattern_break = 0xD,
  extended = 0xE,
  set_speed = 0xF,
  set_global_volume = 'G' - 'A' + 10,
  global_volume_slide = 'H' - 'A' + 10,
  key_off_effect = 'K' - 'A' + 10,
  envelope_position = 'L' - 'A' + 10,
  pan_slide = 'P' - 'A' + 10,
  multi_retrig = 'R' - 'A' + 10,
  tremor_effect = 'T' - 'A' + 10,
  extra_fine_porta = 'X' - 'A' + 10,
};

// A volume the row sets: what the channel sounds at, until tremolo or
// tremor changes the latter for a while (which then stays until the next
// volume is set).
void set_volume(Channel& ch, int32_t volume) { ch.volume = ch.out_volume = volume; }

// Likewise a period: what the channel sounds at, until vibrato, arpeggio or
// glissando changes the latter.
void set_period(Channel& ch, int32_t period) { ch.period = ch.out_period = period; }

bool has_tone_porta(const Cell& cell) {
  return cell.effect == tone_porta || cell.effect == tone_porta_slide || cell.volume >= 0xF0;
}

uint8_t delay_of(const Cell& cell) {
  return cell.effect == extended && (cell.param >> 4) == 0xD ? cell.param & 15 : 0;
}

// The value of a vibrato or tremolo wave at `pos` (0-255 a cycle), -255 to
// 255. The ramp turns at the half cycle of `ramp_pos`: the vibrato's own
// position, which the tracker also reads for the tremolo's ramp.
int32_t wave(uint8_t shape, uint8_t pos, uint8_t ramp_pos) {
  int32_t index = (pos >> 2) & 31;
  int32_t v;
  switch (shape & 3) {
    case 0: v = tables::half_sine[index]; break;
    case 1: v = index * 8; if (ramp_pos & 0x80) v = 255 - v; break;  // ramp down
    default: v = 255; break;                                        // square
  }
  return (pos & 0x80) ? -v : v;
}

// An envelope's value at `tick`: the points joined by straight lines.
int32_t envelope_value(const Envelope& e, int32_t tick) {
  if (e.count == 0) return 64;
  if (tick <= e.points[0].tick || e.count == 1) return e.points[0].value;
  for (uint32_t i = 1; i < e.count; ++i) {
    const EnvelopePoint& a = e.points[i - 1];
    const EnvelopePoint& b = e.points[i];
    if (tick < b.tick) {
      int32_t span = b.tick - a.tick;
      return a.value + (static_cast<int32_t>(b.value) - a.value) * (tick - a.tick) / span;
    }
  }
  return e.points[e.count - 1].value;
}

// Steps an envelope on to the tick it sounds next: held once it arrives at
// the sustain point while the key is down; on arriving at the loop end,
// back to the loop start, unless the loop end is also the sustain point and
// the key is up. Lxx sets the tick before the one to arrive at, so one set
// past the loop end runs on to the last point.
void envelope_advance(const Envelope& e, EnvelopeState& state, bool released) {
  if (state.held && !released) return;
  int32_t tick = state.tick;
  if (tick < e.points[e.count - 1].tick) ++tick;
  bool sustain = (e.flags & envelope_sustain) != 0;
  if ((e.flags & envelope_loop) && tick == e.points[e.loop_end].tick &&
      !(sustain && e.sustain == e.loop_end && released)) {
    tick = e.points[e.loop_start].tick;
  }
  state.tick = tick;
  state.held = sustain && !released && tick == e.points[e.sustain].tick;
}

}  // namespace

void Player::start(const Song* song, uint32_t order) {
  song_ = song;
  position_ = Position{};
  position_.order = order < song->song_length ? order : 0;
  position_.speed = song->speed;
  position_.bpm = song->bpm;
  global_volume_ = 64;
  jump_ = loop_jump_ = repeating_ = false;
  pattern_delay_ = 0;
  for (uint32_t c = 0; c < max_channels; ++c) {
    channels_[c] = Channel{};
    voices_[c] = Voice{};
  }
  position_.pattern = song->orders[position_.order];
  rows_.begin(*song, position_.pattern);
}

const Instrument* Player::instrument_of(uint32_t number) const {
  if (number == 0 || number > song_->instrument_count) return nullptr;
  return &song_->instruments[number - 1];
}

const Sample* Player::sample_of(const Channel& ch) const {
  return ch.sample < song_->sample_count ? &song_->samples[ch.sample] : nullptr;
}

// The tracker's period table: 16 steps a semitone, entry 16 is C-0 with no
// finetune, and finetune counts in eighths of its 1/128 semitone units.
int32_t Player::table_period(int32_t index) const {
  index = clamp(index, 0, table_entries - 1);
  if (linear()) return (table_entries - index) * 4;
  // 1712 at C-4 (entry 784), an octave halves it.
  return static_cast<int32_t>(tables::scale_by_steps(1712, (784 - index) * 4));
}

int32_t Player::note_period(int32_t note, int32_t finetune) const {
  return table_period(note * 16 + (finetune >> 3) + 16);
}

// The period `semitones` above the note nearest `period` (on the
// channel's finetune), as the tracker's arpeggio and glissando find it: a
// binary search of the table, and no higher than a semitone above B-7.
int32_t Player::note_above(int32_t period, int32_t finetune, int32_t semitones) const {
  int32_t fine = (finetune >> 3) + 16;
  int32_t low = 0, high = 96 * 16;
  for (int i = 0; i < 8; ++i) {
    int32_t middle = (((low + high) >> 1) & ~15) + fine;
    if (period >= table_period(middle - 8)) high = (middle - fine) & ~15;
    else low = (middle - fine) & ~15;
  }
  int32_t index = low + fine + semitones * 16;
  return table_period(index > 96 * 16 + 15 ? 96 * 16 + 15 : index);
}

uint32_t Player::frequency_of(int32_t period) const {
  if (period < min_period) period = min_period;
  if (linear()) return tables::scale_by_steps(8363u * 256u, 4608 - period);
  return 3665301504u / static_cast<uint32_t>(period);  // 8363 * 1712 * 256 / period
}

void Player::tick() {
  if (song_ == nullptr || song_->song_length == 0) return;
  if (position_.tick == 0 && !repeating_) read_row();
  else {
    for (uint32_t c = 0; c < song_->channels; ++c) {
      Channel& ch = channels_[c];
      ch.trigger = false;
      tick_effects(ch, ch.cell);
    }
  }
  for (uint32_t c = 0; c < song_->channels; ++c) update_voice(c);
  if (++position_.tick >= position_.speed) {
    position_.tick = 0;
    if (pattern_delay_ > 0) {
      --pattern_delay_;
      repeating_ = true;
    } else {
      repeating_ = false;
      advance_row();
    }
  }
}

// Format notes: the row's first tick. Each cell's note and instrument
// unless a note delay (EDx) holds them back, then its volume column and its
// effect's first-tick part.
void Player::read_row() {
  Cell cells[max_channels];
  rows_.read(position_.row, cells);
  jump_ = loop_jump_ = false;
  jump_order_ = position_.order + 1;
  jump_row_ = 0;
  for (uint32_t c = 0; c < song_->channels; ++c) {
    Channel& ch = channels_[c];
    // The pitch that an arpeggio left, or a vibrato of the effect column
    // that does not go on, goes back to the channel's period. (A vibrato
    // of the volume column stays until the period changes.)
    const Cell& last = ch.cell;
    bool vibrato_before = last.effect == vibrato_effect || last.effect == vibrato_slide;
    bool vibrato_now = cells[c].effect == vibrato_effect || cells[c].effect == vibrato_slide;
    if ((last.effect == arpeggio && last.param != 0) || (vibrato_before && !vibrato_now)) {
      ch.out_period = ch.period;
    }
    ch.cell = cells[c];
    ch.trigger = false;
    if (delay_of(cells[c]) == 0) start_note(ch, cells[c], false);
    row_effects(ch, cells[c]);
  }
}

// A cell's note, instrument and volume column, on the row's first tick or
// at its delay.
void Player::start_note(Channel& ch, const Cell& cell, bool delayed) {
  // E90 makes the cell a note whatever else it holds: the last one again
  // when it has none. So does a delay without a note, at its tick; both play
  // it with the instrument the channel has now.
  bool replay = delayed || (cell.effect == extended && cell.param == 0x90);
  bool porta = !replay && has_tone_porta(cell);
  uint8_t note = replay && cell.note == 0 ? ch.last_note : cell.note;
  if (cell.instrument != 0) ch.instrument = cell.instrument;
  // Key-off, by the note column or by K00 (whose note does not play): an
  // instrument number brings back the sample's volume and panning while the
  // envelopes and the fadeout go on released.
  bool key_off_now = note == key_off_note || (!replay && !porta && cell.effect == key_off_effect && cell.param == 0);
  if (key_off_now) {
    key_off(ch);
    if (cell.instrument != 0) restore_volume(ch);
  } else if (note != 0) {
    if (porta) {
      // Tone portamento: the note is the goal; the sample plays on, and
      // none starts on a silent channel.
      if (ch.sample != no_sample) {
        const Sample& s = song_->samples[ch.sample];
        int32_t played = note - 1 + s.relative_note;
        if (played >= 0 && played < 119) ch.target_period = note_period(played, ch.finetune);
      }
    } else {
      play_note(ch, note, cell);
    }
  }
  if (!key_off_now || delayed) {
    if (cell.instrument != 0) restore_volume(ch);
    // A delayed cell starts the instrument afresh even without a number
    // (a delayed key-off too, which so lets go of nothing).
    if (cell.instrument != 0 || delayed) restart_instrument(ch);
  }
  if (!delayed) {
    volume_column_row(ch, cell.volume);
  } else if (cell.volume >= 0x10 && cell.volume <= 0x50) {
    set_volume(ch, cell.volume - 0x10);  // at its delay only a volume or panning is taken
  } else if ((cell.volume >> 4) == 0xC) {
    ch.pan = (cell.volume & 15) << 4;
  }
}

// Starts `note` (1-96) with the channel's instrument: the note's sample
// from its start (or from `cell`'s sample offset), at the sample's pitch (or
// with `cell`'s finetune).
void Player::play_note(Channel& ch, uint8_t note, const Cell& cell) {
  ch.last_note = note;
  const Instrument* instrument = instrument_of(ch.instrument);
  uint32_t sample = no_sample;
  if (instrument != nullptr) {
    uint8_t which = instrument->sample_of_note[note - 1];
    if (which < instrument->sample_count) sample = instrument->first_sample + which;
  }
  if (sample == no_sample) {
    // An empty instrument, or one without this note: silence, and a
    // volume of 0 for its number to restore (the panning stays).
    ch.sample = no_sample;
    ch.sounding_instrument = ch.instrument;
    ch.sample_volume = 0;
    return;
  }
  const Sample& s = song_->samples[sample];
  int32_t played = note - 1 + s.relative_note;
  if (played < 0 || played >= 119) return;
  ch.sample = sample;
  ch.sounding_instrument = ch.instrument;
  ch.sample_volume = s.volume;
  ch.sample_pan = s.pan;
  ch.note = static_cast<uint8_t>(played);
  ch.finetune = s.finetune;
  if (cell.effect == extended && (cell.param >> 4) == 5) ch.finetune = ((cell.param & 15) - 8) * 16;
  set_period(ch, note_period(played, ch.finetune));
  ch.offset = 0;
  if (cell.effect == sample_offset) {
    if (cell.param != 0) ch.sample_offset = cell.param;
    ch.offset = ch.sample_offset * 256u;
  }
  trigger_sample(ch);
}

void Player::trigger_sample(Channel& ch) { ch.trigger = true; }

// An instrument number: the volume and panning of the sample that the last
// note started (whatever the number).
void Player::restore_volume(Channel& ch) {
  set_volume(ch, ch.sample_volume);
  ch.pan = ch.sample_pan;
}

// An instrument number, after restore_volume(): the envelopes,
// fadeout and auto-vibrato from the start, and the vibrato, tremolo,
// retrigger and tremor counts (a note alone keeps them going).
void Player::restart_instrument(Channel& ch) {
  if (!(ch.vibrato_wave & 4)) ch.vibrato_pos = 0;
  if (!(ch.tremolo_wave & 4)) ch.tremolo_pos = 0;
  ch.retrig_count = 0;
  ch.tremor_count = 0;
  ch.tremor_on = false;
  ch.released = false;
  ch.fade = 32768;
  ch.volume_env = EnvelopeState{};
  ch.pan_env = EnvelopeState{};
  ch.auto_vibrato_pos = 0;
  ch.auto_vibrato_amp = 0;
}

// Key-off: an envelope held at its sustain point arrives there again on
// its next tick, and from there moves on.
void Player::key_off(Channel& ch) {
  ch.released = true;
  const Instrument* instrument = instrument_of(ch.sounding_instrument);
  if (instrument == nullptr || !(instrument->volume_envelope.flags & envelope_on)) {
    set_volume(ch, 0);
    return;
  }
  EnvelopeState* envelopes[] = {&ch.volume_env, &ch.pan_env};
  for (EnvelopeState* e : envelopes) {
    if (e->held) --e->tick;
    e->held = false;
  }
}

// E9x: the last note again, and the instrument afresh.
void Player::retrigger(Channel& ch) {
  if (ch.last_note != 0) play_note(ch, ch.last_note, Cell{});
  restart_instrument(ch);
}

void Player::volume_column_row(Channel& ch, uint8_t v) {
  switch (v >> 4) {
    case 1: case 2: case 3: case 4: set_volume(ch, v - 0x10); break;
    case 5: if (v == 0x50) set_volume(ch, 64); break;
    case 8: set_volume(ch, clamp(ch.volume - (v & 15), 0, 64)); break;
    case 9: set_volume(ch, clamp(ch.volume + (v & 15), 0, 64)); break;
    case 0xA: if (v & 15) ch.vibrato_speed = static_cast<uint8_t>((v & 15) << 2); break;
    case 0xC: ch.pan = (v & 15) << 4; break;
    case 0xF: if (v & 15) ch.tone_porta_speed = static_cast<uint8_t>((v & 15) << 4); break;
    default: break;
  }
}

void Player::volume_column_tick(Channel& ch, uint8_t v) {
  switch (v >> 4) {
    case 6: set_volume(ch, clamp(ch.volume - (v & 15), 0, 64)); break;
    case 7: set_volume(ch, clamp(ch.volume + (v & 15), 0, 64)); break;
    case 0xB:
      if (v & 15) ch.vibrato_depth = v & 15;
      vibrato(ch);
      break;
    case 0xD: ch.pan = clamp(ch.pan - (v & 15), 0, 255); break;
    case 0xE: ch.pan = clamp(ch.pan + (v & 15), 0, 255); break;
    case 0xF: tone_portamento(ch); break;
    default: break;
  }
}

// The effect column on the row's first tick.
void Player::row_effects(Channel& ch, const Cell& cell) {
  uint8_t p = cell.param;
  uint8_t x = p >> 4, y = p & 15;
  switch (cell.effect) {
    case tone_porta: if (p) ch.tone_porta_speed = p; break;
    case set_pan: ch.pan = p; break;
    case position_jump:  // a later Dxx on the row chooses the row
      jump_ = true;
      jump_order_ = p;
      jump_row_ = 0;
      break;
    case set_volume_effect: set_volume(ch, p > 64 ? 64 : p); break;
    case pattern_break:
      jump_ = true;
      jump_row_ = x * 10u + y;
      break;
    case set_speed:
      if (p == 0) break;
      if (p < 32) position_.speed = p;
      else position_.bpm = p;
      break;
    case set_global_volume: global_volume_ = p > 64 ? 64 : p; break;
    case envelope_position: {
      // The tracker moves the panning envelope too only when the volume
      // envelope has a sustain point.
      const Instrument* instrument = instrument_of(ch.sounding_instrument);
      ch.volume_env = EnvelopeState{p - 1, false};
      if (instrument != nullptr && (instrument->volume_envelope.flags & envelope_sustain)) {
        ch.pan_env = EnvelopeState{p - 1, false};
      }
      break;
    }
    case extra_fine_porta:
      if (x == 1) {
        if (y) ch.extra_fine_up = y;
        set_period(ch, clamp(ch.period - ch.extra_fine_up, min_period, max_period));
      } else if (x == 2) {
        if (y) ch.extra_fine_down = y;
        set_period(ch, clamp(ch.period + ch.extra_fine_down, min_period, max_period));
      }
      break;
    case multi_retrig:
      if (x) ch.retrig_volume = x;
      if (y) ch.retrig_interval = y;
      if (cell.volume == 0) retrig_step(ch);  // on the first tick too, with no volume column
      break;
    case extended:
      switch (x) {
        case 1:
          if (y) ch.fine_porta_up = y;
          set_period(ch, clamp(ch.period - 4 * ch.fine_porta_up, min_period, max_period));
          break;
        case 2:
          if (y) ch.fine_porta_down = y;
          set_period(ch, clamp(ch.period + 4 * ch.fine_porta_down, min_period, max_period));
          break;
        case 3: ch.glissando = y != 0; break;
        case 4: ch.vibrato_wave = y & 7; break;
        case 5: break;  // with the note
        case 6:
          if (y == 0) {
            ch.loop_row = static_cast<uint8_t>(position_.row);
          } else if (ch.loop_count == 0) {
            ch.loop_count = y;
            loop_jump_ = true;
            loop_row_ = ch.loop_row;
          } else if (--ch.loop_count != 0) {
            loop_jump_ = true;
            loop_row_ = ch.loop_row;
          }
          break;
        case 7: ch.tremolo_wave = y & 7; break;
        case 8: ch.pan = y * 17; break;
        case 0xA:
          if (y) ch.fine_volume_up = y;
          set_volume(ch, clamp(ch.volume + ch.fine_volume_up, 0, 64));
          break;
        case 0xB:
          if (y) ch.fine_volume_down = y;
          set_volume(ch, clamp(ch.volume - ch.fine_volume_down, 0, 64));
          break;
        case 0xC: if (y == 0) set_volume(ch, 0); break;
        case 0xE: if (!repeating_ && pattern_delay_ == 0) pattern_delay_ = y; break;
        default: break;
      }
      break;
    default: break;
  }
}

// The effect column and the volume column on every later tick of the row.
// The slides, vibrato and tremolo take their parameters into memory here,
// not on the first tick: on a row of one tick they leave the memory alone.
void Player::tick_effects(Channel& ch, const Cell& cell) {
  volume_column_tick(ch, cell.volume);
  uint8_t p = cell.param;
  uint8_t x = p >> 4, y = p & 15;
  switch (cell.effect) {
    case arpeggio: {
      if (p == 0) break;
      // The tracker counts a row's ticks down and reads its arpeggio table
      // with that count: 0, x, y in turn so that the count 3 falls on the
      // note; counts above 16 read past the table, which gives y (16: the note).
      uint32_t count = position_.speed - position_.tick;
      uint32_t phase = count < 16 ? count % 3 : count == 16 ? 0 : 2;
      ch.out_period = phase == 0 ? ch.period : note_above(ch.period, ch.finetune, phase == 1 ? x : y);
      break;
    }
    case porta_up:
      if (p) ch.porta_up = p;
      set_period(ch, clamp(ch.period - 4 * ch.porta_up, min_period, max_period));
      break;
    case porta_down:
      if (p) ch.porta_down = p;
      set_period(ch, clamp(ch.period + 4 * ch.porta_down, min_period, max_period));
      break;
    case tone_porta: tone_portamento(ch); break;
    case vibrato_effect:
      if (x) ch.vibrato_speed = static_cast<uint8_t>(x << 2);
      if (y) ch.vibrato_depth = y;
      vibrato(ch);
      break;
    case tone_porta_slide:
      tone_portamento(ch);
      volume_slide(ch, p);
      break;
    case vibrato_slide:
      vibrato(ch);
      volume_slide(ch, p);
      break;
    case tremolo_effect:
      if (x) ch.tremolo_speed = static_cast<uint8_t>(x << 2);
      if (y) ch.tremolo_depth = y;
      tremolo(ch);
      break;
    case volume_slide_effect: volume_slide(ch, p); break;
    case global_volume_slide: {
      if (p) ch.global_slide = p;
      uint8_t up = ch.global_slide >> 4, down = ch.global_slide & 15;
      int32_t g = static_cast<int32_t>(global_volume_);
      g = up ? g + up : g - down;
      global_volume_ = static_cast<uint32_t>(clamp(g, 0, 64));
      break;
    }
    case key_off_effect: if (p == position_.tick) key_off(ch); break;
    case pan_slide: {
      if (p) ch.pan_slide = p;
      uint8_t right = ch.pan_slide >> 4, left = ch.pan_slide & 15;
      ch.pan = clamp(right ? ch.pan + right : ch.pan - left, 0, 255);
      break;
    }
    case multi_retrig: retrig_step(ch); break;
    case tremor_effect: {
      // On for x + 1 ticks, off for y + 1, counting on across rows.
      if (p) ch.tremor = p;
      if (ch.tremor_count-- == 0) {
        ch.tremor_on = !ch.tremor_on;
        ch.tremor_count = ch.tremor_on ? ch.tremor >> 4 : ch.tremor & 15;
      }
      ch.out_volume = ch.tremor_on ? ch.volume : 0;
      break;
    }
    case extended:
      switch (x) {
        case 9: if (y && position_.tick % y == 0) retrigger(ch); break;
        case 0xD:  // after the volume column's slides of this tick
          if (y == position_.tick && !repeating_) start_note(ch, cell, true);
          break;
        case 0xC: if (y == position_.tick) set_volume(ch, 0); break;
        default: break;
      }
      break;
    default: break;
  }
}

// Rxy on one tick: every y ticks the volume changes as x says (or is the
// volume column's, which may also set the panning) and the last note
// starts again, its envelopes going on.
void Player::retrig_step(Channel& ch) {
  if (++ch.retrig_count < ch.retrig_interval) return;
  ch.retrig_count = 0;
  int32_t v = ch.volume;
  switch (ch.retrig_volume) {
    case 1: v -= 1; break;
    case 2: v -= 2; break;
    case 3: v -= 4; break;
    case 4: v -= 8; break;
    case 5: v -= 16; break;
    case 6: v = v * 2 / 3; break;
    case 7: v /= 2; break;
    case 9: v += 1; break;
    case 0xA: v += 2; break;
    case 0xB: v += 4; break;
    case 0xC: v += 8; break;
    case 0xD: v += 16; break;
    case 0xE: v = v * 3 / 2; break;
    case 0xF: v *= 2; break;
    default: break;
  }
  uint8_t column = ch.cell.volume;
  if (column >= 0x10 && column <= 0x50) v = column - 0x10;
  else if ((column >> 4) == 0xC) ch.pan = (column & 15) << 4;
  set_volume(ch, clamp(v, 0, 64));
  if (ch.last_note != 0) play_note(ch, ch.last_note, Cell{});  // the envelopes go on
}

void Player::volume_slide(Channel& ch, uint8_t param) {
  if (param) ch.volume_slide = param;
  uint8_t up = ch.volume_slide >> 4, down = ch.volume_slide & 15;
  set_volume(ch, clamp(up ? ch.volume + up : ch.volume - down, 0, 64));
}

void Player::vibrato(Channel& ch) {
  ch.out_period = ch.period + wave(ch.vibrato_wave, ch.vibrato_pos, ch.vibrato_pos) * ch.vibrato_depth / 32;
  ch.vibrato_pos = static_cast<uint8_t>(ch.vibrato_pos + ch.vibrato_speed);
}

void Player::tremolo(Channel& ch) {
  int32_t delta = wave(ch.tremolo_wave, ch.tremolo_pos, ch.vibrato_pos) * ch.tremolo_depth / 64;
  ch.out_volume = clamp(ch.volume + delta, 0, 64);
  ch.tremolo_pos = static_cast<uint8_t>(ch.tremolo_pos + ch.tremolo_speed);
}

void Player::tone_portamento(Channel& ch) {
  if (ch.target_period == 0) return;
  int32_t speed = 4 * ch.tone_porta_speed;
  if (ch.period < ch.target_period) {
    ch.period = ch.period + speed > ch.target_period ? ch.target_period : ch.period + speed;
  } else if (ch.period > ch.target_period) {
    ch.period = ch.period - speed < ch.target_period ? ch.target_period : ch.period - speed;
  }
  ch.out_period = ch.glissando ? note_above(ch.period, ch.finetune, 0) : ch.period;
}

void Player::advance_row() {
  uint32_t order = position_.order;
  uint32_t row = position_.row + 1;
  if (loop_jump_) {
    row = loop_row_;
  } else if (jump_) {
    order = jump_order_;
    row = jump_row_;
  } else if (row >= song_->patterns[position_.pattern].rows || position_.pattern >= song_->pattern_count) {
    order = order + 1;
    row = 0;
  }
  bool new_pattern = order != position_.order || jump_;
  if (order >= song_->song_length) order = song_->restart_position;
  position_.order = order;
  position_.pattern = song_->orders[order];
  uint32_t rows = position_.pattern < song_->pattern_count ? song_->patterns[position_.pattern].rows : 64;
  if (row >= rows) row = 0;
  position_.row = row;
  if (new_pattern) rows_.begin(*song_, position_.pattern);
  jump_ = loop_jump_ = false;
}

// Format notes: what a channel sounds like. Its period with this tick's
// vibrato, arpeggio and auto-vibrato; its volume with tremolo, the volume
// envelope, the fadeout and the global volume; its panning moved by the
// panning envelope towards the nearer side's room.
void Player::update_voice(uint32_t c) {
  Channel& ch = channels_[c];
  Voice& v = voices_[c];
  const Instrument* instrument = instrument_of(ch.sounding_instrument);
  v.trigger = ch.trigger;
  v.offset = ch.offset;
  if (ch.trigger) {
    ch.trigger = false;
    const Sample* s = sample_of(ch);
    uint32_t end = s == nullptr ? 0 : s->loop == LoopType::none ? s->length : s->loop_start + s->loop_length;
    if (s != nullptr && ch.offset >= end) {
      ch.sample = no_sample;  // started past its end, or its loop's: nothing to play
      v.trigger = false;
    }
  }
  v.sample = ch.sample;
  if (ch.sample == no_sample) {
    v.volume = 0;
    return;
  }

  // Envelopes, fadeout and auto-vibrato move on every tick.
  int32_t env_volume = 64, env_pan = 32, auto_vibrato = 0;
  if (instrument != nullptr) {
    const Envelope& ve = instrument->volume_envelope;
    if (ve.flags & envelope_on) {
      envelope_advance(ve, ch.volume_env, ch.released);
      env_volume = envelope_value(ve, ch.volume_env.tick);
    }
    const Envelope& pe = instrument->pan_envelope;
    if (pe.flags & envelope_on) {
      envelope_advance(pe, ch.pan_env, ch.released);
      env_pan = envelope_value(pe, ch.pan_env.tick);
    }
    if (ch.released) {
      ch.fade = ch.fade > instrument->fadeout ? ch.fade - instrument->fadeout : 0;
    }
    if (instrument->vibrato_depth != 0) {
      uint32_t full = instrument->vibrato_depth << 8;
      if (instrument->vibrato_sweep == 0 || ch.released) {
        ch.auto_vibrato_amp = full;
      } else if (ch.auto_vibrato_amp < full) {
        ch.auto_vibrato_amp += full / instrument->vibrato_sweep;
        if (ch.auto_vibrato_amp > full) ch.auto_vibrato_amp = full;
      }
      uint8_t pos = static_cast<uint8_t>(ch.auto_vibrato_pos);
      int32_t w;
      switch (instrument->vibrato_type) {
        case 0: w = tables::full_sine.value[pos]; break;
        case 1: w = pos > 127 ? 64 : -64; break;
        case 2: w = (((pos >> 1) + 64) & 127) - 64; break;
        default: w = ((64 - (pos >> 1)) & 127) - 64; break;
      }
      auto_vibrato = w * static_cast<int32_t>(ch.auto_vibrato_amp) >> 14;
      ch.auto_vibrato_pos = (ch.auto_vibrato_pos + instrument->vibrato_rate) & 255;
    }
  }

  int32_t period = ch.out_period + auto_vibrato;
  v.frequency = frequency_of(clamp(period, min_period, linear() ? 7680 * 2 : max_period * 2));

  int32_t volume = ch.out_volume;
  // 64 * 64 * 64 * 32768 is 2^33: scale down in two steps.
  uint32_t level = static_cast<uint32_t>(volume * env_volume) * global_volume_;  // to 2^18
  level = (level >> 2) * (ch.fade >> 3) >> 12;                                   // to 2^16
  v.volume = level > full_volume ? full_volume : level;

  int32_t pan = ch.pan;
  int32_t room = pan > 128 ? 255 - pan : pan;
  pan += (env_pan - 32) * room / 32;
  v.pan = static_cast<uint8_t>(clamp(pan, 0, 255));
}

}  // namespace xm
