#include "machine/chips/gf1.h"

#include <algorithm>

namespace machine {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr uint64_t gf1_frame_ps_per_voice = 1'619'695'497;  // 1.619695497 us, in 10^-15 s
constexpr uint64_t fs_per_ns = 1'000'000;
constexpr uint64_t enhanced_rate_hz = 44'100;
constexpr uint64_t ns_per_s = 1'000'000'000;
constexpr uint32_t mix_chunk_frames = 512;
constexpr int min_voices = 14;
constexpr uint64_t timer_tick_ns[2] = {80'000, 320'000};
constexpr uint64_t dma_transfers_per_s = 650'000;  // rate bits 00; 01, 10, 11 divide by 2, 3, 4

// Latch codes to lines.
constexpr int irq_of_code[8] = {-1, 9, 5, 3, 7, 11, 12, 15};  // IRQ 2 arrives as IRQ 9
constexpr int dma_of_code[8] = {-1, 1, 3, 5, 6, 7, -1, -1};

// Ports, relative to the base.
constexpr uint16_t mix_control_port = 0x0;
constexpr uint16_t irq_status_port = 0x6;
constexpr uint16_t timer_select_port = 0x8;
constexpr uint16_t timer_data_port = 0x9;
constexpr uint16_t latch_port = 0xB;
constexpr uint16_t midi_control_port = 0x100;
constexpr uint16_t midi_data_port = 0x101;
constexpr uint16_t voice_select_port = 0x102;
constexpr uint16_t register_select_port = 0x103;
constexpr uint16_t data_low_port = 0x104;
constexpr uint16_t data_high_port = 0x105;
constexpr uint16_t dram_port = 0x107;

constexpr uint8_t timer_control_register = 0x04;  // at 2X8h, for 2X9h
constexpr uint8_t midi_transmit_empty = 0x02;

// Mix control bits.
constexpr uint8_t output_off = 0x02;
constexpr uint8_t latches_on = 0x08;
constexpr uint8_t irq_latch_select = 0x40;

// Registers.
namespace reg {
constexpr uint8_t voice_control = 0x00;
constexpr uint8_t frequency = 0x01;
constexpr uint8_t start_high = 0x02;
constexpr uint8_t start_low = 0x03;
constexpr uint8_t end_high = 0x04;
constexpr uint8_t end_low = 0x05;
constexpr uint8_t ramp_rate = 0x06;
constexpr uint8_t ramp_start = 0x07;
constexpr uint8_t ramp_end = 0x08;
constexpr uint8_t current_volume = 0x09;
constexpr uint8_t current_high = 0x0A;
constexpr uint8_t current_low = 0x0B;
constexpr uint8_t pan = 0x0C;
constexpr uint8_t volume_control = 0x0D;
constexpr uint8_t active_voices = 0x0E;
constexpr uint8_t irq_source = 0x0F;
constexpr uint8_t voice_mode = 0x15;   // Interwave
constexpr uint8_t global_mode = 0x19;  // Interwave
constexpr uint8_t dma_control = 0x41;
constexpr uint8_t dma_start = 0x42;
constexpr uint8_t dram_low = 0x43;
constexpr uint8_t dram_high = 0x44;
constexpr uint8_t timer_control = 0x45;
constexpr uint8_t timer1_count = 0x46;
constexpr uint8_t timer2_count = 0x47;
constexpr uint8_t sampling_rate = 0x48;
constexpr uint8_t sampling_control = 0x49;
constexpr uint8_t reset_register = 0x4C;
constexpr uint8_t version = 0x5B;  // Interwave
}  // namespace reg
constexpr uint8_t read_back = 0x80;  // voice registers read at index | 80h

// 41h bits.
constexpr uint8_t dma_go = 0x01;
constexpr uint8_t dma_to_memory = 0x02;
constexpr uint8_t dma_sixteen_bit_channel = 0x04;
constexpr uint8_t dma_irq_enable = 0x20;
constexpr uint8_t dma_sixteen_bit_data = 0x40;
constexpr uint8_t dma_irq_pending = 0x40;  // on read
constexpr uint8_t dma_invert = 0x80;

// 4Ch bits.
constexpr uint8_t run = 0x01;
constexpr uint8_t dac_on = 0x02;
constexpr uint8_t irqs_on = 0x04;

constexpr uint8_t version_high = 0x10;  // Interwave 5Bh bits 7-4
constexpr uint8_t voice_off = 0x02;     // Interwave 15h bit 1

uint8_t code_of(const int (&table)[8], int value) {
  if (value == 2) value = 9;
  for (uint8_t code = 1; code < 8; ++code) {
    if (table[code] == value) return code;
  }
  return 0;
}

uint64_t timer_period_ns(int timer, uint8_t count) {
  return (256 - uint64_t{count}) * timer_tick_ns[timer];
}

// One frame lasts num / den nanoseconds.
void frame_period(bool enhanced, int voices, u128& num, u128& den) {
  if (enhanced) {
    num = ns_per_s;
    den = enhanced_rate_hz;
  } else {
    num = u128{gf1_frame_ps_per_voice} * static_cast<uint64_t>(voices);
    den = fs_per_ns;
  }
}

}  // namespace

Gf1::Gf1(const SoundCardConfig& config, IrqLine& irq_line, DmaLine& dma)
    : config_(config), irq_line_(irq_line), dma_(dma), dram_(dram_bytes, open_bus) {
  config_.dram_kb = std::clamp<uint32_t>(config_.dram_kb / 256 * 256, 256, 1024);
  std::fill(dram_.begin(), dram_.begin() + config_.dram_kb * 1024, uint8_t{0});
  irq_latch_ = code_of(irq_of_code, config_.irq);
  dma_latch_ = code_of(dma_of_code, config_.dma);
}

int Gf1::irq() const {
  return mix_control_ & latches_on ? irq_of_code[irq_latch_ & 7] : -1;
}

int Gf1::dma_channel() const {
  return mix_control_ & latches_on ? dma_of_code[dma_latch_ & 7] : -1;
}

void Gf1::dram_poke(uint32_t address, uint8_t value) {
  if (has(address)) dram_[address & gf1::dram_mask] = value;
}

// ---- Time -----------------------------------------------------------------

double Gf1::frame_rate_hz() const {
  if (enhanced_mode()) return static_cast<double>(enhanced_rate_hz);
  return 1e15 / static_cast<double>(gf1_frame_ps_per_voice * static_cast<uint64_t>(active_voices_));
}

uint64_t Gf1::frames_at(uint64_t t_ns) const {
  if (t_ns <= base_ns_) return base_frame_;
  u128 num = 0, den = 0;
  frame_period(enhanced_mode(), active_voices_, num, den);
  return base_frame_ + static_cast<uint64_t>(u128{t_ns - base_ns_} * den / num);
}

uint64_t Gf1::time_of_frame(uint64_t frame) const {
  if (frame <= base_frame_) return base_ns_;
  u128 num = 0, den = 0;
  frame_period(enhanced_mode(), active_voices_, num, den);
  u128 t = (u128{frame - base_frame_} * num + den - 1) / den;
  return base_ns_ + static_cast<uint64_t>(t);
}

void Gf1::rebase() {
  base_ns_ = now_ns_;
  base_frame_ = frames_;
}

void Gf1::advance_to(uint64_t t_ns) {
  if (t_ns <= now_ns_) return;
  uint64_t target = frames_at(t_ns);
  if (target > frames_) render(target - frames_);
  run_timers(t_ns);
  now_ns_ = t_ns;
  run_dma(t_ns);
  update_irq_line();
}

bool Gf1::audible() const {
  return (reset_ & (run | dac_on)) == (run | dac_on) && !(mix_control_ & output_off);
}

void Gf1::render(uint64_t frames) {
  bool hear = (sink_ || voice_sink_) && audible();
  int count = enhanced_mode() ? voices : active_voices_;
  double rate_hz = frame_rate_hz();
  while (frames > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, mix_chunk_frames));
    mix_.assign(2 * size_t{n}, 0.0f);
    for (int i = 0; i < voices; ++i) {
      Gf1Voice& v = voices_[i];
      bool runs = (reset_ & run) && i < count && !(enhanced_mode() && (v.mode & voice_off));
      if (!voice_sink_) {
        if (runs) run_voice(v, dram_.data(), gains_, hear ? mix_.data() : nullptr, n);
        continue;
      }
      // The voice alone, then into the mix: the same sums as above.
      voice_mix_.assign(2 * size_t{n}, 0.0f);
      if (runs) run_voice(v, dram_.data(), gains_, hear ? voice_mix_.data() : nullptr, n);
      voice_sink_(i, voice_mix_, rate_hz);
      for (size_t k = 0; k < voice_mix_.size(); ++k) mix_[k] += voice_mix_[k];
    }
    if (sink_) sink_(mix_, rate_hz);
    frames_ += n;
    frames -= n;
  }
}

void Gf1::run_timers(uint64_t t_ns) {
  for (int i = 0; i < 2; ++i) {
    Timer& timer = timers_[i];
    while (timer.running && timer.next_ns <= t_ns) {
      if (!timer.masked) {
        timer.expired = true;
        if (timer_control_ & (0x04 << i)) timer_irq_[i] = true;
      }
      timer.next_ns += timer_period_ns(i, timer.count);
    }
  }
}

// DMA moves one transfer every 1/650,000 s (slower by the rate bits), as
// long as the DMA controller serves the channel, until its terminal count.
void Gf1::run_dma(uint64_t t_ns) {
  if (!dma_running_) return;
  int channel = dma_channel();
  uint64_t divisor = ((dma_control_ >> 3) & 3) + 1;
  uint64_t due = static_cast<uint64_t>(u128{t_ns - dma_start_ns_} * dma_transfers_per_s /
                                       (u128{divisor} * ns_per_s));
  bool sixteen_data = (dma_control_ & dma_sixteen_bit_data) != 0;
  bool invert = (dma_control_ & dma_invert) != 0;
  while (dma_running_ && dma_done_ < due) {
    bool word = channel >= 4;
    uint32_t at = dma_address();
    bool terminal = false;
    if (dma_control_ & dma_to_memory) {
      uint16_t data = dram_[at];
      if (word) data = static_cast<uint16_t>(data | dram_[(at + 1) & gf1::dram_mask] << 8);
      std::optional<bool> done = dma_.dma_write(channel, data);
      if (!done) return;  // the channel is not served: the card waits
      terminal = *done;
    } else {
      std::optional<DmaLine::Transfer> t = dma_.dma_read(channel);
      if (!t) return;
      terminal = t->terminal_count;
      for (uint32_t i = 0; i < (word ? 2u : 1u); ++i) {
        uint8_t byte = static_cast<uint8_t>(t->data >> (8 * i));
        // Inverting the top bit turns unsigned samples signed: every byte of
        // 8-bit data, the high byte (odd address) of 16-bit data.
        bool top = !sixteen_data || ((dma_offset_ + i) & 1);
        if (invert && top) byte ^= 0x80;
        dram_poke(at + i, byte);
      }
    }
    dma_offset_ += word ? 2 : 1;
    ++dma_done_;
    if (terminal) {
      dma_running_ = false;
      dma_control_ &= static_cast<uint8_t>(~dma_go);
      if (dma_control_ & dma_irq_enable) dma_irq_ = true;
    }
  }
}

uint32_t Gf1::dma_address() const {
  uint32_t start = uint32_t{dma_start_} << 4;
  if (dma_control_ & dma_sixteen_bit_channel) start = gf1::sixteen_bit_address(start);
  return (start + dma_offset_) & gf1::dram_mask;
}

bool Gf1::irq_line_can_rise() const {
  return !line_high_ && (reset_ & (run | irqs_on)) == (run | irqs_on) && irq() >= 0;
}

uint64_t Gf1::next_event_ns() const {
  if (!irq_line_can_rise()) return never;  // no new edge can come
  uint64_t next = never;
  for (int i = 0; i < 2; ++i) {
    const Timer& timer = timers_[i];
    if (timer.running && !timer.masked && (timer_control_ & (0x04 << i))) {
      next = std::min(next, timer.next_ns);
    }
  }
  int count = enhanced_mode() ? voices : active_voices_;
  for (int i = 0; i < count; ++i) {
    const Gf1Voice& v = voices_[i];
    if (enhanced_mode() && (v.mode & voice_off)) continue;
    if (uint64_t frames = frames_to_voice_irq(v)) {
      next = std::min(next, time_of_frame(frames_ + frames));
    }
  }
  if (dma_running_ && (dma_control_ & dma_irq_enable)) {
    if (uint32_t left = dma_.transfers_left(dma_channel())) {
      uint64_t divisor = ((dma_control_ >> 3) & 3) + 1;
      u128 last = u128{dma_done_ + left} * divisor * ns_per_s;
      uint64_t t = dma_start_ns_ + static_cast<uint64_t>((last + dma_transfers_per_s - 1) /
                                                         dma_transfers_per_s);
      next = std::min(next, std::max(t, now_ns_ + 1));
    }
  }
  return next;
}

uint8_t Gf1::irq_status() const {
  uint8_t status = 0;
  if (timer_irq_[0]) status |= 0x04;
  if (timer_irq_[1]) status |= 0x08;
  for (const Gf1Voice& v : voices_) {
    if (v.control & gf1::irq_pending) status |= 0x20;
    if (v.volume_control & gf1::irq_pending) status |= 0x40;
  }
  if (dma_irq_) status |= 0x80;
  return status;
}

// The card drives its IRQ line high while any source waits and IRQs are
// on; the interrupt controller sees the rising edge.
void Gf1::update_irq_line() {
  bool high = (reset_ & (run | irqs_on)) == (run | irqs_on) && irq_status() != 0;
  if (high && !line_high_ && irq() >= 0) irq_line_.raise_irq(irq());
  line_high_ = high;
}

// ---- Ports ----------------------------------------------------------------

uint8_t Gf1::read(uint16_t port) {
  uint16_t offset = static_cast<uint16_t>(port - config_.port);
  uint8_t value = peek(port);
  if (offset == data_high_port) {
    // Reading an 8-bit register that reports IRQs acknowledges them.
    if (register_select_ == (read_back | reg::irq_source)) clear_irq_source();
    if (register_select_ == reg::dma_control) dma_irq_ = false;
    update_irq_line();
  }
  return value;
}

uint8_t Gf1::peek(uint16_t port) const {
  uint16_t offset = static_cast<uint16_t>(port - config_.port);
  switch (offset) {
    case irq_status_port:
      return irq_status();
    case timer_select_port: {
      uint8_t status = 0;
      if (timers_[0].expired) status |= 0x40;
      if (timers_[1].expired) status |= 0x20;
      if (status) status |= 0x80;
      return status;
    }
    case midi_control_port:
      return midi_transmit_empty;
    case midi_data_port:
      return 0x00;
    case voice_select_port:
      return voice_select_;
    case register_select_port:
      return register_select_;
    case data_low_port:
      return static_cast<uint8_t>(register_value(register_select_));
    case data_high_port:
      return static_cast<uint8_t>(register_value(register_select_) >> 8);
    case dram_port:
      return dram_[dram_address_ & gf1::dram_mask];
    default:
      return open_bus;  // write-only and undecoded ports
  }
}

void Gf1::write(uint16_t port, uint8_t value) {
  uint16_t offset = static_cast<uint16_t>(port - config_.port);
  switch (offset) {
    case mix_control_port:
      mix_control_ = value;
      break;
    case timer_select_port:
      timer_select_ = value;
      break;
    case timer_data_port:
      if (timer_select_ == timer_control_register) write_timer_control(value);
      break;
    case latch_port:
      (mix_control_ & irq_latch_select ? irq_latch_ : dma_latch_) = value;
      break;
    case voice_select_port:
      voice_select_ = value;
      break;
    case register_select_port:
      register_select_ = value;
      break;
    case data_low_port:
      data_low_ = value;
      break;
    case data_high_port:
      write_register(register_select_, sixteen_bit_register(register_select_)
                                           ? static_cast<uint16_t>(data_low_ | value << 8)
                                           : value);
      break;
    case dram_port:
      dram_poke(dram_address_, value);
      break;
    default:
      break;
  }
  update_irq_line();
}

void Gf1::write_timer_control(uint8_t value) {
  if (value & 0x80) {  // clear the expired flags; nothing else
    timers_[0].expired = timers_[1].expired = false;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    Timer& timer = timers_[i];
    timer.masked = (value & (i == 0 ? 0x40 : 0x20)) != 0;
    bool start = (value & (1 << i)) != 0;
    if (start && !timer.running) timer.next_ns = now_ns_ + timer_period_ns(i, timer.count);
    timer.running = start;
  }
}

// ---- Registers --------------------------------------------------------------

bool Gf1::sixteen_bit_register(uint8_t index) {
  switch (index) {
    case reg::frequency:
    case reg::start_high:
    case reg::start_low:
    case reg::end_high:
    case reg::end_low:
    case reg::current_volume:
    case reg::current_high:
    case reg::current_low:
    case reg::dma_start:
    case reg::dram_low:
      return true;
    default:
      return false;
  }
}

void Gf1::write_register(uint8_t index, uint16_t value) {
  bool interwave = config_.model == SoundCardModel::interwave;
  if (index <= reg::volume_control || (interwave && index == reg::voice_mode)) {
    write_voice_register(voices_[voice_select_ & 31], index, value);
    return;
  }
  uint8_t byte = static_cast<uint8_t>(value);
  switch (index) {
    case reg::active_voices:
      rebase();
      active_voices_ = std::clamp((byte & 0x3F) + 1, min_voices, int{voices});
      break;
    case reg::global_mode:
      if (!interwave) break;
      rebase();
      global_mode_ = byte;
      break;
    case reg::dma_control:
      dma_control_ = byte;
      dma_running_ = (byte & dma_go) != 0;
      dma_start_ns_ = now_ns_;
      dma_done_ = 0;
      dma_offset_ = 0;
      break;
    case reg::dma_start:
      dma_start_ = value;
      break;
    case reg::dram_low:
      dram_address_ = (dram_address_ & 0xF0000) | value;
      break;
    case reg::dram_high:
      dram_address_ = (dram_address_ & 0x0FFFF) | uint32_t{byte & 0x0Fu} << 16;
      break;
    case reg::timer_control:
      timer_control_ = byte;
      if (!(byte & 0x04)) timer_irq_[0] = false;
      if (!(byte & 0x08)) timer_irq_[1] = false;
      break;
    case reg::timer1_count:
      timers_[0].count = byte;
      break;
    case reg::timer2_count:
      timers_[1].count = byte;
      break;
    case reg::sampling_rate:
      sampling_rate_ = byte;
      break;
    case reg::sampling_control:
      sampling_control_ = byte;
      break;
    case reg::reset_register: {
      bool leaving = !(reset_ & run) && (byte & run);
      if (!(byte & run)) reset();
      reset_ = leaving ? run : byte & (run | dac_on | irqs_on);
      break;
    }
    case reg::version:
      if (interwave) version_low_ = byte & 0x0F;
      break;
    default:
      break;  // no such register: the write goes nowhere
  }
}

void Gf1::write_voice_register(Gf1Voice& v, uint8_t index, uint16_t value) {
  uint8_t byte = static_cast<uint8_t>(value);
  // Control registers: either stop bit stops; clearing the IRQ enable
  // drops an IRQ still waiting.
  auto control = [byte](uint8_t old) {
    uint8_t next = byte & static_cast<uint8_t>(~gf1::irq_pending);
    if (next & gf1::halted) next |= gf1::halted;
    if ((next & gf1::irq_enable) && (old & gf1::irq_pending)) next |= gf1::irq_pending;
    return next;
  };
  switch (index) {
    case reg::voice_control:
      v.control = control(v.control);
      break;
    case reg::frequency:
      v.frequency = value;
      break;
    case reg::start_high:
      v.start = (v.start & 0xFFFF) | uint32_t{value & 0x1FFFu} << 16;
      break;
    case reg::start_low:
      v.start = (v.start & ~0xFFFFu) | (value & 0xFFE0u);
      break;
    case reg::end_high:
      v.end = (v.end & 0xFFFF) | uint32_t{value & 0x1FFFu} << 16;
      break;
    case reg::end_low:
      v.end = (v.end & ~0xFFFFu) | (value & 0xFFE0u);
      break;
    case reg::ramp_rate:
      v.ramp_rate = byte;
      break;
    case reg::ramp_start:
      v.ramp_start = byte;
      break;
    case reg::ramp_end:
      v.ramp_end = byte;
      break;
    case reg::current_volume:
      v.volume = static_cast<uint16_t>(value >> 4);
      break;
    case reg::current_high:
      v.current = (v.current & 0xFFFF) | uint32_t{value & 0x1FFFu} << 16;
      break;
    case reg::current_low:
      v.current = (v.current & ~0xFFFFu) | value;
      break;
    case reg::pan:
      v.pan = byte & 0x0F;
      break;
    case reg::volume_control:
      if (v.volume_control & gf1::halted) v.ramp_frames = 0;  // a ramp starts afresh
      v.volume_control = control(v.volume_control);
      break;
    case reg::voice_mode:
      v.mode = byte;
      break;
    default:
      break;
  }
}

// A register's value as the data ports show it: 16-bit registers whole,
// 8-bit ones in the high byte (port 3X5h).
uint16_t Gf1::register_value(uint8_t index) const {
  bool interwave = config_.model == SoundCardModel::interwave;
  uint8_t reg = index & 0x7F;
  if ((index & read_back) && (reg <= reg::volume_control || (interwave && reg == reg::voice_mode))) {
    return read_voice_register(voices_[voice_select_ & 31], reg);
  }
  auto high = [](uint32_t byte) { return static_cast<uint16_t>((byte & 0xFF) << 8); };
  switch (index) {
    case read_back | reg::active_voices:
      return high(0xC0u | static_cast<uint32_t>(active_voices_ - 1));
    case read_back | reg::irq_source:
      return high(irq_source());
    case read_back | reg::global_mode:
      return interwave ? high(global_mode_) : 0xFFFF;
    case reg::dma_control: {
      return high((dma_control_ & static_cast<uint8_t>(~dma_irq_pending)) |
                  (dma_irq_ ? dma_irq_pending : 0));
    }
    case reg::dma_start:
      return dma_start_;
    case reg::dram_low:
      return static_cast<uint16_t>(dram_address_);
    case reg::dram_high:
      return high(dram_address_ >> 16);
    case reg::timer_control:
      return high(timer_control_);
    case reg::timer1_count:
      return high(timers_[0].count);
    case reg::timer2_count:
      return high(timers_[1].count);
    case reg::sampling_rate:
      return high(sampling_rate_);
    case reg::sampling_control:
      return high(sampling_control_ & static_cast<uint8_t>(~0x40));  // nothing is sampled
    case reg::reset_register:
      return high(reset_);
    case reg::version:
      return interwave ? high(version_high | version_low_) : 0xFFFF;
    default:
      return 0xFFFF;  // no such register: the bus floats
  }
}

uint16_t Gf1::read_voice_register(const Gf1Voice& v, uint8_t index) const {
  auto high = [](uint32_t byte) { return static_cast<uint16_t>((byte & 0xFF) << 8); };
  switch (index) {
    case reg::voice_control:
      return high(v.control);
    case reg::frequency:
      return v.frequency;
    case reg::start_high:
      return static_cast<uint16_t>(v.start >> 16 & 0x1FFF);
    case reg::start_low:
      return static_cast<uint16_t>(v.start & 0xFFE0);
    case reg::end_high:
      return static_cast<uint16_t>(v.end >> 16 & 0x1FFF);
    case reg::end_low:
      return static_cast<uint16_t>(v.end & 0xFFE0);
    case reg::ramp_rate:
      return high(v.ramp_rate);
    case reg::ramp_start:
      return high(v.ramp_start);
    case reg::ramp_end:
      return high(v.ramp_end);
    case reg::current_volume:
      return static_cast<uint16_t>(v.volume << 4);
    case reg::current_high:
      return static_cast<uint16_t>(v.current >> 16 & 0x1FFF);
    case reg::current_low:
      return static_cast<uint16_t>(v.current & 0xFFFF);
    case reg::pan:
      return high(v.pan);
    case reg::volume_control:
      return high(v.volume_control);
    case reg::voice_mode:
      return high(v.mode);
    default:
      return 0xFFFF;
  }
}

// 8Fh: the lowest voice with an IRQ waiting; bit 7 clear for its wave IRQ,
// bit 6 clear for its ramp IRQ; E0h when none waits.
uint8_t Gf1::irq_source() const {
  for (int i = 0; i < voices; ++i) {
    const Gf1Voice& v = voices_[i];
    bool wave = (v.control & gf1::irq_pending) != 0;
    bool ramp = (v.volume_control & gf1::irq_pending) != 0;
    if (wave || ramp) return static_cast<uint8_t>(0x20 | i | (wave ? 0 : 0x80) | (ramp ? 0 : 0x40));
  }
  return 0xE0;
}

void Gf1::clear_irq_source() {
  for (Gf1Voice& v : voices_) {
    if ((v.control | v.volume_control) & gf1::irq_pending) {
      v.control &= static_cast<uint8_t>(~gf1::irq_pending);
      v.volume_control &= static_cast<uint8_t>(~gf1::irq_pending);
      return;
    }
  }
}

// Reset stops every voice and ramp and clears every IRQ, the timers, DMA
// and sampling; the Interwave returns to GF1 mode. DRAM keeps its contents.
void Gf1::reset() {
  for (Gf1Voice& v : voices_) {
    v.control = (v.control | gf1::halted) & static_cast<uint8_t>(~gf1::irq_pending);
    v.volume_control = (v.volume_control | gf1::halted) & static_cast<uint8_t>(~gf1::irq_pending);
  }
  for (Timer& timer : timers_) {
    timer.running = false;
    timer.expired = false;
  }
  timer_irq_[0] = timer_irq_[1] = false;
  timer_control_ = 0;
  dma_control_ = 0;
  dma_running_ = false;
  dma_irq_ = false;
  sampling_control_ = 0;
  if (global_mode_ != 0) {
    rebase();
    global_mode_ = 0;
  }
}

}  // namespace machine
