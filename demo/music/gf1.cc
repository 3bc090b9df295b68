// The GF1 by its ports. Offsets from the base port (2X0h):
//   000h  mix control          (bit 0: line in off, bit 1: line out off, bit 3: latches)
//   102h  voice select
//   103h  register select
//   104h  data, low byte       (16-bit registers: low byte here, then the high byte at 105h)
//   105h  data, high byte      (8-bit registers: the byte here)
//   107h  DRAM data            (at the address in registers 43h and 44h)
// Voice registers (read at the index + 80h): 00h voice control, 01h
// frequency, 02h-03h loop start, 04h-05h loop end, 06h ramp rate, 07h ramp
// start, 08h ramp end, 09h current volume, 0Ah-0Bh current position, 0Ch
// pan, 0Dh volume control, 15h (Interwave) voice mode. Global registers:
// 0Eh active voices, 19h (Interwave) global mode, 43h-44h DRAM address,
// 4Ch reset.
#include "demo/music/gf1.h"

namespace gf1 {
namespace {

constexpr uint32_t mix_control = 0x000;
constexpr uint32_t voice_select = 0x102;
constexpr uint32_t register_select = 0x103;
constexpr uint32_t data_low = 0x104;
constexpr uint32_t data_high = 0x105;
constexpr uint32_t dram_data = 0x107;

constexpr uint8_t voice_control = 0x00;
constexpr uint8_t frequency_control = 0x01;
constexpr uint8_t loop_start_high = 0x02;
constexpr uint8_t loop_end_high = 0x04;
constexpr uint8_t ramp_rate = 0x06;
constexpr uint8_t ramp_start = 0x07;
constexpr uint8_t ramp_end = 0x08;
constexpr uint8_t current_volume = 0x09;
constexpr uint8_t current_position_high = 0x0A;
constexpr uint8_t pan_position = 0x0C;
constexpr uint8_t volume_control = 0x0D;
constexpr uint8_t active_voices = 0x0E;
constexpr uint8_t voice_mode = 0x15;       // Interwave
constexpr uint8_t global_mode = 0x19;      // Interwave
constexpr uint8_t dram_address_low = 0x43;
constexpr uint8_t dram_address_high = 0x44;
constexpr uint8_t reset_register = 0x4C;

// Voice control bits.
constexpr uint8_t voice_stopped = 0x01;
constexpr uint8_t voice_stop = 0x02;
constexpr uint8_t voice_16_bit = 0x04;
constexpr uint8_t voice_loop = 0x08;
constexpr uint8_t voice_bidirectional = 0x10;
// Volume control bits.
constexpr uint8_t ramp_stop = 0x03;
constexpr uint8_t ramp_down = 0x40;

constexpr uint32_t bank_bytes = 256 * 1024;
constexpr uint32_t min_voices = 14;
constexpr uint32_t interwave_voices = 32;
// The GF1 mixes its active voices in turn: 14 voices give 44.1 kHz.
constexpr uint32_t voice_clock_hz = 617400;
constexpr uint8_t fast_ramp = 0x3F;   // a step of 63 every output frame
constexpr uint8_t smooth_ramp = 0x1C;

}  // namespace

uint16_t log_volume(uint32_t linear) {
  if (linear == 0) return 0;
  if (linear > 65535) linear = 65535;
  // Exponent: the top bit; mantissa: the 8 bits below it.
  uint32_t exponent = 15;
  while (!(linear & (1u << exponent))) --exponent;
  uint32_t mantissa = exponent >= 8 ? (linear >> (exponent - 8)) & 0xFF : (linear << (8 - exponent)) & 0xFF;
  return static_cast<uint16_t>(exponent << 8 | mantissa);
}

void Card::out8(uint32_t offset, uint8_t value) const {
  uint16_t p = static_cast<uint16_t>(base_ + offset);
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(p));
}

uint8_t Card::in8(uint32_t offset) const {
  uint16_t p = static_cast<uint16_t>(base_ + offset);
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(p));
  return value;
}

void Card::select_voice(uint32_t voice) const { out8(voice_select, static_cast<uint8_t>(voice)); }

void Card::write8(uint8_t reg, uint8_t value) const {
  out8(register_select, reg);
  out8(data_high, value);
}

void Card::write16(uint8_t reg, uint16_t value) const {
  out8(register_select, reg);
  out8(data_low, static_cast<uint8_t>(value));
  out8(data_high, static_cast<uint8_t>(value >> 8));
}

uint8_t Card::read8(uint8_t reg) const {
  out8(register_select, reg);
  return in8(data_high);
}

void Card::poke(uint32_t address, uint8_t value) const {
  write16(dram_address_low, static_cast<uint16_t>(address));
  write8(dram_address_high, static_cast<uint8_t>(address >> 16));
  out8(dram_data, value);
}

uint8_t Card::peek(uint32_t address) const {
  write16(dram_address_low, static_cast<uint16_t>(address));
  write8(dram_address_high, static_cast<uint8_t>(address >> 16));
  return in8(dram_data);
}

// The card wants a few microseconds between some writes: a few reads of a
// port give them.
void Card::delay() const {
  for (int i = 0; i < 7; ++i) in8(mix_control + 6);
}

void Card::reset() {
  write8(reset_register, 0);  // bit 0 clear: held in reset
  delay();
  delay();
  write8(reset_register, 1);  // running
  delay();
  delay();
}

bool Card::probe(uint32_t base, bool interwave) {
  base_ = base;
  interwave_ = interwave;
  memory_bytes_ = 0;
  reset();
  if ((read8(reset_register) & 1) != 1) return false;
  // Poke and peek the first bytes of DRAM.
  poke(0, 0xAA);
  poke(1, 0x55);
  if (peek(0) != 0xAA || peek(1) != 0x55) return false;
  // Size it: each 256 KB bank that keeps its own byte while bank 0 keeps
  // its own is memory (a missing bank reads back something else, or
  // mirrors bank 0).
  uint32_t banks = interwave ? 64 : 4;  // up to 16 MB, the GF1 1 MB
  uint32_t found = 1;
  poke(0, 0);
  for (uint32_t bank = 1; bank < banks; ++bank) {
    uint8_t mark = static_cast<uint8_t>(0x40 + bank);
    poke(bank * bank_bytes, mark);
    if (peek(bank * bank_bytes) != mark || peek(0) != 0) break;
    found = bank + 1;
  }
  memory_bytes_ = found * bank_bytes;
  out8(mix_control, 0x08);      // line out on, line in on, latches on
  write8(reset_register, 3);    // running, output on
  if (interwave_) write8(global_mode, 1);  // enhanced mode
  return true;
}

// Format notes: 16-bit samples. The GF1 reads a 16-bit voice's data at
// twice its address within the address's 256 KB bank; the address given
// is therefore bank | (byte offset in the bank / 2), and such a sample
// cannot cross a bank.
uint32_t Card::voice_address(uint32_t address, bool sixteen_bit) const {
  if (!sixteen_bit) return address;
  return (address & ~(bank_bytes - 1)) | ((address & (bank_bytes - 1)) >> 1);
}

// A voice address register pair: high = bits 19-7 of the address, low =
// bits 6-0 in its bits 15-9 (bits 8-0: the fraction).
void Card::write_address(uint8_t high_reg, uint32_t address, bool sixteen_bit) const {
  uint32_t a = voice_address(address, sixteen_bit);
  write16(high_reg, static_cast<uint16_t>((a >> 7) & 0x1FFF));
  write16(static_cast<uint8_t>(high_reg + 1), static_cast<uint16_t>((a & 0x7F) << 9));
}

void Card::upload(const xm::Song& song) {
  song_ = &song;
  samples_placed_ = samples_skipped_ = 0;
  uint32_t next = 32;  // the first bytes of DRAM were the probe's
  for (uint32_t s = 0; s < song.sample_count; ++s) {
    const xm::Sample& sample = song.samples[s];
    placements_[s] = Placement{};
    if (sample.length == 0) continue;
    uint32_t width = sample.sixteen_bit ? 2 : 1;
    // One frame more after the end: the card interpolates towards it, and
    // a voice that reached the end of a sample without a loop stops there
    // and goes on sounding it: silence.
    uint32_t bytes = (sample.length + 1) * width;
    uint32_t at = (next + 31) & ~31u;
    if (sample.sixteen_bit && (at & (bank_bytes - 1)) + bytes > bank_bytes) {
      at = (at + bank_bytes - 1) & ~(bank_bytes - 1);  // to the next bank
    }
    if (bytes > memory_bytes_ || at > memory_bytes_ - bytes) {
      ++samples_skipped_;
      continue;
    }
    // Decode the deltas into DRAM, a byte at a time.
    xm::DeltaDecoder decoder;
    uint32_t high = 0xFFFFFFFFu;
    int16_t first_of_loop = 0, value = 0;
    for (uint32_t i = 0; i <= sample.length; ++i) {
      if (i < sample.length) {
        value = decoder.next(song, sample, i);
        if (i == sample.loop_start) first_of_loop = value;
      } else if (sample.loop == xm::LoopType::forward) {
        value = first_of_loop;
      } else if (sample.loop == xm::LoopType::none) {
        value = 0;
      }
      for (uint32_t b = 0; b < width; ++b) {
        uint32_t address = at + i * width + b;
        if ((address >> 16) != high) {
          high = address >> 16;
          write8(dram_address_high, static_cast<uint8_t>(high));
        }
        write16(dram_address_low, static_cast<uint16_t>(address));
        uint8_t byte = width == 2 ? static_cast<uint8_t>(static_cast<uint16_t>(value) >> (8 * b))
                                  : static_cast<uint8_t>(value >> 8);
        out8(dram_data, byte);
      }
    }
    placements_[s].address = at;
    next = at + bytes;
    ++samples_placed_;
  }
}

void Card::start(uint32_t count) {
  voices_ = interwave_ ? interwave_voices : (count < min_voices ? min_voices : count);
  output_rate_hz_ = interwave_ ? 44100 : voice_clock_hz / voices_;
  if (!interwave_) write8(active_voices, static_cast<uint8_t>(0xC0 | (voices_ - 1)));
  for (uint32_t v = 0; v < voices_; ++v) {
    select_voice(v);
    write8(voice_control, voice_stopped | voice_stop);
    write8(volume_control, ramp_stop);
    write16(current_volume, 0);
    if (interwave_) write8(voice_mode, v < count ? 0x00 : 0x02);  // bit 1: voice off
    state_[v] = VoiceState{};
  }
}

void Card::silence() {
  for (uint32_t v = 0; v < voices_; ++v) {
    select_voice(v);
    write8(volume_control, ramp_stop);
    write16(current_volume, 0);
    write8(voice_control, voice_stopped | voice_stop);
    state_[v] = VoiceState{};
  }
}

// Moves the voice's volume from where it is to `volume` by the card's ramp.
void Card::ramp_to(uint32_t voice, uint16_t volume, uint8_t rate) {
  VoiceState& st = state_[voice];
  if (volume == st.volume) return;
  uint16_t low = volume < st.volume ? volume : st.volume;
  uint16_t high = volume < st.volume ? st.volume : volume;
  write8(volume_control, ramp_stop);
  write16(current_volume, static_cast<uint16_t>(st.volume << 4));
  st.volume = volume;
  if ((low >> 4) == (high >> 4)) {  // closer than the ramp's resolution
    write16(current_volume, static_cast<uint16_t>(volume << 4));
    return;
  }
  write8(ramp_rate, rate);
  write8(ramp_start, static_cast<uint8_t>(low >> 4));
  write8(ramp_end, static_cast<uint8_t>(high >> 4));
  write8(volume_control, volume == low ? ramp_down : 0);
}

void Card::set_frequency(uint32_t voice, uint32_t frequency) {
  VoiceState& st = state_[voice];
  if (frequency == st.frequency) return;
  st.frequency = frequency;
  // Frames of the sample per output frame, in 6.9 fixed point, above bit 0.
  uint32_t fc = frequency > 0x7FFFFFFFu ? 0x7FFF
                                         : (frequency * 2 + output_rate_hz_ / 2) / output_rate_hz_;
  if (fc > 0x7FFF) fc = 0x7FFF;
  write16(frequency_control, static_cast<uint16_t>(fc << 1));
}

void Card::set_pan(uint32_t voice, uint8_t pan) {
  uint8_t p = pan >> 4;
  if (p == state_[voice].pan) return;
  state_[voice].pan = p;
  write8(pan_position, p);
}

void Card::start_note(uint32_t voice, const xm::Voice& v) {
  VoiceState& st = state_[voice];
  st.pending = false;
  const xm::Sample& s = song_->samples[v.sample];
  uint32_t at = placements_[v.sample].address;
  bool wide = s.sixteen_bit;
  uint32_t width = wide ? 2 : 1;
  uint8_t mode = wide ? voice_16_bit : 0;
  uint32_t start = at + v.offset * width;
  uint32_t begin = at, end = at + s.length * width;  // the silent frame
  if (s.loop != xm::LoopType::none) {
    begin = at + s.loop_start * width;
    end = at + (s.loop_start + s.loop_length) * width;
    mode |= voice_loop;
    if (s.loop == xm::LoopType::ping_pong) mode |= voice_bidirectional;
  }
  write8(voice_control, voice_stopped | voice_stop);
  write_address(loop_start_high, begin, wide);
  write_address(loop_end_high, end, wide);
  write_address(current_position_high, start, wide);
  st.volume = 0;
  write16(current_volume, 0);
  st.sample = v.sample;
  set_frequency(voice, v.frequency);
  set_pan(voice, v.pan);
  write8(voice_control, mode);
  ramp_to(voice, log_volume(v.volume), fast_ramp);
}

void Card::apply(const xm::Voice* voices, uint32_t count) {
  if (song_ == nullptr) return;
  for (uint32_t c = 0; c < count && c < voices_; ++c) {
    const xm::Voice& v = voices[c];
    VoiceState& st = state_[c];
    select_voice(c);
    bool placed = v.sample != xm::no_sample && placements_[v.sample].address != no_address;
    if (v.trigger && placed) {
      // Fade what plays now; the new note starts on the next interrupt.
      st.pending = true;
      st.next = v;
      ramp_to(c, 0, fast_ramp);
      continue;
    }
    if (!placed || v.sample != st.sample) {
      if (st.pending) st.next.volume = 0;
      ramp_to(c, 0, fast_ramp);
      st.sample = xm::no_sample;
      continue;
    }
    if (st.pending) {
      st.next.frequency = v.frequency;
      st.next.volume = v.volume;
      st.next.pan = v.pan;
      continue;
    }
    set_frequency(c, v.frequency);
    set_pan(c, v.pan);
    ramp_to(c, log_volume(v.volume), smooth_ramp);
  }
}

void Card::poll() {
  for (uint32_t c = 0; c < voices_; ++c) {
    VoiceState& st = state_[c];
    if (!st.pending) continue;
    select_voice(c);
    // Wait for the fade (a few interrupts at most) when the card is slow.
    bool fading = !(read8(volume_control | 0x80) & 1);
    if (fading && ++st.waits < 4) continue;
    st.waits = 0;
    start_note(c, st.next);
  }
}

}  // namespace gf1
