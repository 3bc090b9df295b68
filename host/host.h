// The host: one object per run, holding every subsystem and the run's state,
// driving the show from the banner to the return to DOS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/device_config.h"
#include "modules/loader.h"
#include "modules/music_module.h"
#include "modules/render_module.h"
#include "modules/routine_calls.h"
#include "platform/platform.h"
#include "services/console.h"
#include "services/environment.h"
#include "services/memory_services.h"
#include "stream/demo_file.h"
#include "stream/stream_reader.h"
#include "timing/clock_restore.h"
#include "timing/keyboard_service.h"
#include "timing/timer_service.h"
#include "video/video.h"

namespace host {

constexpr std::string_view normal_end_message = "You watched it all! Now quitting.";
constexpr std::string_view esc_message = "ESC key press detected.";

// Why the run ends; it alone chooses the exit code, never the message.
enum class ExitCause : uint8_t {
  normal_end,  // the end tick came: exit code 0
  escape,      // ESC: exit code 0
  failure,     // anything else: exit code 1
};

class Host {
 public:
  explicit Host(platform::Platform& platform);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Entered once by the extender; ends in shutdown.
  [[noreturn]] void host_main();
  // The one way out: the message becomes the exit message, then shutdown.
  // A failure's exit code stays 1 whatever ends the run after it (an ESC
  // while its report prints starts the shutdown over, but the run failed).
  [[noreturn]] void error_exit(std::string message, ExitCause cause = ExitCause::failure);
  [[noreturn]] void shutdown();

  platform::Platform& platform;
  Console console;
  MemoryServices memory;
  Environment environment;
  DemoFile demo_file;
  StreamReader stream;
  Video video;
  ModuleLoader loader;
  RoutineCalls routine_calls;  // every call of module code goes through it
  MusicModule music;
  RenderModule render;
  DeviceConfig config;
  TimerService timer;
  KeyboardService keyboard;
  ClockRestore clock;

  // Where module code reaches the host's services; installed at first use.
  const platform::ServiceAddresses& service_addresses();

  // Run state.
  std::string exit_message{normal_end_message};
  std::optional<std::string> clock_warning;
  uint8_t music_running = 0;
  uint32_t tick_count = 0;
  uint32_t frames_drawn = 0;
  uint32_t end_tick = 0;
  uint32_t frame_buffer = 0;
  uint32_t frame_buffer_bytes = 0;  // as allocated: width x height x 4 modulo 2^32
  uint32_t frame_width = 0;  // as the 3D module reported them
  uint32_t frame_height = 0;
  uint32_t song_block = 0;

 private:
  [[noreturn]] void run_sequence();
  [[noreturn]] void run_loop();
  // A NUL-terminated text in flat memory.
  std::string read_text(uint32_t address);
  static constexpr uint32_t max_text = 4096;
  // 0 for the show's end and for ESC; 1 once a failure has ended the run.
  int exit_code_ = 0;
  std::optional<platform::ServiceAddresses> service_addresses_;
};

}  // namespace host
