#include "modules/render_module.h"

#include "host/host.h"
#include "modules/loader.h"

namespace host {

uint32_t RenderModule::slot_address(size_t slot) const {
  uint32_t address = render_exports[slot];
  if (address == 0) host_.error_exit(std::string(data_stream_error));
  return address;
}

uint32_t RenderModule::variable(size_t slot) const {
  return host_.platform.read32(slot_address(slot));
}

void RenderModule::set_variable(size_t slot, uint32_t value) {
  host_.platform.write32(slot_address(slot), value);
}

RenderInit RenderModule::init() {
  const platform::ServiceAddresses& services = host_.service_addresses();
  platform::CpuRegisters in;
  in.eax = services.stream_read;
  in.ebx = services.error_exit;
  in.ecx = services.alloc_any;
  in.edx = services.debug_trap;
  platform::CpuRegisters out = host_.routine_calls.call(
      {module_name, unchained::render_slots[init_routine].name}, slot_address(init_routine), in);
  return {out.eax, out.ebx, out.ecx};
}

void RenderModule::render(uint32_t tick, uint32_t frame) {
  platform::CpuRegisters in;
  in.eax = tick;
  in.ebx = frame;
  host_.routine_calls.call({module_name, unchained::render_slots[render_routine].name},
                           slot_address(render_routine), in);
}

}  // namespace host
