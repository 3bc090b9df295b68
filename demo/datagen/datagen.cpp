// demo-datagen: makes the sample demo's data (demo/render/demo_data.h) and
// its song (an XM file, demo/datagen/song.cpp) at build time: palettes,
// procedural textures, the
// meshes, the sine, arctangent and gamma tables, the font, the scene script
// and the text lines. The same bytes on every run.
//
//   demo-datagen DATA_FILE SONG_FILE
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/datagen/song.h"
#include "demo/render/demo_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double pi = 3.14159265358979323846;

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_i32(Bytes& out, int32_t v) {
  put32(out, static_cast<uint32_t>(v));
}
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

int32_t round_to(double v) {
  return static_cast<int32_t>(std::lround(v));
}

uint8_t byte_of(double v) {
  return static_cast<uint8_t>(std::clamp(round_to(v), 0, 255));
}

// A small deterministic generator for the textures' grain.
class Random {
 public:
  uint32_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return state_ >> 16;
  }
  double unit() { return (next() & 0x7FFF) / 32767.0; }

 private:
  uint32_t state_ = 20240601;
};

// ---- Chunks ---------------------------------------------------------------

struct Chunk {
  demo_data::ChunkType type;
  uint32_t index;
  Bytes payload;
};

struct Rgb {
  double r, g, b;
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// 256 colours through the keys, evenly spread; `cyclic` joins the last key
// back to the first.
Bytes gradient_palette(const std::vector<Rgb>& keys, bool cyclic) {
  Bytes out;
  size_t spans = cyclic ? keys.size() : keys.size() - 1;
  for (int i = 0; i < 256; ++i) {
    double pos = i * static_cast<double>(spans) / (cyclic ? 256.0 : 255.0);
    size_t k = std::min(static_cast<size_t>(pos), spans - 1);
    Rgb c = mix(keys[k], keys[(k + 1) % keys.size()], pos - static_cast<double>(k));
    out.push_back(byte_of(c.b));
    out.push_back(byte_of(c.g));
    out.push_back(byte_of(c.r));
    out.push_back(0);
  }
  return out;
}

// Two materials: indexes 0-127 shade the first from dark to light, 128-255
// the second.
Bytes two_material_palette(Rgb dark_a, Rgb light_a, Rgb dark_b, Rgb light_b) {
  Bytes a = gradient_palette({dark_a, light_a}, false);
  Bytes b = gradient_palette({dark_b, light_b}, false);
  Bytes out;
  for (int i = 0; i < 128; ++i) out.insert(out.end(), a.begin() + i * 8, a.begin() + i * 8 + 4);
  for (int i = 0; i < 128; ++i) out.insert(out.end(), b.begin() + i * 8, b.begin() + i * 8 + 4);
  return out;
}

// Palette 0: the plasma's colour wheel.
Bytes plasma_palette() {
  return gradient_palette({{10, 0, 60},
                           {110, 0, 140},
                           {230, 40, 110},
                           {255, 150, 30},
                           {255, 240, 150},
                           {60, 200, 220},
                           {0, 60, 160}},
                          true);
}

uint8_t material(int which, double shade) {
  return static_cast<uint8_t>(which * 128 + std::clamp(round_to(shade * 127.0), 0, 127));
}

// Texture 0: bricks with bevelled edges, grain and dark mortar.
Bytes brick_texture() {
  Random random;
  Bytes t(demo_data::texture_bytes);
  constexpr int brick_w = 64, brick_h = 32, mortar = 3;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      int row = y / brick_h;
      int bx = (x + (row % 2) * brick_w / 2) % brick_w;
      int by = y % brick_h;
      double grain = random.unit() * 0.18;
      if (bx < mortar || by < mortar) {
        t[y * 256 + x] = material(0, 0.25 + grain);
        continue;
      }
      int edge = std::min({bx - mortar, by - mortar, brick_w - 1 - bx, brick_h - 1 - by});
      double bevel = std::min(1.0, edge / 4.0);
      double light = (bx - mortar < 4 || by - mortar < 4) ? 1.0 : 0.75;  // lit from top left
      double tone = 0.55 + 0.25 * std::sin((row * 7 + (x + (row % 2) * 32) / brick_w * 3) * 1.3);
      t[y * 256 + x] =
          material(1, std::clamp(tone * (0.6 + 0.4 * bevel * light) + grain, 0.0, 1.0));
    }
  }
  return t;
}

// Texture 1: a checker of domed tiles in two materials.
Bytes tile_texture() {
  Bytes t(demo_data::texture_bytes);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      int cx = x % 64, cy = y % 64;
      int which = ((x / 64) + (y / 64)) % 2;
      double dx = (cx - 31.5) / 32.0, dy = (cy - 31.5) / 32.0;
      double dome = 1.0 - std::max(std::abs(dx), std::abs(dy));
      double shade = 0.55 + 0.45 * std::sqrt(std::max(0.0, dome)) - 0.12 * (dx + dy);
      t[y * 256 + x] = material(which, std::clamp(shade, 0.0, 1.0));
    }
  }
  return t;
}

// Texture 2: interlocking rings (a chain mail) over soft waves: ring
// indexes 128-255, the ground 0-127.
Bytes chain_texture() {
  Bytes t(demo_data::texture_bytes);
  constexpr double period = 64.0, radius = 25.0, width = 6.0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      double top = -1e9;  // height of the uppermost ring here
      double shade_at = 0;
      // Rings on two offset grids.
      for (int grid = 0; grid < 2; ++grid) {
        double off = grid * period / 2;
        for (int gy = -1; gy <= 5; ++gy) {
          for (int gx = -1; gx <= 5; ++gx) {
            double cx = gx * period + off, cy = gy * period + off;
            double d = std::hypot(x - cx, y - cy);
            double ring = std::abs(d - radius);
            if (ring >= width) continue;
            double across = (d - radius) / width;  // -1 inside to 1 outside
            double angle = std::atan2(y - cy, x - cx);
            double profile = std::sqrt(1 - across * across);
            // Rings of one grid dip under those of the other and rise over
            // them by turns: a weave.
            double height = profile + 0.6 * std::cos(2 * angle) * (grid == 0 ? 1 : -1);
            if (height > top) {
              top = height;
              shade_at = profile * (0.65 + 0.35 * std::cos(angle + 2.3)) * (0.75 + 0.25 * height);
            }
          }
        }
      }
      if (top > -1e9) {
        t[y * 256 + x] = material(1, shade_at);
      } else {
        double w = 0.5 + 0.25 * std::sin(x * 2 * pi / 128) * std::sin(y * 2 * pi / 64);
        t[y * 256 + x] = material(0, w);
      }
    }
  }
  return t;
}

// Texture 3: a reflection map: sky above, ground below, a sun up left.
// Indexes 0-127 ground (dark to the horizon), 128-255 sky (horizon to
// zenith light).
Bytes reflection_texture() {
  Bytes t(demo_data::texture_bytes);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      double dx = (x - 127.5) / 128.0, dy = (y - 127.5) / 128.0;
      double d = std::min(1.0, std::hypot(dx, dy));
      double sun = std::exp(-(std::pow(dx + 0.35, 2) + std::pow(dy + 0.45, 2)) * 30.0);
      uint8_t index;
      if (dy < 0.05 * std::sin(dx * 9)) {
        double sky = 0.25 + 0.6 * (1 - d) + sun;
        index = material(1, std::clamp(sky, 0.0, 1.0));
      } else {
        double ground = 0.95 - 0.8 * d + 0.08 * std::sin(dx * 40) * std::sin(dy * 40);
        index = material(0, std::clamp(ground, 0.0, 1.0));
      }
      t[y * 256 + x] = index;
    }
  }
  return t;
}

// ---- Meshes ---------------------------------------------------------------

struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator-(Vec a, Vec b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(Vec a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec normalised(Vec a) {
  return a * (1.0 / std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z));
}

struct MeshVertex {
  Vec position;
  Vec normal;
  double u, v;  // texels
};

// A tube of `rings` x `sides` quads around a closed curve, each quad two
// triangles, vertices duplicated along the seams so the texture wraps.
Bytes tube_mesh(const std::function<Vec(double)>& curve, double radius, int rings, int sides,
                double u_repeat, double v_repeat) {
  std::vector<MeshVertex> vertices;
  for (int i = 0; i <= rings; ++i) {
    double s = 2 * pi * i / rings;
    constexpr double h = 1e-4;
    Vec c = curve(s);
    Vec tangent = normalised(curve(s + h) - curve(s - h));
    Vec bend = curve(s + h) + curve(s - h) - c * 2;  // towards the centre of curvature
    Vec binormal = normalised(cross(tangent, bend));
    Vec normal = cross(binormal, tangent);
    for (int j = 0; j <= sides; ++j) {
      double a = 2 * pi * j / sides;
      Vec out = normal * -std::cos(a) + binormal * std::sin(a);
      vertices.push_back(
          {c + out * radius, out, u_repeat * 256.0 * i / rings, v_repeat * 256.0 * j / sides});
    }
  }
  std::vector<std::array<uint16_t, 3>> faces;
  auto at = [sides](int i, int j) { return static_cast<uint16_t>(i * (sides + 1) + j); };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  // Faces must turn counter-clockwise seen from outside: check one and
  // flip them all if needed.
  {
    const auto& f = faces[0];
    Vec a = vertices[f[0]].position, b = vertices[f[1]].position, c = vertices[f[2]].position;
    Vec n = cross(b - a, c - a);
    Vec outward = vertices[f[0]].normal;
    if (n.x * outward.x + n.y * outward.y + n.z * outward.z < 0) {
      for (auto& face : faces) std::swap(face[1], face[2]);
    }
  }
  Bytes out;
  put32(out, static_cast<uint32_t>(vertices.size()));
  put32(out, static_cast<uint32_t>(faces.size()));
  for (const MeshVertex& v : vertices) {
    put_i32(out, round_to(v.position.x * 256));
    put_i32(out, round_to(v.position.y * 256));
    put_i32(out, round_to(v.position.z * 256));
    put_i32(out, round_to(v.normal.x * 16384));
    put_i32(out, round_to(v.normal.y * 16384));
    put_i32(out, round_to(v.normal.z * 16384));
    put_i32(out, round_to(v.u * 256));
    put_i32(out, round_to(v.v * 256));
  }
  for (const auto& f : faces) {
    put16(out, f[0]);
    put16(out, f[1]);
    put16(out, f[2]);
    put16(out, 0);
  }
  return out;
}

Bytes torus_mesh() {
  auto ring = [](double s) { return Vec{std::cos(s), std::sin(s), 0}; };
  return tube_mesh(ring, 0.42, 36, 16, 2, 1);
}

Bytes knot_mesh() {
  auto knot = [](double s) {  // the (2, 3) torus knot: a trefoil
    double r = 2 + std::cos(3 * s);
    return Vec{r * std::cos(2 * s), r * std::sin(2 * s), -std::sin(3 * s)} * 0.36;
  };
  return tube_mesh(knot, 0.17, 128, 8, 8, 1);
}

// ---- Tables ---------------------------------------------------------------

Bytes sine_table() {
  Bytes out;
  for (uint32_t k = 0; k < demo_data::sine_entries; ++k) {
    put_i32(out, round_to(std::sin(2 * pi * k / demo_data::sine_entries) * 16384));
  }
  return out;
}

Bytes atan_table() {
  Bytes out;
  for (uint32_t k = 0; k < demo_data::atan_entries; ++k) {
    put_i32(out, round_to(std::atan(k / 256.0) / (2 * pi) * 65536));
  }
  return out;
}

Bytes gamma_tables() {
  Bytes out;
  put_i32(out, 0);
  for (int c = 1; c < 256; ++c) put_i32(out, round_to(std::log2(c / 255.0) * 4096));
  for (int k = 0; k < 256; ++k) put_i32(out, round_to(std::exp2(-k / 256.0) * 65536));
  return out;
}

// 5 x 7 letters in 8 x 8 cells, one column in from the left.
Bytes font() {
  struct Glyph {
    char c;
    const char* rows[7];
  };
  static const Glyph glyphs[] = {
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
      {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
      {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
      {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
      {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
      {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
      {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
      {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
      {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
      {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
      {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
      {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
      {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
      {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
      {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
      {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
      {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
      {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
      {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
      {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
      {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
      {'/', {"....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."}},
      {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
  };
  Bytes out(demo_data::font_bytes, 0);
  for (const Glyph& g : glyphs) {
    for (int row = 0; row < 7; ++row) {
      uint8_t bits = 0;
      for (int col = 0; col < 5; ++col) {
        if (g.rows[row][col] == '#') bits |= static_cast<uint8_t>(0x40 >> col);
      }
      out[static_cast<size_t>(g.c) * 8 + row] = bits;
    }
  }
  return out;
}

// ---- The show -------------------------------------------------------------

constexpr uint32_t end_tick = 3600;  // 60 seconds

Bytes script() {
  using demo_data::Effect;
  struct SceneLine {
    uint32_t start, end;
    Effect effect;
    uint32_t fade_in, fade_out, flash, palette, texture, mesh;
    std::array<uint32_t, 4> params;
  };
  const SceneLine scenes[] = {
      // Plasma under the title.
      {0, 600, Effect::plasma, 90, 24, 0, 0, 0, 0, {1, 0, 0, 0}},
      // Down the brick tunnel: along 2.5 texels a tick, around 0.4.
      {600, 1260, Effect::tunnel, 0, 24, 40, 1, 0, 0, {40, 6, 0, 0}},
      // The tiled torus over a night sky.
      {1260, 1980, Effect::mesh, 0, 24, 30, 2, 1, 0, {0, 0x000008, 0x1A0A30, 1000}},
      // Chain mail turning and zooming.
      {1980, 2580, Effect::rotozoom, 24, 24, 0, 3, 2, 0, {3, 3, 0, 0}},
      // The chrome knot, then the end.
      {2580, 3600, Effect::mesh, 0, 150, 30, 4, 3, 1, {1, 0x000000, 0x0A1838, 860}},
  };
  Bytes out;
  put32(out, std::size(scenes));
  for (const SceneLine& s : scenes) {
    for (uint32_t v : {s.start, s.end, static_cast<uint32_t>(s.effect), s.fade_in, s.fade_out,
                       s.flash, s.palette, s.texture, s.mesh}) {
      put32(out, v);
    }
    for (uint32_t p : s.params) put32(out, p);
  }
  return out;
}

Bytes texts() {
  struct Line {
    uint32_t start, end;
    int32_t centre_x, top_y;
    uint32_t scale, colour;
    const char* text;
  };
  const Line lines[] = {
      {90, 570, 160, 72, 4, 0xFFFFFF, "UNCHAINED"},
      {170, 570, 160, 124, 2, 0xFFF0C0, "A SAMPLE DEMO"},
      {660, 1200, 160, 200, 2, 0xFFE0A0, "NO FLOATS HARMED"},
      {1320, 1940, 160, 16, 2, 0xC0E0FF, "TEXTURES, GOURAUD"},
      {1340, 1940, 160, 34, 2, 0xC0E0FF, "AND A Z-BUFFER"},
      {2040, 2540, 160, 200, 2, 0xFFFFFF, "BREAK THE CHAINS"},
      {2640, 3200, 160, 16, 2, 0xE0F0FF, "CHROME, SORT OF"},
      {3300, 3580, 160, 100, 4, 0xFFFFFF, "THE END"},
  };
  Bytes out;
  put32(out, std::size(lines));
  for (const Line& l : lines) {
    put32(out, l.start);
    put32(out, l.end);
    put_i32(out, l.centre_x);
    put_i32(out, l.top_y);
    put32(out, l.scale);
    put32(out, l.colour);
    char text[demo_data::text_chars] = {};
    std::strncpy(text, l.text, sizeof text - 1);
    out.insert(out.end(), text, text + sizeof text);
  }
  return out;
}

Bytes demo_data_file() {
  using demo_data::ChunkType;
  std::vector<Chunk> chunks;
  chunks.push_back({ChunkType::sine, 0, sine_table()});
  chunks.push_back({ChunkType::atan, 0, atan_table()});
  chunks.push_back({ChunkType::gamma_tables, 0, gamma_tables()});
  chunks.push_back({ChunkType::font, 0, font()});
  chunks.push_back({ChunkType::palette, 0, plasma_palette()});
  chunks.push_back(
      {ChunkType::palette, 1,
       two_material_palette({20, 22, 30}, {110, 115, 130}, {60, 14, 6}, {235, 120, 60})});
  chunks.push_back(
      {ChunkType::palette, 2,
       two_material_palette({0, 40, 60}, {70, 230, 240}, {70, 40, 0}, {255, 220, 100})});
  chunks.push_back(
      {ChunkType::palette, 3,
       two_material_palette({20, 0, 40}, {90, 30, 140}, {40, 40, 50}, {240, 240, 255})});
  chunks.push_back(
      {ChunkType::palette, 4,
       two_material_palette({10, 6, 4}, {180, 140, 100}, {30, 60, 130}, {255, 255, 255})});
  chunks.push_back({ChunkType::texture, 0, brick_texture()});
  chunks.push_back({ChunkType::texture, 1, tile_texture()});
  chunks.push_back({ChunkType::texture, 2, chain_texture()});
  chunks.push_back({ChunkType::texture, 3, reflection_texture()});
  chunks.push_back({ChunkType::mesh, 0, torus_mesh()});
  chunks.push_back({ChunkType::mesh, 1, knot_mesh()});
  chunks.push_back({ChunkType::script, 0, script()});
  chunks.push_back({ChunkType::texts, 0, texts()});

  Bytes out;
  put32(out, demo_data::magic);
  put32(out, demo_data::format_version);
  put32(out, end_tick);
  put32(out, static_cast<uint32_t>(chunks.size()));
  for (const Chunk& c : chunks) {
    put32(out, static_cast<uint32_t>(c.type));
    put32(out, c.index);
    put32(out, static_cast<uint32_t>(c.payload.size()));
    out.insert(out.end(), c.payload.begin(), c.payload.end());
  }
  return out;
}

void write(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: demo-datagen DATA_FILE SONG_FILE\n";
    return 1;
  }
  try {
    write(argv[1], demo_data_file());
    write(argv[2], demo_song::compose());
  } catch (const std::exception& e) {
    std::cerr << "demo-datagen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
