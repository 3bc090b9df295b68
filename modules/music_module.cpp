#include "modules/music_module.h"

#include "host/host.h"
#include "modules/loader.h"

namespace host {

uint32_t MusicModule::slot_address(size_t slot) const {
  uint32_t address = music_exports[slot];
  if (address == 0) host_.error_exit(std::string(data_stream_error));
  return address;
}

uint32_t MusicModule::variable(size_t slot) const {
  return host_.platform.read32(slot_address(slot));
}

void MusicModule::set_variable(size_t slot, uint32_t value) {
  host_.platform.write32(slot_address(slot), value);
}

uint32_t MusicModule::call(size_t slot, uint32_t eax) {
  platform::CpuRegisters in;
  in.eax = eax;
  ModuleRoutine routine{module_name, unchained::music_slots[slot].name};
  return host_.routine_calls.call(routine, slot_address(slot), in).eax;
}

uint32_t MusicModule::init() {
  return call(init_routine, 0);
}

uint32_t MusicModule::load_song(uint32_t song) {
  return call(load_song_routine, song);
}

void MusicModule::start() {
  slot_address(stop_routine);
  call(start_routine, 0);
}

void MusicModule::stop() {
  call(stop_routine, 0);
}

}  // namespace host
