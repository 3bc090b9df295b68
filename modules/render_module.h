// The 3D module's interface: its three picture settings, its init (handed
// the host's four services) and its render routine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/module_interface.h"

namespace host {

class Host;

struct RenderInit {
  uint32_t end_tick = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

class RenderModule {
 public:
  // Export slots (sdk/module_interface.h).
  static constexpr size_t gamma = unchained::render_slot::gamma;
  static constexpr size_t contrast = unchained::render_slot::contrast;
  static constexpr size_t intensity = unchained::render_slot::intensity;
  static constexpr size_t init_routine = unchained::render_slot::init;
  static constexpr size_t render_routine = unchained::render_slot::render;
  static constexpr size_t slots = unchained::render_slot::count;
  static constexpr std::string_view module_name = "3D module";  // in fault reports

  explicit RenderModule(Host& host) : host_(host) {}

  std::array<uint32_t, slots> render_exports{};

  uint32_t variable(size_t slot) const;
  void set_variable(size_t slot, uint32_t value);

  RenderInit init();
  void render(uint32_t tick, uint32_t frame);

 private:
  // The address in a slot the host needs; 0 ends the run as a broken data
  // stream.
  uint32_t slot_address(size_t slot) const;

  Host& host_;
};

}  // namespace host
