// Reads the demo's data from the stream (layout: demo/render/demo_data.h)
// and checks all of it before anything is drawn: every size against what
// its counts say, every count against the limits, every reference and
// every coordinate against what the renderer can take. Anything else ends
// the run with the module's own message.
#include "demo/render/demo.h"
#include "demo/render/services.h"

namespace demo {
namespace {

using demo_data::ChunkHeader;
using demo_data::ChunkType;

// The single message that every failed check in this module ends the run with, passed to
// error_exit by data_broken.
constexpr const char broken_message[] = "ERROR: Sample demo data broken.";

// A short read means the stream ended or failed partway through a structure, and it ends the run.
// Callers therefore never go on with a partly filled buffer.
void read_exact(void* destination, uint32_t count) {
  if (stream_read(destination, count) != count) data_broken();
}

// The block is allocated first and then filled from the stream. The state's tables point straight
// at these blocks, so the data is used in place as it was read.
void* read_block(uint32_t size) {
  void* block = alloc_any(size);
  read_exact(block, size);
  return block;
}

uint32_t read_word() {
  uint32_t word = 0;
  read_exact(&word, sizeof word);
  return word;
}

// Both ends are included: within(-4096, 4096) holds, and within(4097, 4096) does not.
bool within(int32_t v, int32_t limit) {
  return v >= -limit && v <= limit;
}

void check(bool ok) {
  if (!ok) data_broken();
}

// The chunk must hold exactly `entries` four-byte words. Each value must then lie in low to high,
// both ends included. Sine values end up in -16384 to 16384 and atan values in 0 to 8192.
const int32_t* read_table(const ChunkHeader& chunk, uint32_t entries, int32_t low, int32_t high) {
  check(chunk.size == entries * 4);
  const int32_t* table = static_cast<const int32_t*>(read_block(chunk.size));
  for (uint32_t i = 0; i < entries; ++i) check(table[i] >= low && table[i] <= high);
  return table;
}

void read_mesh(const ChunkHeader& chunk) {
  check(chunk.index < demo_data::max_meshes && chunk.size >= sizeof(demo_data::MeshHeader));
  demo_data::MeshHeader header{};
  read_exact(&header, sizeof header);
  // A mesh needs at least one vertex but may have no faces. Both counts are bounded before they
  // are turned into byte sizes below.
  check(header.vertex_count > 0 && header.vertex_count <= demo_data::max_vertices);
  check(header.face_count <= demo_data::max_faces);
  uint32_t vertex_bytes = header.vertex_count * sizeof(demo_data::Vertex);
  uint32_t face_bytes = header.face_count * sizeof(demo_data::Face);
  // Nothing may follow the faces, because the next chunk header is read right where this chunk
  // ends. For example, 3 vertices and 1 face need sizeof header + 3 * sizeof(Vertex) +
  // sizeof(Face).
  check(chunk.size == sizeof header + vertex_bytes + face_bytes);
  auto* vertices = static_cast<const demo_data::Vertex*>(read_block(vertex_bytes));
  auto* faces = static_cast<const demo_data::Face*>(read_block(face_bytes));
  for (uint32_t i = 0; i < header.vertex_count; ++i) {
    const demo_data::Vertex& v = vertices[i];
    check(within(v.x, demo_data::max_position) && within(v.y, demo_data::max_position) &&
          within(v.z, demo_data::max_position));
    check(within(v.nx, demo_data::max_normal) && within(v.ny, demo_data::max_normal) &&
          within(v.nz, demo_data::max_normal));
    check(within(v.u, demo_data::max_texel) && within(v.v, demo_data::max_texel));
  }
  // Every corner must index a vertex of this mesh, since the mesh scene looks up state.screen by
  // these indexes.
  for (uint32_t i = 0; i < header.face_count; ++i) {
    const demo_data::Face& f = faces[i];
    check(f.a < header.vertex_count && f.b < header.vertex_count && f.c < header.vertex_count);
  }
  // The mesh is stored only after every check has passed. A later mesh chunk with the same index
  // replaces it.
  state.meshes[chunk.index] = Mesh{vertices, faces, header.vertex_count, header.face_count};
}

// The chunk is a word holding the count, followed by that many Scene records. At least one scene
// is required.
void read_script(const ChunkHeader& chunk) {
  check(chunk.size >= 4);
  uint32_t count = read_word();
  check(count > 0 && count <= demo_data::max_scenes);
  check(chunk.size == 4 + count * sizeof(demo_data::Scene));
  state.scenes = static_cast<const demo_data::Scene*>(read_block(count * sizeof(demo_data::Scene)));
  state.scene_count = count;
}

// Laid out like the script, except that a count of zero is allowed.
void read_texts(const ChunkHeader& chunk) {
  check(chunk.size >= 4);
  uint32_t count = read_word();
  check(count <= demo_data::max_texts);
  check(chunk.size == 4 + count * sizeof(demo_data::Text));
  state.texts = static_cast<const demo_data::Text*>(read_block(count * sizeof(demo_data::Text)));
  state.text_count = count;
}

// Each case consumes exactly chunk.size bytes, because the next header is read immediately after.
// A repeated palette, texture or mesh index replaces the earlier one.
void read_chunk() {
  ChunkHeader chunk{};
  read_exact(&chunk, sizeof chunk);
  switch (static_cast<ChunkType>(chunk.type)) {
    case ChunkType::palette:
      check(chunk.index < demo_data::max_palettes &&
            chunk.size == demo_data::palette_colours * sizeof(demo_data::Colour));
      state.palettes[chunk.index] = static_cast<const demo_data::Colour*>(read_block(chunk.size));
      return;
    case ChunkType::texture:
      check(chunk.index < demo_data::max_textures && chunk.size == demo_data::texture_bytes);
      state.textures[chunk.index] = static_cast<const uint8_t*>(read_block(chunk.size));
      return;
    case ChunkType::mesh:
      read_mesh(chunk);
      return;
    case ChunkType::sine:
      state.sine = read_table(chunk, demo_data::sine_entries, -16384, 16384);
      return;
    case ChunkType::atan:
      state.atan = read_table(chunk, demo_data::atan_entries, 0, 8192);
      return;
    case ChunkType::gamma_tables: {
      // The chunk holds two tables of gamma_entries words each: log2 (Q12, at most 0) first, then
      // exp2 (1 to 65536).
      check(chunk.size == 2 * demo_data::gamma_entries * 4);
      const int32_t* tables = static_cast<const int32_t*>(read_block(chunk.size));
      // Entry 0 is left unchecked. apply_gamma is only called for components above 0.
      for (uint32_t i = 1; i < demo_data::gamma_entries; ++i) {
        check(tables[i] <= 0 && tables[i] >= -8 * 4096);
      }
      for (uint32_t i = 0; i < demo_data::gamma_entries; ++i) {
        int32_t e = tables[demo_data::gamma_entries + i];
        check(e > 0 && e <= 65536);
      }
      state.log2 = tables;
      state.exp2 = tables + demo_data::gamma_entries;
      return;
    }
    case ChunkType::script:
      read_script(chunk);
      return;
    case ChunkType::texts:
      read_texts(chunk);
      return;
    case ChunkType::font:
      check(chunk.size == demo_data::font_bytes);
      state.font = static_cast<const uint8_t*>(read_block(chunk.size));
      return;
  }
  // Every known type returns above, so only an unknown type reaches this point.
  data_broken();  // a chunk type we do not know
}

// What the scenes and texts refer to is there, and their times make sense.
void check_references() {
  // Chunks may come in any order, so references are checked only once all chunks have been read.
  // Texts, palettes, textures and meshes are optional here; scenes check their own below.
  check(state.sine && state.atan && state.log2 && state.scenes && state.font);
  for (uint32_t i = 0; i < state.scene_count; ++i) {
    const demo_data::Scene& s = state.scenes[i];
    // For example, start 100 and end 160 give a length of 60, so the fades and the flash may each
    // be at most 60.
    check(s.start_tick < s.end_tick && s.end_tick <= state.end_tick);
    uint32_t length = s.end_tick - s.start_tick;
    check(s.fade_in <= length && s.fade_out <= length && s.flash <= length);
    // Each index is bounded before the table is looked up, then the entry must have been loaded.
    check(s.palette < demo_data::max_palettes && state.palettes[s.palette]);
    auto effect = static_cast<demo_data::Effect>(s.effect);
    switch (effect) {
      case demo_data::Effect::plasma:
        break;
      case demo_data::Effect::mesh:
        check(s.mesh < demo_data::max_meshes && state.meshes[s.mesh].vertices);
        // params[0] selects the mesh style. The case falls through because a mesh scene also needs
        // a texture.
        check(s.params[0] <= static_cast<uint32_t>(demo_data::MeshStyle::reflective));
        [[fallthrough]];
      case demo_data::Effect::tunnel:
      case demo_data::Effect::rotozoom:
        check(s.texture < demo_data::max_textures && state.textures[s.texture]);
        break;
      default:
        data_broken();
    }
  }
  for (uint32_t i = 0; i < state.text_count; ++i) {
    const demo_data::Text& t = state.texts[i];
    // Scale runs from 1 to 8. Positions may lie up to 4096 pixels off in either direction;
    // draw_texts clips each pixel.
    check(t.start_tick < t.end_tick && t.scale >= 1 && t.scale <= 8);
    check(within(t.centre_x, 4096) && within(t.top_y, 4096));
    // A zero must occur somewhere inside the fixed-size text array.
    bool terminated = false;
    for (char c : t.text) terminated = terminated || c == 0;
    check(terminated);
  }
}

}  // namespace

void data_broken() {
  error_exit(broken_message);
}

void load_data() {
  demo_data::Header header{};
  read_exact(&header, sizeof header);
  check(header.magic == demo_data::magic && header.version == demo_data::format_version);
  check(header.end_tick > 0 && header.end_tick <= demo_data::max_end_tick);
  check(header.chunk_count <= demo_data::max_chunks);
  // end_tick is stored before the chunks are read, so that check_references can bound every
  // scene's end against it.
  state.end_tick = header.end_tick;
  // Exactly chunk_count chunks are read, and any bytes after the last one are never read.
  for (uint32_t i = 0; i < header.chunk_count; ++i) read_chunk();
  check_references();
}

}  // namespace demo
