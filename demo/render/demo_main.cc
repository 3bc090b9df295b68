// The sample demo's 3D module: its exports, init and render.
//
// Export slots: 0 demo_version, 1 demo_gamma, 2 demo_contrast,
// 3 demo_intensity (percent; 100, 100, 100 as linked leave the picture as
// it is: demo/render/picture.cc), 4 demo_init, 5 demo_render.
//
// Init reads the whole data block (demo/render/demo_data.h), makes its
// tables and returns the script's end tick and 320 x 240. Render draws the
// scene that the script gives for the tick, with its fades and the text
// lines over it; the frame depends on the tick alone.
#include "demo/render/demo.h"
#include "demo/render/services.h"

extern "C" {

uint32_t demo_version = 0x00010000;  // 1.0
int32_t demo_gamma = 100;
int32_t demo_contrast = 100;
int32_t demo_intensity = 100;

}  // extern "C"

namespace demo {

State state;
#ifdef UNCHAINED_NATIVE
NativeServices native_services;
#endif

namespace {

// 0 to 256: how far in the fade from black the scene is at `t` ticks.
uint32_t fade_at(const demo_data::Scene& scene, uint32_t t) {
  uint32_t length = scene.end_tick - scene.start_tick;
  uint32_t fade = 256;
  if (scene.fade_in != 0 && t < scene.fade_in) fade = t * 256 / scene.fade_in;
  if (scene.fade_out != 0 && length - t < scene.fade_out) {
    uint32_t out = (length - t) * 256 / scene.fade_out;
    if (out < fade) fade = out;
  }
  return fade;
}

uint32_t flash_at(const demo_data::Scene& scene, uint32_t t) {
  if (scene.flash == 0 || t >= scene.flash) return 0;
  return (scene.flash - t) * 256 / scene.flash;
}

}  // namespace

void init(uint32_t* end_tick, uint32_t* width, uint32_t* height) {
  __builtin_memset(&state, 0, sizeof state);  // no State temporary on the player's small stack
  load_data();
  build_picture(demo_gamma, demo_contrast, demo_intensity);
  state.zbuffer = static_cast<uint32_t*>(alloc_any(frame_pixels * 4));
  state.screen =
      static_cast<ScreenVertex*>(alloc_any(demo_data::max_vertices * sizeof(ScreenVertex)));
  state.shade = static_cast<uint32_t*>(alloc_any(shade_levels * 256 * 4));
  build_effect_tables();
  build_stars();
  *end_tick = state.end_tick;
  *width = frame_width;
  *height = frame_height;
}

void render(uint32_t tick, uint32_t* frame) {
  const demo_data::Scene* scene = nullptr;
  for (uint32_t i = 0; i < state.scene_count; ++i) {
    const demo_data::Scene& s = state.scenes[i];
    if (tick >= s.start_tick && tick < s.end_tick) scene = &s;
  }
  if (scene == nullptr) {
    set_look(256, 0);
    fill32(frame, 0, frame_pixels);
    draw_texts(frame, tick);
    return;
  }
  uint32_t t = tick - scene->start_tick;
  set_look(fade_at(*scene, t), flash_at(*scene, t));
  build_colours(scene->palette);
  switch (static_cast<demo_data::Effect>(scene->effect)) {
    case demo_data::Effect::plasma:
      draw_plasma(frame, t, *scene);
      break;
    case demo_data::Effect::tunnel:
      draw_tunnel(frame, t, *scene);
      break;
    case demo_data::Effect::mesh:
      draw_mesh_scene(frame, t, *scene);
      break;
    case demo_data::Effect::rotozoom:
      draw_rotozoom(frame, t, *scene);
      break;
  }
  draw_texts(frame, tick);
}

}  // namespace demo

extern "C" {

#ifdef UNCHAINED_NATIVE
void demo_init_impl(demo::InitResult* result) {
#else
void demo_init_impl(unchained::RenderInit* result) {
#endif
  demo::init(&result->end_tick, &result->width, &result->height);
}

void demo_render_impl(uint32_t tick, uint32_t* frame) {
  demo::render(tick, frame);
}

}  // extern "C"

#ifndef UNCHAINED_NATIVE
UNCHAINED_RENDER_INIT(demo_init, demo_init_impl);
UNCHAINED_RENDER_FRAME(demo_render, demo_render_impl);
#endif
