// The 3D module's interface: its three picture settings, its init (handed
// the host's four services) and its render routine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace host {

class Host;

struct RenderInit {
  uint32_t end_tick = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

class RenderModule {
 public:
  // Export slots.
  static constexpr size_t gamma = 1;  // signed 32-bit variables 1 to 3
  static constexpr size_t contrast = 2;
  static constexpr size_t intensity = 3;
  static constexpr size_t init_routine = 4;
  static constexpr size_t render_routine = 5;
  static constexpr size_t slots = 6;

  explicit RenderModule(Host& host) : host_(host) {}

  std::array<uint32_t, slots> render_exports{};

  uint32_t variable(size_t slot) const;
  void set_variable(size_t slot, uint32_t value);

  RenderInit init();
  void render(uint32_t tick, uint32_t frame);

 private:
  Host& host_;
};

}  // namespace host
