#include "modules/render_module.h"

#include "host/host.h"

namespace host {

uint32_t RenderModule::variable(size_t slot) const {
  return host_.platform.read32(render_exports[slot]);
}

void RenderModule::set_variable(size_t slot, uint32_t value) {
  host_.platform.write32(render_exports[slot], value);
}

RenderInit RenderModule::init() {
  const platform::ServiceAddresses& services = host_.service_addresses();
  platform::CpuRegisters in;
  in.eax = services.stream_read;
  in.ebx = services.error_exit;
  in.ecx = services.alloc_any;
  in.edx = services.debug_trap;
  platform::CpuRegisters out = host_.platform.call_module(render_exports[init_routine], in);
  return {out.eax, out.ebx, out.ecx};
}

void RenderModule::render(uint32_t tick, uint32_t frame) {
  platform::CpuRegisters in;
  in.eax = tick;
  in.ebx = frame;
  host_.platform.call_module(render_exports[render_routine], in);
}

}  // namespace host
