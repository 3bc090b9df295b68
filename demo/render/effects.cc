// The full-screen effects: plasma, tunnel, rotozoomer, and the text lines
// drawn over any of them. Each is a table walk per pixel: its tables are
// made at init or once per frame, never per pixel.
#include "demo/render/demo.h"
#include "demo/render/services.h"

namespace demo {
namespace {

uint32_t isqrt(uint32_t n) {
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// The angle of (dx, dy) in 1/65536 turns, 0 along +x, through the atan table.
uint32_t angle_of(int32_t dx, int32_t dy) {
  uint32_t ax = static_cast<uint32_t>(dx < 0 ? -dx : dx);
  uint32_t ay = static_cast<uint32_t>(dy < 0 ? -dy : dy);
  uint32_t a;
  if (ax == 0 && ay == 0) return 0;
  if (ax >= ay) {
    a = static_cast<uint32_t>(state.atan[(ay * 256 + ax / 2) / ax]);
  } else {
    a = 16384 - static_cast<uint32_t>(state.atan[(ax * 256 + ay / 2) / ay]);
  }
  if (dx < 0) a = 32768 - a;
  if (dy < 0) a = 65536 - a;
  return a & 0xFFFF;
}

// A 16.16 texture position to the texel's offset in a 256 x 256 texture.
inline uint32_t texel_at(uint32_t u, uint32_t v) {
  return ((v >> 8) & 0xFF00) | ((u >> 16) & 0xFF);
}

// Mixes `colour` into `pixel` by alpha / 256, per component.
inline uint32_t blend(uint32_t pixel, uint32_t colour, uint32_t alpha) {
  uint32_t keep = 256 - alpha;
  uint32_t rb = ((pixel & 0xFF00FF) * keep + (colour & 0xFF00FF) * alpha) >> 8;
  uint32_t g = ((pixel & 0x00FF00) * keep + (colour & 0x00FF00) * alpha) >> 8;
  return (rb & 0xFF00FF) | (g & 0x00FF00);
}

}  // namespace

void build_effect_tables() {
  // Tunnel: depth falls with the distance from the centre, angle turns
  // twice around the texture, and the far middle fades into black.
  state.tunnel = static_cast<uint32_t*>(alloc_any(tunnel_width * tunnel_height * 4));
  uint32_t* t = state.tunnel;
  for (uint32_t y = 0; y < tunnel_height; ++y) {
    for (uint32_t x = 0; x < tunnel_width; ++x) {
      // In half pixels from the centre: never 0.
      int32_t dx = static_cast<int32_t>(2 * x) - static_cast<int32_t>(tunnel_width) + 1;
      int32_t dy = static_cast<int32_t>(2 * y) - static_cast<int32_t>(tunnel_height) + 1;
      uint32_t distance = isqrt(static_cast<uint32_t>(dx * dx + dy * dy));  // half pixels
      if (distance == 0) distance = 1;
      uint32_t depth = (32u * 1024u / distance) & 255;
      uint32_t angle = (angle_of(dx, dy) >> 7) & 255;
      uint32_t level = distance * full_level / 200;
      if (level > full_level) level = full_level;
      *t++ = angle | depth << 8 | level << 16;
    }
  }
  // Plasma rings: the distance from the centre, two steps a pixel.
  state.rings = static_cast<uint8_t*>(alloc_any(rings_width * rings_height));
  uint8_t* r = state.rings;
  for (uint32_t y = 0; y < rings_height; ++y) {
    for (uint32_t x = 0; x < rings_width; ++x) {
      int32_t dx = static_cast<int32_t>(x) - static_cast<int32_t>(rings_width / 2);
      int32_t dy = static_cast<int32_t>(y) - static_cast<int32_t>(rings_height / 2);
      *r++ = static_cast<uint8_t>(isqrt(static_cast<uint32_t>(dx * dx + dy * dy)) * 2);
    }
  }
}

// Three waves across, three down and rings around a wandering centre, added
// up into a palette index; the palette cycles with the tick.
void draw_plasma(uint32_t* frame, uint32_t t, const demo_data::Scene& scene) {
  uint32_t speed = scene.params[0] == 0 ? 1 : scene.params[0];
  uint32_t s = t * speed;
  uint8_t across[frame_width];
  uint8_t down[frame_height];
  uint8_t wave[256];
  for (uint32_t x = 0; x < frame_width; ++x) {
    int32_t v = sin1024(x * 3 + s * 2) + sin1024(x * 7 - s * 3) + 2 * 16384;  // 0 to 4 * 16384
    across[x] = static_cast<uint8_t>(v >> 8);
  }
  for (uint32_t y = 0; y < frame_height; ++y) {
    int32_t v = sin1024(y * 4 - s * 3) + sin1024(y * 2 + s) + 2 * 16384;
    down[y] = static_cast<uint8_t>(v >> 8);
  }
  for (uint32_t d = 0; d < 256; ++d) {
    wave[d] = static_cast<uint8_t>((sin1024(d * 4 - s * 5) + 16384) >> 8);
  }
  uint32_t ox = static_cast<uint32_t>(160 + (sin1024(s * 2) * 150 >> 14));
  uint32_t oy = static_cast<uint32_t>(120 + (cos1024(s * 3) * 110 >> 14));
  uint32_t cycle = s;
  const uint32_t* colours = state.colours;
  for (uint32_t y = 0; y < frame_height; ++y) {
    const uint8_t* rings = state.rings + (y + oy) * rings_width + ox;
    uint32_t row = down[y] + cycle;
    uint32_t* out = frame + y * frame_width;
    for (uint32_t x = 0; x < frame_width; ++x) {
      out[x] = colours[(across[x] + row + wave[rings[x]]) & 255];
    }
  }
}

// Flying down a textured tube: one table entry per pixel gives the texel
// (angle, depth) and the fog level; the tick moves along and around it.
void draw_tunnel(uint32_t* frame, uint32_t t, const demo_data::Scene& scene) {
  build_shade(scene.palette);
  uint32_t along = (t * scene.params[0] >> 4) & 255;
  uint32_t around = (t * scene.params[1] >> 4) & 255;
  uint32_t shift = along << 8 | around;
  uint32_t ox = static_cast<uint32_t>(80 + (sin1024(t * 3) * 79 >> 14));
  uint32_t oy = static_cast<uint32_t>(60 + (sin1024(t * 2 + 100) * 59 >> 14));
  const uint8_t* texture = state.textures[scene.texture];
  const uint32_t* shade = state.shade;
  for (uint32_t y = 0; y < frame_height; ++y) {
    const uint32_t* table = state.tunnel + (y + oy) * tunnel_width + ox;
    uint32_t* out = frame + y * frame_width;
    for (uint32_t x = 0; x < frame_width; ++x) {
      uint32_t e = table[x];
      out[x] = shade[((e >> 8) & 0x1F00) | texture[(e + shift) & 0xFFFF]];
    }
  }
}

// The texture turned and zoomed, rows swaying.
void draw_rotozoom(uint32_t* frame, uint32_t t, const demo_data::Scene& scene) {
  uint32_t angle = t * scene.params[0] >> 2;
  int32_t scale = 65536 + (sin1024(t * scene.params[1] >> 2) * 39000 >> 14);  // texels a pixel
  // Texture positions wrap around the texture: unsigned 16.16.
  uint32_t du = static_cast<uint32_t>(int64_t{cos1024(angle)} * scale >> 14);
  uint32_t dv = static_cast<uint32_t>(int64_t{sin1024(angle)} * scale >> 14);
  uint32_t cu = t << 15;  // the centre drifts half a texel a tick
  uint32_t cv = static_cast<uint32_t>(sin1024(t * 2) * 128);
  const uint8_t* texture = state.textures[scene.texture];
  const uint32_t* colours = state.colours;
  for (uint32_t y = 0; y < frame_height; ++y) {
    uint32_t dy = y - frame_height / 2;
    uint32_t sway = static_cast<uint32_t>(sin1024(y * 6 + t * 5) * 16);  // up to 4 texels
    uint32_t u = cu - 160 * du - dy * dv + sway;
    uint32_t v = cv - 160 * dv + dy * du;
    uint32_t* out = frame + y * frame_width;
    for (uint32_t x = 0; x < frame_width; ++x) {
      out[x] = colours[texture[texel_at(u, v)]];
      u += du;
      v += dv;
    }
  }
}

// Text lines fade in and out over their first and last 16 ticks, over a
// soft shadow.
void draw_texts(uint32_t* frame, uint32_t tick) {
  constexpr uint32_t fade_ticks = 16;
  for (uint32_t i = 0; i < state.text_count; ++i) {
    const demo_data::Text& text = state.texts[i];
    if (tick < text.start_tick || tick >= text.end_tick) continue;
    uint32_t alpha = 256;
    if (tick - text.start_tick < fade_ticks) alpha = (tick - text.start_tick) * 256 / fade_ticks;
    if (text.end_tick - tick < fade_ticks) alpha = (text.end_tick - tick) * 256 / fade_ticks;
    uint32_t colour = final_colour(text.colour >> 16, text.colour >> 8, text.colour);
    uint32_t length = 0;
    while (length < demo_data::text_chars && text.text[length] != 0) ++length;
    int32_t s = static_cast<int32_t>(text.scale);
    int32_t left = text.centre_x - static_cast<int32_t>(length) * 4 * s;
    for (int pass = 0; pass < 2; ++pass) {  // the shadow, then the letters
      int32_t offset = pass == 0 ? (s + 1) / 2 : 0;
      uint32_t c = pass == 0 ? 0 : colour;
      uint32_t a = pass == 0 ? alpha / 2 : alpha;
      for (uint32_t k = 0; k < length; ++k) {
        const uint8_t* glyph = state.font + (static_cast<uint8_t>(text.text[k]) & 127) * 8;
        for (int32_t gy = 0; gy < 8; ++gy) {
          for (int32_t gx = 0; gx < 8; ++gx) {
            if ((glyph[gy] & (0x80 >> gx)) == 0) continue;
            int32_t x0 = left + (static_cast<int32_t>(k) * 8 + gx) * s + offset;
            int32_t y0 = text.top_y + gy * s + offset;
            for (int32_t y = y0; y < y0 + s; ++y) {
              if (y < 0 || y >= static_cast<int32_t>(frame_height)) continue;
              for (int32_t x = x0; x < x0 + s; ++x) {
                if (x < 0 || x >= static_cast<int32_t>(frame_width)) continue;
                uint32_t* p = frame + y * static_cast<int32_t>(frame_width) + x;
                *p = blend(*p, c, a);
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace demo
