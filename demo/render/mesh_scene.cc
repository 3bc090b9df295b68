// A lit, turning mesh over a sky gradient and a starfield: vertices turned
// by a fixed-point matrix, lit per vertex (ambient, diffuse and a highlight
// from one light), projected, and drawn through the z-buffer.
#include "demo/render/demo.h"
#include "demo/render/services.h"

namespace demo {
namespace {

// Screen x is 160 + x * focal / z. For example, x = 256 (1.0 in Q8) at z = 512 (2.0) lands at 160
// + 128 = 288.
constexpr int32_t focal = 256;             // pixels at depth 1.0
constexpr int32_t near_depth = 96;         // Q8: nearer vertices are not drawn
constexpr int32_t default_distance = 820;  // Q8: the mesh's centre from the eye
// Stars cycle through depths 64 to star_depth + 63.
constexpr uint32_t star_depth = 16 * 256;  // Q8

// Towards the light (up, left, in front) and the half-way vector between it
// and the eye, Q14, view space: x right, y up, z away from the eye.
constexpr int32_t light[3] = {-6521, 9781, -11419};
constexpr int32_t halfway[3] = {-3539, 5309, -15090};

struct Matrix {
  int32_t m[3][3];  // Q14
};

// Product of two Q14 values. For example, q14(16384, 8192) = 8192, that is, 1.0 times 0.5.
inline int32_t q14(int32_t a, int32_t b) {
  return a * b >> 14;
}

// Builds Rz·Ry·Rx: a vertex is turned about x first, then about y, then about z.
Matrix rotation(uint32_t ax, uint32_t ay, uint32_t az) {
  int32_t cx = cos1024(ax), sx = sin1024(ax);
  int32_t cy = cos1024(ay), sy = sin1024(ay);
  int32_t cz = cos1024(az), sz = sin1024(az);
  Matrix r{};
  r.m[0][0] = q14(cy, cz);
  r.m[0][1] = q14(q14(sx, sy), cz) - q14(cx, sz);
  r.m[0][2] = q14(q14(cx, sy), cz) + q14(sx, sz);
  r.m[1][0] = q14(cy, sz);
  r.m[1][1] = q14(q14(sx, sy), sz) + q14(cx, cz);
  r.m[1][2] = q14(q14(cx, sy), sz) - q14(sx, cz);
  r.m[2][0] = -sy;
  r.m[2][1] = q14(sx, cy);
  r.m[2][2] = q14(cx, cy);
  return r;
}

inline int32_t row_times(const int32_t* row, int32_t x, int32_t y, int32_t z) {
  return (row[0] * x + row[1] * y + row[2] * z) >> 14;
}

// Sky from params[1] at the top to params[2] at the bottom (0xRRGGBB).
void draw_sky(uint32_t* frame, const demo_data::Scene& scene) {
  uint32_t top = scene.params[1];
  uint32_t bottom = scene.params[2];
  for (uint32_t y = 0; y < frame_height; ++y) {
    uint32_t mix[3];
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t a = top >> (16 - 8 * k) & 255;
      uint32_t b = bottom >> (16 - 8 * k) & 255;
      // Linear in y: row 0 gets exactly the top colour, and row frame_height - 1 gets exactly the
      // bottom colour.
      mix[k] = (a * (frame_height - 1 - y) + b * y) / (frame_height - 1);
    }
    fill32(frame + y * frame_width, final_colour(mix[0], mix[1], mix[2]), frame_width);
  }
}

// Stars coming towards the eye, brighter and bigger when near.
void draw_stars(uint32_t* frame, uint32_t t) {
  for (const Star& star : state.stars) {
    // Each star moves 20 nearer per tick and wraps around; adding 64 keeps the divisor above 0.
    // For example, z = 100 at t = 10 gives (100 + 4096 - 200) % 4096 + 64 = 4060.
    uint32_t z = (star.z + star_depth - (t * 20) % star_depth) % star_depth + 64;
    int32_t sx = 160 + star.x * focal / static_cast<int32_t>(z);
    int32_t sy = 120 - star.y * focal / static_cast<int32_t>(z);
    uint32_t size = z < star_depth / 4 ? 2 : 1;
    // A star is skipped unless its whole square fits on the frame, so the writes below never leave
    // the frame.
    if (sx < 0 || sy < 0 || sx + static_cast<int32_t>(size) > static_cast<int32_t>(frame_width) ||
        sy + static_cast<int32_t>(size) > static_cast<int32_t>(frame_height)) {
      continue;
    }
    // The level is 255 at the nearest depth (64) and falls towards 0 at the far end.
    uint32_t level = 255 - (z - 64) * 255 / star_depth;
    uint32_t colour = final_colour(level, level, level);
    uint32_t* p = frame + static_cast<uint32_t>(sy) * frame_width + static_cast<uint32_t>(sx);
    for (uint32_t dy = 0; dy < size; ++dy) {
      for (uint32_t dx = 0; dx < size; ++dx) p[dy * frame_width + dx] = colour;
    }
  }
}

}  // namespace

void build_stars() {
  // The fixed seed gives the same starfield on every run. Shifting right by 8 drops the LCG's low
  // bits, which have short periods.
  uint32_t seed = 0x5EED1234;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (Star& star : state.stars) {
    star.x = static_cast<int32_t>(next() % 2048) - 1024;
    star.y = static_cast<int32_t>(next() % 2048) - 1024;
    star.z = next() % star_depth;
  }
}

void draw_mesh_scene(uint32_t* frame, uint32_t t, const demo_data::Scene& scene) {
  draw_sky(frame, scene);
  draw_stars(frame, t);
  // The z-buffer is cleared only at the first frame or when two more steps would pass 2^32 - 1.
  // Otherwise depth_base just rises each frame, and spans test base plus z against what is stored.
  if (state.depth_base == 0 || state.depth_base > 0xFFFFFFFFu - 2 * depth_step) {
    fill32(state.zbuffer, 0, frame_pixels);
    state.depth_base = 0;
  }
  state.depth_base += depth_step;
  build_shade(scene.palette);

  const Mesh& mesh = state.meshes[scene.mesh];
  bool reflective = scene.params[0] == static_cast<uint32_t>(demo_data::MeshStyle::reflective);
  int32_t distance =
      scene.params[3] == 0 ? default_distance : static_cast<int32_t>(scene.params[3]);
  // The distance sways by up to 48 (Q8) either way.
  distance += sin1024(t * 3) * 48 >> 14;
  Matrix r = rotation(t * 3, t * 5, t * 2);

  for (uint32_t i = 0; i < mesh.vertex_count; ++i) {
    const demo_data::Vertex& in = mesh.vertices[i];
    ScreenVertex& out = state.screen[i];
    int32_t x = row_times(r.m[0], in.x, in.y, in.z);
    int32_t y = row_times(r.m[1], in.x, in.y, in.z);
    int32_t z = row_times(r.m[2], in.x, in.y, in.z) + distance;
    int32_t nx = row_times(r.m[0], in.nx, in.ny, in.nz);
    int32_t ny = row_times(r.m[1], in.nx, in.ny, in.nz);
    int32_t nz = row_times(r.m[2], in.nx, in.ny, in.nz);

    int32_t diffuse = (nx * light[0] + ny * light[1] + nz * light[2]) >> 14;
    if (diffuse < 0) diffuse = 0;
    if (diffuse > 16384) diffuse = 16384;  // normals longer than 1 in the data
    int32_t highlight = (nx * halfway[0] + ny * halfway[1] + nz * halfway[2]) >> 14;
    if (highlight < 0) highlight = 0;
    if (highlight > 16384) highlight = 16384;
    // Four squarings raise the value to the 16th power. For example, 14746 (0.9) becomes about
    // 3035 (0.185).
    for (int k = 0; k < 4; ++k) highlight = q14(highlight, highlight);  // ^16
    int32_t level;                                                      // 16.16
    if (reflective) {
      // Levels are 16.16: diffuse * 4 turns Q14 into Q16, so full light adds 11 levels here and
      // the highlight adds 8.
      level = (12 << 16) + diffuse * 11 * 4 + highlight * 8 * 4;
      // Environment mapping: a normal with nx = 0 maps to texel 128, and nx = ±1 maps to 4 or 252.
      // The result is 16.16.
      out.u = (128 + (nx * 124 >> 14)) << 16;
      out.v = (128 - (ny * 124 >> 14)) << 16;
    } else {
      level = (2 << 16) + diffuse * 21 * 4 + highlight * 12 * 4;
      // The data's texel coordinates are 8.8; shifting left by 8 makes them 16.16.
      out.u = in.u << 8;
      out.v = in.v << 8;
    }
    // Level is kept between 1.0 and 30.5, so that the raster's (l >> 8) & 0x1F00 always picks a
    // row within the 32-row band.
    if (level < (1 << 16)) level = 1 << 16;
    if (level > (30 << 16) + 0x8000) level = (30 << 16) + 0x8000;
    out.l = level;

    // Lighting is still computed for a vertex nearer than near_depth, but every face that uses it
    // is skipped below.
    if (z < near_depth) {
      out.visible = 0;
      continue;
    }
    // For example, with z = 256 (1.0), inverse = 2^22. Then x = 256 gives 256 * 2^22 * 256 >> 14 =
    // 256 << 16, which is 256 pixels right of the centre.
    int32_t inverse = (int32_t{1} << 30) / z;
    out.visible = 1;
    out.z = inverse;
    out.x = (160 << 16) + static_cast<int32_t>(int64_t{x} * inverse * focal >> 14);
    out.y = (120 << 16) - static_cast<int32_t>(int64_t{y} * inverse * focal >> 14);
  }

  RasterTarget target{frame, state.zbuffer, state.depth_base, state.textures[scene.texture],
                      state.shade};
  for (uint32_t i = 0; i < mesh.face_count; ++i) {
    const demo_data::Face& f = mesh.faces[i];
    const ScreenVertex& a = state.screen[f.a];
    const ScreenVertex& b = state.screen[f.b];
    const ScreenVertex& c = state.screen[f.c];
    if (!a.visible || !b.visible || !c.visible) continue;
    // Faces with a cross product of zero or less are dropped, and that includes faces with no
    // area.
    int64_t cross = int64_t{b.x - a.x} * (c.y - a.y) - int64_t{c.x - a.x} * (b.y - a.y);
    if (cross <= 0) continue;  // facing away
    draw_triangle(target, a, b, c);
  }
}

}  // namespace demo
