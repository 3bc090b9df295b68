// The sample demo's 3D module: its state and the pieces that render a frame.
// One instance per process (the module's own globals); init sets all of it
// anew.
#pragma once

#include <stdint.h>

#include "demo/render/demo_data.h"

namespace demo {

constexpr uint32_t frame_width = 320;
constexpr uint32_t frame_height = 240;
constexpr uint32_t frame_pixels = frame_width * frame_height;

constexpr uint32_t shade_levels = 32;  // 0 black, 23 the colour itself, 31 white
constexpr uint32_t full_level = 23;

// The tunnel and the plasma's rings are drawn through a window of a table
// larger than the frame, moved about to make the centre wander.
constexpr uint32_t tunnel_width = 480;
constexpr uint32_t tunnel_height = 360;
constexpr uint32_t rings_width = 640;
constexpr uint32_t rings_height = 480;
constexpr uint32_t star_count = 320;

// The z-buffer holds depth_base + z, z (2^30 / depth) below 2^24. Each frame
// draws with a depth_base one depth_step above the last, so whatever an
// earlier frame left there is farther than anything drawn now, and the
// buffer is cleared only when depth_base runs out of room: once every 126
// frames instead of every frame.
constexpr int32_t max_depth_value = (1 << 24) - 1;
constexpr uint32_t depth_step = 1u << 25;

struct Mesh {
  const demo_data::Vertex* vertices;
  const demo_data::Face* faces;
  uint32_t vertex_count;
  uint32_t face_count;
};

struct Star {
  int32_t x, y;  // Q8
  uint32_t z;    // Q8 depth at tick 0, 0 to star_depth
};

// A vertex on screen, ready for the rasteriser.
struct ScreenVertex {
  int32_t x, y;     // pixels, 16.16; pixel centres at whole numbers
  int32_t z;        // 2^30 / depth (Q8): larger is nearer
  int32_t u, v;     // texels, 16.16
  int32_t l;        // shade level, 16.16
  int32_t visible;  // 0 when behind the near plane or far off screen
};

struct State {
  // From the data.
  uint32_t end_tick;
  const demo_data::Colour* palettes[demo_data::max_palettes];
  const uint8_t* textures[demo_data::max_textures];
  Mesh meshes[demo_data::max_meshes];
  const int32_t* sine;  // sine_entries, Q14
  const int32_t* atan;  // atan_entries, 1/65536 turns
  const int32_t* log2;  // gamma_entries, Q12
  const int32_t* exp2;  // gamma_entries, Q16
  const demo_data::Scene* scenes;
  uint32_t scene_count;
  const demo_data::Text* texts;
  uint32_t text_count;
  const uint8_t* font;

  // Made at init.
  uint8_t picture[256];  // gamma, contrast and intensity applied to a component
  uint32_t* zbuffer;     // frame_pixels
  uint32_t depth_base;   // of the last frame drawn with the z-buffer; 0: cleared never
  uint32_t* tunnel;      // tunnel_width x tunnel_height: angle | depth << 8 | level << 16
  uint8_t* rings;        // rings_width x rings_height: distance from the centre
  ScreenVertex* screen;  // max_vertices
  Star stars[star_count];

  // Per frame.
  uint32_t lut_blue[256];   // picture with the frame's fade, placed as blue
  uint32_t lut_green[256];  // ... as green
  uint32_t lut_red[256];    // ... as red
  uint32_t look;            // fade | white << 9 of the tables above
  uint32_t colours[256];    // the scene's palette through the tables
  uint32_t* shade;          // shade_levels x 256 colours through the tables
  uint32_t shade_key;       // what `shade` holds: palette | look << 3 | 1 << 31, 0 nothing
};

extern State state;

// sin and cos of an angle in 1/1024 turns, Q14.
inline int32_t sin1024(uint32_t angle) {
  return state.sine[angle & 1023];
}
inline int32_t cos1024(uint32_t angle) {
  return state.sine[(angle + 256) & 1023];
}

// loader.cc
void load_data();  // reads and checks the whole data; error_exit when broken
[[noreturn]] void data_broken();

// picture.cc
void build_picture(int32_t gamma, int32_t contrast, int32_t intensity);
void set_look(uint32_t fade, uint32_t white);  // 0 to 256 each
inline uint32_t final_colour(uint32_t red, uint32_t green, uint32_t blue) {
  return state.lut_red[red & 255] | state.lut_green[green & 255] | state.lut_blue[blue & 255];
}
void build_colours(uint32_t palette);
void build_shade(uint32_t palette);

// effects.cc
void build_effect_tables();
void draw_plasma(uint32_t* frame, uint32_t t, const demo_data::Scene& scene);
void draw_tunnel(uint32_t* frame, uint32_t t, const demo_data::Scene& scene);
void draw_rotozoom(uint32_t* frame, uint32_t t, const demo_data::Scene& scene);
void draw_texts(uint32_t* frame, uint32_t tick);

// mesh_scene.cc
void build_stars();
void draw_mesh_scene(uint32_t* frame, uint32_t t, const demo_data::Scene& scene);

// raster.cc: one triangle into the frame and the z-buffer, with the z test.
struct RasterTarget {
  uint32_t* frame;
  uint32_t* zbuffer;
  uint32_t depth_base;     // added to every depth written this frame (see depth_step)
  const uint8_t* texture;  // 256 x 256
  const uint32_t* shade;   // shade_levels x 256
};
void draw_triangle(const RasterTarget& target, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c);

}  // namespace demo
