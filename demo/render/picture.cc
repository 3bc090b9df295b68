// The picture settings and the colour tables every frame is drawn through.
//
// The three settings, in percent (100 = 1.0, the linked defaults, leave the
// picture as it is):
//   contrast   c' = 128 + (c - 128) * contrast / 100          (0 to 1000)
//   gamma      c' = 255 * (c / 255) ^ (100 / gamma)           (10 to 1000;
//              above 100 brightens the middle tones)
//   intensity  c' = c * intensity / 100                       (0 to 1000)
// applied in this order to each component, clamped to 0 to 255. Values
// outside the ranges are taken as the nearest end. The power is worked out
// with the log2 and exp2 tables of the data, in integers.
//
// Per frame, the scene's fade and flash are folded into three tables (one
// per component, already shifted into place), and the scene's palette, or
// its shade table, goes through them once: the pixels themselves are only
// ever looked up.
#include "demo/render/demo.h"

namespace demo {
namespace {

int32_t clamp(int32_t v, int32_t low, int32_t high) {
  if (v < low) return low;
  if (v > high) return high;
  return v;
}

// 255 * (c / 255) ^ (100 / gamma), c in 1 to 255.
int32_t apply_gamma(int32_t c, int32_t gamma) {
  int32_t exponent = -(state.log2[c] * 100 / gamma);  // -log2 of the result / 255, Q12, >= 0
  int32_t whole = exponent >> 12;
  if (whole >= 16) return 0;
  uint32_t fraction = static_cast<uint32_t>(exponent >> 4) & 255;
  uint32_t scaled = 255u * static_cast<uint32_t>(state.exp2[fraction]);  // Q16
  int shift = 16 + whole;
  return static_cast<int32_t>((scaled + (1u << (shift - 1))) >> shift);
}

}  // namespace

void build_picture(int32_t gamma, int32_t contrast, int32_t intensity) {
  gamma = clamp(gamma, 10, 1000);
  contrast = clamp(contrast, 0, 1000);
  intensity = clamp(intensity, 0, 1000);
  for (int32_t c = 0; c < 256; ++c) {
    int32_t v = clamp(128 + (c - 128) * contrast / 100, 0, 255);
    if (gamma != 100 && v > 0) v = clamp(apply_gamma(v, gamma), 0, 255);
    v = clamp(v * intensity / 100, 0, 255);
    state.picture[c] = static_cast<uint8_t>(v);
  }
  state.look = 0xFFFFFFFF;
  state.shade_key = 0;
}

void set_look(uint32_t fade, uint32_t white) {
  if (fade > 256) fade = 256;
  if (white > 256) white = 256;
  uint32_t look = fade | white << 9;
  if (look == state.look) return;
  state.look = look;
  for (uint32_t c = 0; c < 256; ++c) {
    uint32_t v = state.picture[c] * fade >> 8;
    v += (255 - v) * white >> 8;
    state.lut_blue[c] = v;
    state.lut_green[c] = v << 8;
    state.lut_red[c] = v << 16;
  }
}

void build_colours(uint32_t palette) {
  const demo_data::Colour* p = state.palettes[palette];
  for (uint32_t i = 0; i < 256; ++i)
    state.colours[i] = final_colour(p[i].red, p[i].green, p[i].blue);
}

// Level 0 is black, full_level the palette's colour, the levels above it
// go towards white (the highlights).
void build_shade(uint32_t palette) {
  uint32_t key = palette | state.look << 3 | 1u << 31;
  if (key == state.shade_key) return;
  state.shade_key = key;
  const demo_data::Colour* p = state.palettes[palette];
  uint32_t* out = state.shade;
  for (uint32_t level = 0; level < shade_levels; ++level) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t rgb[3] = {p[i].red, p[i].green, p[i].blue};
      for (uint32_t& c : rgb) {
        if (level <= full_level) {
          c = c * level / full_level;
        } else {
          c += (255 - c) * (level - full_level) / (shade_levels - full_level);
        }
      }
      *out++ = final_colour(rgb[0], rgb[1], rgb[2]);
    }
  }
}

}  // namespace demo
