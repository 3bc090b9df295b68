// The sample demo's song: about three minutes in A minor at 125 BPM, on
// eight channels, with instruments made from generated waveforms (a
// plucked saw bass, a pulse lead with vibrato, a detuned saw pad, a sine
// kick with a falling pitch, a noise snare and hi-hat, a triangle arpeggio).
// Everything is computed: the same bytes on every build.
#include "demo/datagen/song.h"

#include <cmath>

#include "demo/datagen/xm_writer.h"

namespace demo_song {
namespace {

using xm_writer::CellSpec;
using xm_writer::InstrumentSpec;
using xm_writer::SampleSpec;

constexpr double pi = 3.14159265358979323846;
constexpr uint32_t channels = 8;
constexpr uint32_t rows = 64;

// Instrument numbers (1-based, as in the pattern cells).
enum Instrument : uint8_t { bass = 1, lead, pad, kick, snare, hat, arp };

// Notes: C-0 is 1; octave 4's C is 49.
constexpr uint8_t note(int semitone_from_c4) { return static_cast<uint8_t>(49 + semitone_from_c4); }

uint32_t noise_seed = 0x2468ACE1u;
double noise() {
  noise_seed = noise_seed * 1103515245u + 12345u;
  return static_cast<double>((noise_seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
}

int16_t clip16(double v) { return static_cast<int16_t>(std::lround(std::fmax(-32767, std::fmin(32767, v)))); }

// A looped single cycle (or a few) of a waveform, `period` frames long;
// 8363 Hz / period is its pitch at C-4, and the relative note puts A-4
// of the song where it belongs.
SampleSpec looped(int period, int cycles, double (*shape)(double), bool sixteen = true) {
  SampleSpec s;
  s.sixteen_bit = sixteen;
  s.frames.clear();
  for (int i = 0; i < period * cycles; ++i) {
    double v = shape(static_cast<double>(i % period) / period) * (sixteen ? 20000 : 90);
    s.frames.push_back(clip16(v));
  }
  s.loop = 1;
  s.loop_start = 0;
  s.loop_length = static_cast<uint32_t>(s.frames.size());
  return s;
}

double saw(double x) { return 2 * x - 1; }
double pulse(double x) { return x < 0.3 ? 1 : -1; }
double triangle(double x) { return x < 0.5 ? 4 * x - 1 : 3 - 4 * x; }

InstrumentSpec bass_instrument() {
  InstrumentSpec ins;
  ins.samples = {looped(64, 1, saw)};  // 8363 / 64: C-3 at C-4
  ins.samples[0].relative_note = 12;
  ins.samples[0].volume = 56;
  ins.volume_envelope = {{{0, 64}, {6, 40}, {30, 24}, {60, 0}}, 2, 0, 0, 3};
  ins.fadeout = 1024;
  return ins;
}

InstrumentSpec lead_instrument() {
  InstrumentSpec ins;
  ins.samples = {looped(32, 1, pulse)};  // C-4 sounds C-5: relative note -12
  ins.samples[0].relative_note = -12;
  ins.samples[0].volume = 40;
  ins.volume_envelope = {{{0, 0}, {3, 64}, {12, 48}, {40, 40}}, 3, 0, 0, 3};
  ins.fadeout = 600;
  ins.vibrato_type = 0;
  ins.vibrato_sweep = 24;
  ins.vibrato_depth = 6;
  ins.vibrato_rate = 10;
  return ins;
}

InstrumentSpec pad_instrument() {
  // Two saws a little apart: 200 and 201 cycles over the loop.
  InstrumentSpec ins;
  SampleSpec s;
  s.sixteen_bit = true;
  s.frames.clear();
  const int length = 64 * 200;
  for (int i = 0; i < length; ++i) {
    double a = std::fmod(i * 200.0 / length, 1.0), b = std::fmod(i * 201.0 / length, 1.0);
    s.frames.push_back(clip16((saw(a) + saw(b)) * 7000));
  }
  s.loop = 1;
  s.loop_start = 0;
  s.loop_length = length;
  s.relative_note = 12;
  s.volume = 30;
  ins.samples = {s};
  ins.volume_envelope = {{{0, 0}, {40, 64}, {60, 56}, {120, 0}}, 2, 0, 0, 3};
  ins.pan_envelope = {{{0, 20}, {60, 44}, {120, 20}}, 0, 0, 2, 5};
  ins.fadeout = 200;
  return ins;
}

InstrumentSpec kick_instrument() {
  InstrumentSpec ins;
  SampleSpec s;
  s.sixteen_bit = true;
  s.frames.clear();
  double phase = 0;
  for (int i = 0; i < 4000; ++i) {
    double t = i / 8363.0;
    double hz = 45 + 110 * std::exp(-t * 30);
    phase += hz / 8363.0;
    s.frames.push_back(clip16(std::sin(2 * pi * phase) * 30000 * std::exp(-t * 7)));
  }
  s.loop = 0;
  s.loop_length = 0;
  s.volume = 64;
  ins.samples = {s};
  return ins;
}

InstrumentSpec noise_instrument(int length, double decay, double tone_hz, bool bright) {
  InstrumentSpec ins;
  SampleSpec s;
  s.sixteen_bit = false;
  s.frames.clear();
  double last = 0;
  for (int i = 0; i < length; ++i) {
    double t = i / 16726.0;
    double n = noise();
    double v = bright ? n - last : n;  // a difference brightens the noise
    last = n;
    v += 0.4 * std::sin(2 * pi * tone_hz * t);
    s.frames.push_back(clip16(v * 60 * std::exp(-t * decay)));
  }
  s.loop = 0;
  s.loop_length = 0;
  s.relative_note = 12;  // recorded at 16726 Hz: C-4 plays it at that rate
  ins.samples = {s};
  return ins;
}

InstrumentSpec arp_instrument() {
  InstrumentSpec ins;
  ins.samples = {looped(32, 1, triangle, false)};
  ins.samples[0].relative_note = -12;
  ins.samples[0].volume = 34;
  ins.samples[0].pan = 200;
  ins.volume_envelope = {{{0, 64}, {10, 20}, {20, 8}}, 0, 0, 0, 1};
  return ins;
}

using Pattern = std::vector<std::vector<CellSpec>>;

// The chords: A minor, F, C, G, each for 16 rows; the root, from C-4.
constexpr int roots[4] = {-3, -7, 0, -5};
constexpr int thirds[4] = {3, 4, 4, 4};  // minor for A, major for the rest

void drums(Pattern& p, bool full, bool fill) {
  for (uint32_t r = 0; r < rows; ++r) {
    if (r % 16 == 0 || r % 16 == 10 || (full && r % 16 == 8)) p[r][0] = {note(0), kick, 0, 0, 0};
    if (r % 8 == 4) p[r][1] = {note(0), snare, 0x38, 0, 0};
    if (r % 2 == 0 && full) p[r][2] = {note(0), hat, static_cast<uint8_t>(r % 4 ? 0x18 : 0x28), 0x8, 0xA0};
  }
  if (fill) {
    for (uint32_t r = 56; r < 64; ++r) p[r][1] = {note(0), snare, static_cast<uint8_t>(0x10 + (r - 54) * 4), 0, 0};
  }
}

void bass_line(Pattern& p, int variation) {
  for (uint32_t r = 0; r < rows; r += 2) {
    int chord = r / 16;
    int step = (r / 2) % 8;
    int offset = step == 3 || step == 6 ? 12 : step == 5 && variation ? 7 : 0;
    p[r][3] = {note(roots[chord] - 12 + offset), bass, 0, 0, 0};
    if (step == 7) p[r][3] = {note(roots[chord] - 12 + 10), bass, 0, 0x3, 0x20};  // a slide
  }
}

void pad_chords(Pattern& p) {
  for (int chord = 0; chord < 4; ++chord) {
    p[chord * 16][4] = {note(roots[chord]), pad, 0, 0, 0};
    p[chord * 16][5] = {note(roots[chord] + thirds[chord] + 7), pad, 0x30, 0x8, 0x40};
    p[chord * 16 + 15][4].effect = 0xA;
    p[chord * 16 + 15][4].param = 0x02;
  }
}

void arpeggios(Pattern& p) {
  for (uint32_t r = 0; r < rows; r += 4) {
    int chord = r / 16;
    uint8_t param = static_cast<uint8_t>(thirds[chord] << 4 | 7);
    p[r][6] = {note(roots[chord] + 12), arp, 0, 0x0, param};
    p[r + 2][6] = {0, 0, 0, 0x0, param};
  }
}

// A melody on the A minor pentatonic scale, a walk the seed decides.
void melody(Pattern& p, uint32_t seed) {
  static const int scale[] = {-3, 0, 2, 4, 7, 9, 12, 14, 16};
  int at = 3;
  for (uint32_t r = 0; r < rows; r += 4) {
    seed = seed * 1664525u + 1013904223u;
    int move = static_cast<int>((seed >> 24) % 5) - 2;
    at = at + move < 0 ? 0 : at + move > 8 ? 8 : at + move;
    bool rest = ((seed >> 16) & 7) == 0;
    if (rest) {
      p[r][7] = {xm_writer::key_off, 0, 0, 0, 0};
      continue;
    }
    p[r][7] = {note(scale[at] + 12), lead, 0, 0, 0};
    if ((seed >> 12) & 1) p[r + 2][7] = {0, 0, 0, 0x4, 0x46};  // vibrato
    else p[r + 3][7] = {0, 0, 0, 0xA, 0x04};                    // fade
  }
}

Pattern make(bool drums_on, bool full, bool fill, bool bass_on, int variation, bool pad_on, bool arp_on,
             uint32_t lead_seed) {
  Pattern p = xm_writer::empty_pattern(rows, channels);
  if (drums_on) drums(p, full, fill);
  if (bass_on) bass_line(p, variation);
  if (pad_on) pad_chords(p);
  if (arp_on) arpeggios(p);
  if (lead_seed) melody(p, lead_seed);
  return p;
}

}  // namespace

std::vector<uint8_t> compose() {
  xm_writer::SongLayout layout;
  layout.channels = channels;
  layout.speed = 6;
  layout.bpm = 125;
  layout.instruments = {bass_instrument(),
                      lead_instrument(),
                      pad_instrument(),
                      kick_instrument(),
                      noise_instrument(3000, 18, 190, false),
                      noise_instrument(900, 60, 0, true),
                      arp_instrument()};
  layout.instruments[4].samples[0].volume = 48;
  layout.instruments[5].samples[0].volume = 36;
  layout.patterns = {
      make(false, false, false, false, 0, true, false, 0),      // 0: the pad alone
      make(true, false, false, false, 0, true, false, 0),       // 1: the beat comes in
      make(true, true, false, true, 0, true, false, 0),         // 2: bass
      make(true, true, true, true, 1, true, true, 0),           // 3: arpeggio, a fill
      make(true, true, false, true, 0, true, true, 11),         // 4: the tune
      make(true, true, false, true, 1, true, true, 23),         // 5: its answer
      make(true, true, true, true, 1, false, true, 37),         // 6: without the pad
      make(false, false, false, true, 0, true, true, 0),        // 7: the break
      make(true, true, false, true, 1, true, false, 51),        // 8: another tune
      make(false, false, false, false, 0, true, false, 0),      // 9: the end
  };
  // A last row that fades everything and returns to the beginning.
  layout.patterns[9][63][0] = {0, 0, 0, 0xF, 0x7D};
  layout.orders = {0, 1, 2, 3, 4, 5, 4, 6, 7, 7, 2, 3, 8, 5, 8, 6, 4, 5, 4, 6, 7, 2, 3, 9};
  return xm_writer::build(layout);
}

}  // namespace demo_song
