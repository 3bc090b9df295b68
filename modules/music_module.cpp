#include "modules/music_module.h"

#include "host/host.h"

namespace host {

uint32_t MusicModule::variable(size_t slot) const {
  return host_.platform.read32(music_exports[slot]);
}

void MusicModule::set_variable(size_t slot, uint32_t value) {
  host_.platform.write32(music_exports[slot], value);
}

uint32_t MusicModule::call(size_t slot, uint32_t eax) {
  platform::CpuRegisters in;
  in.eax = eax;
  return host_.platform.call_module(music_exports[slot], in).eax;
}

uint32_t MusicModule::init() {
  return call(init_routine, 0);
}

uint32_t MusicModule::load_song(uint32_t song) {
  return call(load_song_routine, song);
}

void MusicModule::start() {
  call(start_routine, 0);
}

void MusicModule::stop() {
  call(stop_routine, 0);
}

}  // namespace host
