#include "stream/demo_file.h"

#include "host/host.h"
#include "host/host_data.h"
#include "host/pc.h"

namespace host {

namespace {
constexpr uint32_t tail_length = 0x80;  // PSP: characters in the command tail
constexpr uint32_t tail_text = 0x81;    // PSP: the tail itself

// DS:DX for a buffer at a flat address.
void point_at(platform::Platform& p, platform::RealModeRegisters& r, uint32_t flat) {
  uint32_t linear = flat + p.program_base();
  r.ds = static_cast<uint16_t>(linear / 16);
  r.edx = linear % 16;
}
}  // namespace

void DemoFile::open_demo_file() {
  platform::Platform& p = host_.platform;
  uint32_t psp = p.psp_linear();
  uint32_t n = p.read_linear8(psp + tail_length);
  uint32_t at = psp + tail_text;
  while (n > 0 && p.read_linear8(at) == ' ') {
    ++at;
    --n;
  }
  // A tail longer than the name's buffer cannot come from DOS; refuse it
  // like a missing name rather than cut it.
  if (n == 0 || n >= host_data::demo_file_name_size) {
    host_.error_exit("Give .STR filename as a parameter!");
  }
  uint32_t name = p.host_data() + host_data::demo_file_name;
  for (uint32_t i = 0; i < n; ++i) p.write8(name + i, p.read_linear8(at + i));
  p.write8(name + n, 0);

  platform::RealModeRegisters r;
  r.eax = 0x3D00;  // open existing file, read-only, compatibility mode
  point_at(p, r, name);
  p.real_mode_interrupt(pc::dos_vector, r);
  if (r.carry()) host_.error_exit("ERROR: Could not open STR file.");
  demo_file_handle_ = r.ax();
}

void DemoFile::read_file_chunk(uint32_t buffer, uint16_t count) {
  platform::Platform& p = host_.platform;
  platform::RealModeRegisters r;
  r.eax = 0x3F00;
  r.ebx = demo_file_handle_;
  r.ecx = count;
  point_at(p, r, buffer);
  p.real_mode_interrupt(pc::dos_vector, r);
  if (r.carry()) host_.error_exit("ERROR: Could not read from STR file");
  last_read_count_ = r.ax();
}

void DemoFile::close_demo_file() {
  platform::RealModeRegisters r;
  r.eax = 0x3E00;
  r.ebx = demo_file_handle_;
  host_.platform.real_mode_interrupt(pc::dos_vector, r);
}

}  // namespace host
