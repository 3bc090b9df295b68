#include "machine/chips/gf1_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace machine {

namespace {

constexpr uint32_t fraction_bits = 9;
constexpr uint32_t fraction_mask = (1u << fraction_bits) - 1;
constexpr uint16_t ramp_periods[4] = {1, 8, 64, 512};  // frames per ramp step, rate bits 7-6

int32_t sample8(const uint8_t* dram, uint32_t address) {
  return static_cast<int8_t>(dram[address & gf1::dram_mask]) * 256;
}

int32_t sample16(const uint8_t* dram, uint32_t address) {
  uint32_t at = gf1::sixteen_bit_address(address);
  return static_cast<int16_t>(dram[at] | dram[at + 1] << 8);
}

// The sample at `current`, between the one at its address and the next
// in memory as far as its fraction goes.
int32_t interpolated(const uint8_t* dram, uint32_t current, bool sixteen) {
  uint32_t address = current >> fraction_bits;
  int32_t a = sixteen ? sample16(dram, address) : sample8(dram, address);
  int32_t b = sixteen ? sample16(dram, address + 1) : sample8(dram, address + 1);
  return a + (((b - a) * static_cast<int32_t>(current & fraction_mask)) >> fraction_bits);
}

// The address moves one frame on. Format notes: forwards, reaching the end
// address is the boundary; backwards, reaching the start address. There the
// voice loops (to the other end, or turning round when bidirectional), or
// with the rollover bit passes on, or else stops at the boundary. A rolling
// voice raises its IRQ where it crosses the end, not at every frame beyond.
// Returns false when the voice stopped.
bool step_address(Gf1Voice& v) {
  int64_t step = v.frequency >> 1;
  int64_t from = v.current;
  int64_t start = v.start;
  int64_t end = v.end;
  bool down = (v.control & gf1::backwards) != 0;
  int64_t to = down ? from - step : from + step;
  bool rolling = (v.volume_control & gf1::rollover) && !(v.control & gf1::loop);
  bool boundary = down ? to <= start && (!rolling || from > start)
                       : to >= end && (!rolling || from < end);
  bool running = true;
  if (boundary) {
    if (v.control & gf1::irq_enable) v.control |= gf1::irq_pending;
    if (v.control & gf1::loop) {
      if (v.control & gf1::bidirectional) {
        v.control ^= gf1::backwards;
        to = down ? start + (start - to) : end - (to - end);
      } else {
        to = down ? end - (start - to) : start + (to - end);
      }
    } else if (!rolling) {
      v.control |= gf1::stopped;
      to = down ? start : end;
      running = false;
    }
  }
  v.current = static_cast<uint32_t>(to) & gf1::address_mask;
  return running;
}

// The volume ramp steps (every 1, 8, 64 or 512 frames) by its increment
// toward the end volume, or down toward the start volume. At the bound it
// loops, turns round, or stops there. Returns false when the ramp stopped.
bool step_volume(Gf1Voice& v) {
  if (++v.ramp_frames < ramp_periods[v.ramp_rate >> 6]) return true;
  v.ramp_frames = 0;
  int32_t increment = v.ramp_rate & 0x3F;
  int32_t low = v.ramp_start << 4;
  int32_t high = v.ramp_end << 4;
  bool down = (v.volume_control & gf1::backwards) != 0;
  int32_t volume = down ? v.volume - increment : v.volume + increment;
  bool running = true;
  if (down ? volume <= low : volume >= high) {
    if (v.volume_control & gf1::irq_enable) v.volume_control |= gf1::irq_pending;
    if (v.volume_control & gf1::loop) {
      if (v.volume_control & gf1::bidirectional) {
        v.volume_control ^= gf1::backwards;
        volume = down ? low : high;
      } else {
        volume = down ? high : low;
      }
    } else {
      v.volume_control |= gf1::stopped;
      volume = down ? low : high;
      running = false;
    }
  }
  v.volume = static_cast<uint16_t>(std::clamp(volume, 0, (1 << gf1::volume_bits) - 1));
  return running;
}

}  // namespace

Gf1Gains::Gf1Gains() {
  // A 12-bit volume is a small floating-point number: exponent e (bits
  // 11-8) and mantissa m (bits 7-0) give (256 + m) * 2^e / 2^24, about 6 dB
  // per exponent step; 4095 is full scale. Volume 0 is silence.
  for (uint32_t v = 1; v < volume.size(); ++v) {
    uint32_t exponent = v >> 8;
    uint32_t mantissa = v & 0xFF;
    volume[v] = static_cast<float>(std::ldexp(256.0 + mantissa, static_cast<int>(exponent) - 24));
  }
  // Pan 0 is all left, 15 all right, with equal power on the way.
  for (int p = 0; p < gf1::pan_positions; ++p) {
    double angle = p / 15.0 * std::numbers::pi / 2;
    left[p] = static_cast<float>(std::cos(angle));
    right[p] = static_cast<float>(p == 15 ? 1.0 : std::sin(angle));
  }
  left[15] = 0;
}

void run_voice(Gf1Voice& v, const uint8_t* dram, const Gf1Gains& gains, float* mix,
               uint32_t frames) {
  bool moving = !(v.control & gf1::halted);
  bool ramping = !(v.volume_control & gf1::halted);
  bool sixteen = (v.control & gf1::sixteen_bit) != 0;
  float gain = gains.volume[v.volume];
  float left = gain * gains.left[v.pan & 0x0F];
  float right = gain * gains.right[v.pan & 0x0F];
  for (uint32_t i = 0; i < frames; ++i) {
    if (mix && gain != 0) {
      // A stopped voice still sounds the sample at its address.
      float s = static_cast<float>(interpolated(dram, v.current, sixteen));
      mix[2 * i] += s * left;
      mix[2 * i + 1] += s * right;
    }
    if (moving) moving = step_address(v);
    if (ramping) {
      ramping = step_volume(v);
      gain = gains.volume[v.volume];
      left = gain * gains.left[v.pan & 0x0F];
      right = gain * gains.right[v.pan & 0x0F];
    }
    if (!moving && !ramping && (!mix || gain == 0)) break;  // nothing more changes or sounds
  }
}

uint64_t frames_to_voice_irq(const Gf1Voice& v) {
  uint64_t best = 0;
  auto consider = [&best](uint64_t frames) {
    if (frames != 0 && (best == 0 || frames < best)) best = frames;
  };
  if (!(v.control & gf1::halted) && (v.control & gf1::irq_enable)) {
    int64_t step = v.frequency >> 1;
    if (step > 0) {
      bool rolling = (v.volume_control & gf1::rollover) && !(v.control & gf1::loop);
      int64_t distance = (v.control & gf1::backwards) ? int64_t{v.current} - v.start
                                                      : int64_t{v.end} - v.current;
      if (distance <= 0 && rolling) {
        // Past the boundary already: the next crossing is a wrap of the
        // 1 MB space away; no sooner than that.
        distance += int64_t{gf1::address_mask} + 1;
      }
      consider(distance <= 0 ? 1 : static_cast<uint64_t>((distance + step - 1) / step));
    }
  }
  if (!(v.volume_control & gf1::halted) && (v.volume_control & gf1::irq_enable)) {
    int64_t increment = v.ramp_rate & 0x3F;
    int64_t period = ramp_periods[v.ramp_rate >> 6];
    int64_t distance = (v.volume_control & gf1::backwards) ? int64_t{v.volume} - (v.ramp_start << 4)
                                                           : int64_t{v.ramp_end << 4} - v.volume;
    uint64_t steps = distance <= 0 ? 1 : increment == 0 ? 0 : (distance + increment - 1) / increment;
    if (steps != 0) {
      int64_t first = std::max<int64_t>(1, period - v.ramp_frames);  // the rate may have shrunk
      consider(static_cast<uint64_t>(first) + (steps - 1) * static_cast<uint64_t>(period));
    }
  }
  return best;
}

}  // namespace machine
