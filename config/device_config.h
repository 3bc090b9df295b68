// Device configuration: the music device prompt with the UltraSound's
// resources from ULTRASND, and the 3D module's picture settings from GAMMA.
#pragma once

#include <array>
#include <cstdint>

namespace host {

class Host;

class DeviceConfig {
 public:
  explicit DeviceConfig(Host& host) : host_(host) {}

  // Asks for the music device; 0, 1 or 2. For the two UltraSound choices the
  // card's resources go into the music module's variables.
  uint32_t music_device_select();
  // Port, DMA 1, DMA 2, IRQ 1 and IRQ 2 from ULTRASND.
  std::array<uint32_t, 5> read_ultrasnd();
  // GAMMA, when set, into the 3D module's gamma, contrast and intensity.
  void gamma_settings();

 private:
  Host& host_;
};

}  // namespace host
