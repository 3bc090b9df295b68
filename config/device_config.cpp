#include "config/device_config.h"

#include "host/host.h"

namespace host {

namespace {
constexpr const char* music_prompt =
    "SELECT MUSIC DEVICE:\n"
    " 0 : No Sound\n"
    " 1 : Gravis UltraSound or compatible card\n"
    " 2 : UltraSound PNP with AMD Interwave chip\n"
    " > ";
constexpr const char* ultrasnd_syntax =
    "ERROR: Error reading ULTRASND environment variable.\n"
    "       Syntax: ULTRASND=<hex port>,<DMA 1>,<DMA 2>,<IRQ 1>,<IRQ 2>";
constexpr const char* gamma_syntax =
    "ERROR: Error reading GAMMA environment variable.\n"
    "       Syntax: GAMMA=<gamma>,<contrast>,<intensity>";
}  // namespace

uint32_t DeviceConfig::music_device_select() {
  host_.console.print_string(music_prompt);
  uint8_t device = static_cast<uint8_t>(host_.console.read_answer() - '0');
  if (device > 2) host_.error_exit("ERROR: Bad answer, stupid!");
  if (device == 0) return 0;

  std::array<uint32_t, 5> resources = read_ultrasnd();
  MusicModule& music = host_.music;
  music.set_variable(MusicModule::port, resources[0]);
  music.set_variable(MusicModule::dma1, resources[1]);
  music.set_variable(MusicModule::dma2, resources[2]);
  music.set_variable(MusicModule::irq1, resources[3]);
  music.set_variable(MusicModule::irq2, resources[4]);

  host_.console.print_string("UltraSound found, at port: ");
  host_.console.print_hex(music.variable(MusicModule::port));
  host_.console.print_string("h, IRQ: ");
  host_.console.print_decimal(music.variable(MusicModule::irq1));
  host_.console.print_string("\n");
  return device;
}

std::array<uint32_t, 5> DeviceConfig::read_ultrasnd() {
  std::optional<NumberCursor> cursor = host_.environment.get_env("ULTRASND", ultrasnd_syntax);
  if (!cursor) host_.error_exit("ERROR: ULTRASND environment variable not found.");
  std::array<uint32_t, 5> values{};
  values[0] = host_.environment.parse_number(*cursor, 16, ultrasnd_syntax);
  for (size_t i = 1; i < values.size(); ++i) {
    values[i] = host_.environment.parse_number(*cursor, 10, ultrasnd_syntax);
  }
  return values;
}

void DeviceConfig::gamma_settings() {
  std::optional<NumberCursor> cursor = host_.environment.get_env("GAMMA", gamma_syntax);
  if (!cursor) return;
  uint32_t gamma = host_.environment.parse_number(*cursor, 10, gamma_syntax);
  uint32_t contrast = host_.environment.parse_number(*cursor, 10, gamma_syntax);
  uint32_t intensity = host_.environment.parse_number(*cursor, 10, gamma_syntax);
  RenderModule& render = host_.render;
  render.set_variable(RenderModule::intensity, intensity);
  render.set_variable(RenderModule::contrast, contrast);
  render.set_variable(RenderModule::gamma, gamma);
}

}  // namespace host
