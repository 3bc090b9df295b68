#include "machine/firmware/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace machine {

namespace {
uint32_t real_mode_linear(uint16_t segment, uint32_t offset) {
  return static_cast<uint32_t>(segment) * 16 + (offset & 0xFFFF);
}
void set_ax(platform::RealModeRegisters& r, uint16_t ax) {
  r.eax = (r.eax & 0xFFFF0000u) | ax;
}
void set_al(platform::RealModeRegisters& r, uint8_t al) {
  r.eax = (r.eax & 0xFFFFFF00u) | al;
}
}  // namespace

Dos::~Dos() {
  for (int fd : handles_) {
    if (fd >= 0) ::close(fd);
  }
}

void Dos::fail(platform::RealModeRegisters& r, uint16_t code) {
  set_ax(r, code);
  r.flags |= platform::RealModeRegisters::carry_flag;
}

void Dos::interrupt_21h(platform::RealModeRegisters& r) {
  DosCall call{r, {}};
  switch (r.ah()) {
    case 0x01: {  // read a key with echo
      int key = console_.read();
      uint8_t c = key == ConsoleDevice::end_of_input ? end_of_file_key : static_cast<uint8_t>(key);
      console_.write(c);
      set_al(r, c);
      break;
    }
    case 0x02:  // write the character in DL
      console_.write(static_cast<uint8_t>(r.edx));
      set_al(r, static_cast<uint8_t>(r.edx));
      break;
    case 0x2B:
      set_date(r);
      break;
    case 0x2D:
      set_time(r);
      break;
    case 0x3D:
      open_file(r);
      break;
    case 0x3E:
      close_file(r);
      break;
    case 0x3F:
      read_file(r);
      break;
    default:
      fail(r, invalid_function);
      break;
  }
  if (keep_log) {
    call.out = r;
    calls_.push_back(call);
  }
}

void Dos::set_date(platform::RealModeRegisters& r) {
  // CX year, DH month, DL day. AL: 00h set, FFh refused (DOS keeps years
  // 1980 to 2099 only).
  uint16_t year = static_cast<uint16_t>(r.ecx);
  uint8_t month = static_cast<uint8_t>(r.edx >> 8);
  uint8_t day = static_cast<uint8_t>(r.edx);
  static constexpr uint8_t month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  bool valid = year >= 1980 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 &&
               day <= month_days[month - 1] + (month == 2 && leap ? 1 : 0);
  if (!valid) return set_al(r, 0xFF);
  date_ = DosDate{year, month, day};
  set_al(r, 0x00);
}

void Dos::set_time(platform::RealModeRegisters& r) {
  // CH hour, CL minutes, DH seconds, DL hundredths. AL: 00h set, FFh refused.
  DosTime t{static_cast<uint8_t>(r.ecx >> 8), static_cast<uint8_t>(r.ecx),
            static_cast<uint8_t>(r.edx >> 8), static_cast<uint8_t>(r.edx)};
  if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.hundredths > 99) return set_al(r, 0xFF);
  time_ = t;
  set_al(r, 0x00);
}

void Dos::open_file(platform::RealModeRegisters& r) {
  r.flags &= static_cast<uint16_t>(~platform::RealModeRegisters::carry_flag);
  // DS:DX: an ASCIIZ path. One that never ends within DOS's path length is refused.
  std::string path;
  uint32_t at = real_mode_linear(r.ds, r.edx);
  for (size_t i = 0;; ++i) {
    if (i == max_path) return fail(r, file_not_found);
    uint8_t c = memory_.read8(at + static_cast<uint32_t>(i));
    if (c == 0) break;
    path.push_back(static_cast<char>(c));
  }
  if ((r.al() & 0x07) != 0) return fail(r, access_denied);  // read-only access only
  if (path.empty()) return fail(r, file_not_found);
  size_t slot = first_file_handle;
  while (slot < handles_.size() && handles_[slot] >= 0) ++slot;
  if (slot == handles_.size()) return fail(r, too_many_open_files);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(r, errno == EACCES ? access_denied : file_not_found);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(r, access_denied);
  }
  handles_[slot] = fd;
  set_ax(r, static_cast<uint16_t>(slot));
}

void Dos::read_file(platform::RealModeRegisters& r) {
  r.flags &= static_cast<uint16_t>(~platform::RealModeRegisters::carry_flag);
  uint16_t handle = static_cast<uint16_t>(r.ebx);
  if (handle >= handles_.size() || handles_[handle] < 0) return fail(r, invalid_handle);
  uint16_t count = static_cast<uint16_t>(r.ecx);
  std::vector<uint8_t> data(count);
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::read(handles_[handle], data.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(r, access_denied);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  memory_.write_block(real_mode_linear(r.ds, r.edx), std::span(data.data(), got));
  set_ax(r, static_cast<uint16_t>(got));
}

void Dos::close_file(platform::RealModeRegisters& r) {
  r.flags &= static_cast<uint16_t>(~platform::RealModeRegisters::carry_flag);
  uint16_t handle = static_cast<uint16_t>(r.ebx);
  if (handle < first_file_handle || handle >= handles_.size() || handles_[handle] < 0) {
    return fail(r, invalid_handle);
  }
  ::close(handles_[handle]);
  handles_[handle] = -1;
}

}  // namespace machine
