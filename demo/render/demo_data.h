// The sample demo's data, as the 3D module reads it from the demo stream
// after the song block, and as demo/datagen writes it. Shared by the module
// (freestanding i386 code), its native build and the host-side generator:
// plain integers only. All numbers are 32-bit little-endian unless a field
// says otherwise.
//
// Layout:
//   Header
//   chunk_count times: ChunkHeader, then `size` bytes of payload
//
// Payloads by chunk type:
//   palette       256 Colour (1024 bytes); `index` < max_palettes
//   texture       256 x 256 palette indexes, rows of 256 bytes (65536 bytes);
//                 `index` < max_textures
//   mesh          MeshHeader, then vertex_count Vertex, then face_count Face;
//                 `index` < max_meshes
//   sine          sine_entries int32: sin(2 pi k / sine_entries) in Q14
//   atan          atan_entries int32: atan(k / 256) in 1/65536 turns
//   gamma_tables  256 int32 log2(c / 255) in Q12 (entry 0 unused), then
//                 256 int32 2^(-k / 256) in Q16
//   script        uint32 scene count, then that many Scene
//   texts         uint32 text count, then that many Text
//   font          font_glyphs glyphs of 8 rows, one byte a row, bit 7 leftmost
#pragma once

#include <stdint.h>

namespace demo_data {

constexpr uint32_t magic = 0x444E4355;  // "UCND" in the stream
constexpr uint32_t format_version = 1;

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t end_tick;     // the show's length in ticks of 1/60 s
  uint32_t chunk_count;  // chunks that follow
};

enum class ChunkType : uint32_t {
  palette = 1,
  texture = 2,
  mesh = 3,
  sine = 4,
  atan = 5,
  gamma_tables = 6,
  script = 7,
  texts = 8,
  font = 9,
};

struct ChunkHeader {
  uint32_t type;   // ChunkType
  uint32_t index;  // which palette, texture or mesh; 0 for the others
  uint32_t size;   // payload bytes that follow
};

// Limits the module checks the data against.
constexpr uint32_t max_chunks = 64;
constexpr uint32_t max_palettes = 8;
constexpr uint32_t max_textures = 8;
constexpr uint32_t max_meshes = 4;
constexpr uint32_t max_vertices = 2048;
constexpr uint32_t max_faces = 4096;
constexpr uint32_t max_scenes = 32;
constexpr uint32_t max_texts = 32;
constexpr uint32_t max_end_tick = 60 * 60 * 60;  // an hour
constexpr int32_t max_position = 4 * 256;        // |x|, |y|, |z| of a vertex (4.0)
constexpr int32_t max_normal = 16384;            // |nx|, |ny|, |nz| (1.0)
constexpr int32_t max_texel = 1 << 20;           // |u|, |v| (4096 texels)

constexpr uint32_t texture_side = 256;
constexpr uint32_t texture_bytes = texture_side * texture_side;
constexpr uint32_t palette_colours = 256;
constexpr uint32_t sine_entries = 1024;  // a full turn
constexpr uint32_t atan_entries = 257;   // k = 0 to 256
constexpr uint32_t gamma_entries = 256;
constexpr uint32_t font_glyphs = 128;  // ASCII
constexpr uint32_t font_bytes = font_glyphs * 8;

struct Colour {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t unused;
};

struct MeshHeader {
  uint32_t vertex_count;
  uint32_t face_count;
};

struct Vertex {
  int32_t x, y, z;     // position, Q8 (256 = 1.0)
  int32_t nx, ny, nz;  // unit normal, Q14
  int32_t u, v;        // texture coordinates in texels, Q8
};

struct Face {
  uint16_t a, b, c;  // vertex numbers, counter-clockwise seen from outside
  uint16_t unused;
};

enum class Effect : uint32_t {
  plasma = 1,    // palette: colours; params: speeds
  tunnel = 2,    // texture, palette; params: travel speed, spin speed
  mesh = 3,      // mesh, texture, palette; params: MeshStyle, background colours
  rotozoom = 4,  // texture, palette; params: spin speed, zoom speed
};

enum class MeshStyle : uint32_t {
  textured = 0,    // texture coordinates from the mesh, lit per vertex
  reflective = 1,  // texture coordinates from the view-space normal (a reflection map)
};

struct Scene {
  uint32_t start_tick;  // shown from start_tick up to end_tick, exclusive
  uint32_t end_tick;
  uint32_t effect;     // Effect
  uint32_t fade_in;    // ticks from black at the start
  uint32_t fade_out;   // ticks to black at the end
  uint32_t flash;      // ticks of a white flash fading out at the start
  uint32_t palette;    // palette index
  uint32_t texture;    // texture index (tunnel, mesh, rotozoom)
  uint32_t mesh;       // mesh index (mesh)
  uint32_t params[4];  // the effect's own
};

constexpr uint32_t text_chars = 32;

struct Text {
  uint32_t start_tick;  // shown from start_tick up to end_tick, exclusive
  uint32_t end_tick;
  int32_t centre_x;  // where the middle of the line goes, in pixels
  int32_t top_y;
  uint32_t scale;         // pixels per font pixel, 1 to 8
  uint32_t colour;        // 0xRRGGBB
  char text[text_chars];  // NUL-terminated
};

}  // namespace demo_data
