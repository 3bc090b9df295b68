// The triangle rasteriser: scanlines from top to bottom, pixel centres at
// whole coordinates (a pixel is drawn when its centre lies inside, left and
// top edges included), texture coordinates and shade level interpolated
// linearly across the screen (affine, as the small triangles of our meshes
// allow), depth as 1/z with a z test. Every division happens once per edge
// or triangle, through a reciprocal; the inner loop adds and looks up.
#include "demo/render/demo.h"

namespace demo {
namespace {

constexpr int32_t max_coordinate = 2048 << 16;  // further off screen: the triangle is skipped
constexpr int attributes = 4;                   // z, u, v, l

int32_t clamp32(int64_t v) {
  constexpr int64_t limit = int64_t{1} << 30;
  if (v > limit) return static_cast<int32_t>(limit);
  if (v < -limit) return static_cast<int32_t>(-limit);
  return static_cast<int32_t>(v);
}

// 2^30 divided by a 16.16 length taken in sixteenths of a pixel; 0 when the
// length is under 1/16 pixel (a step that is never taken).
int32_t reciprocal(int32_t length) {
  int32_t sixteenths = length >> 12;
  if (sixteenths == 0) return 0;
  return (int32_t{1} << 30) / sixteenths;
}

// `change` over the length whose reciprocal is `r`, per pixel.
int32_t per_pixel(int32_t change, int32_t r) {
  return clamp32((int64_t{change} * r) >> 26);
}

// `rate` per pixel over `fraction` (16.16) of a pixel.
int32_t over(int32_t rate, int32_t fraction) {
  return static_cast<int32_t>((int64_t{rate} * fraction) >> 16);
}

// Sums that wrap: wild but valid data may push an attribute or an edge far
// beyond the screen, where its value no longer matters (spans are clipped,
// texture and shade indexes masked) but must not be undefined.
inline int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

bool far_off(const ScreenVertex& p) {
  return p.x > max_coordinate || p.x < -max_coordinate || p.y > max_coordinate ||
         p.y < -max_coordinate;
}

void get_attributes(const ScreenVertex& p, int32_t* out) {
  out[0] = p.z;
  out[1] = p.u;
  out[2] = p.v;
  out[3] = p.l;
}

// An edge walked downwards one row at a time, with the attributes when it is
// a left edge.
struct Edge {
  int32_t x;
  int32_t dx;
  int32_t a[attributes];
  int32_t da[attributes];
};

// The edge from `top` to `bottom` at row `row`.
Edge start_edge(const ScreenVertex& top, const ScreenVertex& bottom, int32_t row, bool left) {
  Edge e{};
  int32_t r = reciprocal(bottom.y - top.y);
  int32_t prestep = (row << 16) - top.y;
  e.dx = per_pixel(bottom.x - top.x, r);
  e.x = add(top.x, over(e.dx, prestep));
  if (left) {
    int32_t from[attributes];
    int32_t to[attributes];
    get_attributes(top, from);
    get_attributes(bottom, to);
    for (int k = 0; k < attributes; ++k) {
      e.da[k] = per_pixel(sub(to[k], from[k]), r);
      e.a[k] = add(from[k], over(e.da[k], prestep));
    }
  }
  return e;
}

void step(Edge& e, bool left) {
  e.x = add(e.x, e.dx);
  if (left) {
    for (int k = 0; k < attributes; ++k) e.a[k] = add(e.a[k], e.da[k]);
  }
}

// The span of `row` between the edges. Texture coordinates travel packed
// in one word (v in 8.8 in the upper half, u in 8.8 in the lower; a carry
// out of u nudges v by 1/256 texel), so the loop keeps its four running
// values in registers: on the emulated CPU every store is dear.
void draw_span(const RasterTarget& target, int32_t row, const Edge& left, const Edge& right,
               const int32_t* gradient) {
  int32_t xs = add(left.x, 0xFFFF) >> 16;
  int32_t xe = add(right.x, 0xFFFF) >> 16;
  if (xs < 0) xs = 0;
  if (xe > static_cast<int32_t>(frame_width)) xe = frame_width;
  if (xs >= xe) return;
  int32_t prestep = sub(xs << 16, left.x);
  int32_t z = add(left.a[0], over(gradient[0], prestep));
  int32_t u = add(left.a[1], over(gradient[1], prestep));
  int32_t v = add(left.a[2], over(gradient[2], prestep));
  uint32_t l = static_cast<uint32_t>(add(left.a[3], over(gradient[3], prestep)));
  if (z < 0) z = 0;  // the prestep may step a little outside the triangle
  if (z > max_depth_value) z = max_depth_value;
  uint32_t depth = target.depth_base + static_cast<uint32_t>(z);
  const uint32_t d_depth = static_cast<uint32_t>(gradient[0]);
  uint32_t uv = static_cast<uint32_t>(v >> 8) << 16 | (static_cast<uint32_t>(u >> 8) & 0xFFFF);
  const uint32_t d_uv =
      (static_cast<uint32_t>(gradient[2] >> 8) << 16) + static_cast<uint32_t>(gradient[1] >> 8);
  const uint32_t dl = static_cast<uint32_t>(gradient[3]);
  // Both rows are walked by one index counting up to 0 from below the
  // span's end: four running values, all in registers on the i386.
  uint32_t end = static_cast<uint32_t>(row) * frame_width + static_cast<uint32_t>(xe);
  uint32_t* const pixels = target.frame + end;
  uint32_t* const depths = target.zbuffer + end;
  const uint8_t* const texture = target.texture;
  const uint32_t* const shade = target.shade;
  for (int32_t i = xs - xe; i != 0; ++i) {
    if (depth > depths[i]) {
      depths[i] = depth;
      uint32_t texel = texture[((uv >> 16) & 0xFF00) | ((uv >> 8) & 0xFF)];
      pixels[i] = shade[((l >> 8) & 0x1F00) | texel];
    }
    depth += d_depth;
    uv += d_uv;
    l += dl;
  }
}

}  // namespace

void draw_triangle(const RasterTarget& target, const ScreenVertex& a, const ScreenVertex& b,
                   const ScreenVertex& c) {
  const ScreenVertex* p0 = &a;
  const ScreenVertex* p1 = &b;
  const ScreenVertex* p2 = &c;
  if (far_off(a) || far_off(b) || far_off(c)) return;
  // Top to bottom.
  if (p1->y < p0->y) {
    const ScreenVertex* t = p0;
    p0 = p1;
    p1 = t;
  }
  if (p2->y < p1->y) {
    const ScreenVertex* t = p1;
    p1 = p2;
    p2 = t;
  }
  if (p1->y < p0->y) {
    const ScreenVertex* t = p0;
    p0 = p1;
    p1 = t;
  }
  int32_t row_top = (p0->y + 0xFFFF) >> 16;
  int32_t row_middle = (p1->y + 0xFFFF) >> 16;
  int32_t row_bottom = (p2->y + 0xFFFF) >> 16;
  int32_t first = row_top < 0 ? 0 : row_top;
  int32_t last = row_bottom > static_cast<int32_t>(frame_height) ? frame_height : row_bottom;
  if (first >= last) return;

  // The long edge's point at the middle vertex's height gives the width of
  // the triangle there, and with it the gradients across every row.
  int32_t t = per_pixel(p1->y - p0->y, reciprocal(p2->y - p0->y));  // 16.16 along the long edge
  int32_t x_long = add(p0->x, over(p2->x - p0->x, t));
  int32_t width = sub(x_long, p1->x);
  bool long_is_left = width < 0;
  int32_t r_width = reciprocal(width < 0 ? sub(0, width) : width);
  int32_t a0[attributes];
  int32_t a1[attributes];
  int32_t a2[attributes];
  get_attributes(*p0, a0);
  get_attributes(*p1, a1);
  get_attributes(*p2, a2);
  int32_t gradient[attributes];
  for (int k = 0; k < attributes; ++k) {
    int32_t at_long = add(a0[k], over(sub(a2[k], a0[k]), t));
    int32_t change = sub(at_long, a1[k]);
    gradient[k] = per_pixel(width < 0 ? sub(0, change) : change, r_width);
  }

  Edge long_edge = start_edge(*p0, *p2, first, long_is_left);
  Edge upper = start_edge(*p0, *p1, first, !long_is_left);
  Edge lower = start_edge(*p1, *p2, row_middle < first ? first : row_middle, !long_is_left);
  for (int32_t row = first; row < last; ++row) {
    Edge& short_edge = row < row_middle ? upper : lower;
    if (long_is_left) {
      draw_span(target, row, long_edge, short_edge, gradient);
    } else {
      draw_span(target, row, short_edge, long_edge, gradient);
    }
    step(long_edge, long_is_left);
    step(short_edge, !long_is_left);
  }
}

}  // namespace demo
