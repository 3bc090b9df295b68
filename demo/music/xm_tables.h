// Tables of the XM engine, computed by the compiler.
#pragma once

#include <stdint.h>

namespace xm::tables {

// The vibrato and tremolo sine: a half wave in 32 steps, 0 to 255.
constexpr uint8_t half_sine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                   224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                   212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

constexpr double pi = 3.14159265358979323846;

constexpr double sine(double x) {  // x in [-pi, pi]
  double term = x, sum = x;
  for (int n = 1; n < 20; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

constexpr double exp2_fraction(double f) {  // 2^f for f in [0, 1)
  double x = f * 0.69314718055994530942, term = 1, sum = 1;
  for (int n = 1; n < 30; ++n) {
    term *= x / n;
    sum += term;
  }
  return sum;
}

// Auto-vibrato's sine: a whole wave in 256 steps, -64 to 64.
struct FullSine {
  int8_t value[256] = {};
};
constexpr FullSine make_full_sine() {
  FullSine t;
  for (int i = 0; i < 256; ++i) {
    double x = 2 * pi * i / 256;
    if (x > pi) x -= 2 * pi;
    double v = 64 * sine(x);
    t.value[i] = static_cast<int8_t>(v < 0 ? v - 0.5 : v + 0.5);
  }
  return t;
}
constexpr FullSine full_sine = make_full_sine();

// 2^(i/768) in 16.16 fixed point: one octave in 768 steps (a semitone is 64).
struct Exp2 {
  uint32_t value[768] = {};
};
constexpr Exp2 make_exp2() {
  Exp2 t;
  for (int i = 0; i < 768; ++i) t.value[i] = static_cast<uint32_t>(65536 * exp2_fraction(i / 768.0) + 0.5);
  return t;
}
constexpr Exp2 exp2 = make_exp2();

// base * 2^(steps / 768), for any steps; 0 when it falls below 1.
constexpr uint32_t scale_by_steps(uint32_t base, int32_t steps) {
  int32_t octaves = steps >= 0 ? steps / 768 : -((-steps + 767) / 768);
  int32_t rest = steps - octaves * 768;
  uint64_t v = static_cast<uint64_t>(base) * exp2.value[rest];  // 16.16
  if (octaves >= 16) return 0xFFFFFFFFu;
  if (octaves >= 0) {
    v <<= octaves;
    v >>= 16;
  } else {
    int32_t shift = 16 - octaves;
    v = shift >= 64 ? 0 : v >> shift;
  }
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace xm::tables
