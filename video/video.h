// Video output: the video device prompt, the tweaked 256-colour planar VGA
// modes with their palettes, the display dispatch, the return to text mode,
// and the three frame converters.
//
// video.cpp: prompt, mode set-up, restore, dispatch. converters.cpp: the
// converters and their walk over the frame.
#pragma once

#include <cstdint>

namespace host {

class Host;

// The frame the 3D module renders: 320 x 240 pixels of 4 bytes (blue,
// green, red, unused), rows top to bottom without gaps.
constexpr uint32_t frame_pixels_per_row = 320;
constexpr uint32_t frame_rows = 240;
constexpr uint32_t frame_row_bytes = frame_pixels_per_row * 4;
constexpr uint32_t frame_bytes = frame_row_bytes * frame_rows;

// The processor's vector lanes the converters use: none (pixel by pixel),
// SSSE3, AVX2 or AVX-512 with its byte permutations (VBMI). The best the
// processor offers unless use_lanes asked for fewer (tests compare each
// with the pixel-by-pixel reference).
enum class Lanes { plain, ssse3, avx2, avx512 };
Lanes best_lanes();
void use_lanes(Lanes lanes);  // at most best_lanes(); for every Video

class Video {
 public:
  using Converter = void (Video::*)(uint32_t frame);

  explicit Video(Host& host) : host_(host) {}

  // The prompt, then for devices 1 to 3 the mode, the clear, the palette and
  // the converter. A bad answer ends the run.
  void video_select();
  // Back to text mode if a graphics mode is set; safe to repeat.
  void video_restore();
  // A warning through the platform (never on the console) when the frame
  // size the 3D module reported is not the one the converters show whole.
  void check_frame_size();
  // Shows the frame at flat address `frame` through `display_frame`.
  void show_frame(uint32_t frame);

  // Write the frame into the four planes, one row and one plane at a time.
  // Only the frame's first frame_width x frame_height x 4 bytes (the
  // dimensions the 3D module reported), and never more than the
  // frame_buffer_bytes that were allocated, are read, as rows of 320
  // pixels; a pixel beyond them is black (0, 0, 0).
  void convert_gray(uint32_t frame);
  void convert_332(uint32_t frame);
  void convert_443(uint32_t frame);

  uint8_t video_mode = 0;  // 0 text mode; 1-3 the device whose mode is set
  Converter display_frame = &Video::display_nothing;  // the chosen converter

 private:
  void display_nothing(uint32_t) {}
  void write_register_program(uint8_t maximum_scan_line);
  void clear_video_memory();
  void load_palette(uint8_t device);
  uint32_t window() const;
  uint32_t readable_frame_bytes() const;
  template <uint32_t LinesPerRow, typename ConvertRow>
  void walk(uint32_t frame, ConvertRow convert_row);

  Host& host_;
};

}  // namespace host
