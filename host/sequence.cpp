#include "host/host.h"

namespace host {

void Host::run_sequence() {
  console.print_string("Loading and uncompressing demo...");
  demo_file.open_demo_file();
  service_addresses();  // module code can fault from its first instruction on
  routine_calls.music_image = loader.load_module(music.music_exports);
  routine_calls.render_image = loader.load_module(render.render_exports);
  song_block = loader.read_data_block();
  music.set_variable(MusicModule::song_pointer, song_block);
  console.print_string("done.\n");

  uint32_t device = config.music_device_select();
  music.set_variable(MusicModule::device_type, device);
  console.print_string("Initializing music subsystem...");
  if (music.init() != 0) error_exit("ERROR: UltraSound probe failed.");
  if (music.load_song(music.variable(MusicModule::song_pointer)) != 0) {
    error_exit("ERROR: XM music module broken.");
  }
  music.start();
  music_running = 1;
  console.print_string("done.\n");

  console.print_string("Initializing 3D subsystem...");
  config.gamma_settings();
  RenderInit init = render.init();
  end_tick = init.end_tick;
  frame_width = init.width;
  frame_height = init.height;
  video.check_frame_size();
  frame_buffer_bytes = init.width * init.height * 4;  // modulo 2^32
  frame_buffer = memory.alloc_any(frame_buffer_bytes);
  demo_file.close_demo_file();
  console.print_string("done.\n");

  video.video_select();
  keyboard.keyboard_install();
  timer.timer_install(music.music_tick());
  run_loop();
}

void Host::run_loop() {
  for (;;) {
    uint32_t now = tick_count;
    if (now >= end_tick) shutdown();
    render.render(now, frame_buffer);
    video.show_frame(frame_buffer);
    ++frames_drawn;
  }
}

}  // namespace host
