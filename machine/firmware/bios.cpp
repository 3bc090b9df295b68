#include "machine/firmware/bios.h"

#include <cctype>

namespace machine {

namespace {
constexpr uint16_t pic_command_port = 0x20;
constexpr uint16_t slave_pic_command_port = 0xA0;
constexpr uint8_t non_specific_eoi = 0x20;
constexpr uint16_t keyboard_data_port = 0x60;
constexpr uint16_t port_b = 0x61;
constexpr uint16_t diskette_control_port = 0x3F2;
constexpr uint8_t motors_off = 0x0C;  // DMA and controller enabled, every motor off
constexpr int seconds_per_day = 86400;

// Shift flags at 0040:0017h and lock keys held at 0040:0018h.
constexpr uint8_t right_shift = 0x01;
constexpr uint8_t left_shift = 0x02;
constexpr uint8_t ctrl = 0x04;
constexpr uint8_t alt = 0x08;
constexpr uint8_t scroll_lock = 0x10;
constexpr uint8_t num_lock = 0x20;
constexpr uint8_t caps_lock = 0x40;
constexpr uint8_t after_e1 = 0x01;  // 0040:0096h bit 0: inside the Pause sequence
constexpr uint8_t after_e0 = 0x02;  // 0040:0096h bit 1: last code was E0h

// Scan code set 1, make codes 00h to 39h, to characters (0: none).
constexpr char unshifted[] =
    "\0\x1b"
    "1234567890-=\x08\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char shifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\x08\t"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
static_assert(sizeof(unshifted) == 0x3A + 1 && sizeof(shifted) == 0x3A + 1);
constexpr uint8_t last_key_code = 0x58;  // F12
}  // namespace

std::optional<int> Bios::irq_of_entry(uint32_t segment_offset) {
  for (int irq = 0; irq < 16; ++irq) {
    if (segment_offset == irq_entry(irq)) return irq;
  }
  return std::nullopt;
}

void Bios::power_on(std::chrono::sys_seconds clock_time) {
  memory_.write16(equipment, 0x0023);  // a diskette drive, a coprocessor, 80 x 25 colour
  memory_.write16(memory_kb, 640);
  memory_.write16(buffer_start, default_buffer_start);
  memory_.write16(buffer_end, default_buffer_end);
  memory_.write16(buffer_head, default_buffer_start);
  memory_.write16(buffer_tail, default_buffer_start);
  // The time of day, read from the real-time clock, in ticks since midnight.
  auto since_midnight = clock_time - std::chrono::floor<std::chrono::days>(clock_time);
  uint64_t seconds = static_cast<uint64_t>(since_midnight.count()) % seconds_per_day;
  memory_.write32(tick_count, static_cast<uint32_t>(seconds * ticks_per_day / seconds_per_day));
  // The user timer hook: an IRET in the ROM until a program takes it.
  memory_.write32(user_timer_vector * 4, dummy_iret);
  memory_.write8((dummy_iret >> 16) * 16 + (dummy_iret & 0xFFFF), 0xCF);
}

uint32_t Bios::ticks() const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(memory_.peek(tick_count + i)) << 8 * i;
  return v;
}

void Bios::end_of_interrupt() {
  io_.write(pic_command_port, non_specific_eoi);
}

void Bios::timer_service() {
  uint32_t ticks = memory_.read32(tick_count) + 1;
  if (ticks >= ticks_per_day) {
    ticks = 0;
    memory_.write8(midnight_flag, 1);
  }
  memory_.write32(tick_count, ticks);
  uint8_t count = memory_.read8(motor_count);
  if (count != 0) {
    memory_.write8(motor_count, --count);
    if (count == 0) {
      memory_.write8(motor_status, memory_.read8(motor_status) & 0xF0);
      io_.write(diskette_control_port, motors_off);
    }
  }
  // INT 1Ch: the user hook, after the tick count and before the end of
  // interrupt. Its vector points at an IRET until a program takes it.
  if (software_interrupt_) software_interrupt_(user_timer_vector);
  end_of_interrupt();
}

void Bios::other_irq_service(int irq) {
  if (irq >= 8) io_.write(slave_pic_command_port, non_specific_eoi);  // the slave's first
  end_of_interrupt();
}

void Bios::keyboard_service() {
  uint8_t code = io_.read(keyboard_data_port);
  uint8_t b = io_.read(port_b);  // acknowledge: pulse bit 7, other bits unchanged
  io_.write(port_b, b | 0x80);
  io_.write(port_b, b & 0x7F);

  uint8_t mode = memory_.read8(keyboard_mode);
  uint8_t flags = memory_.read8(shift_flags);
  uint8_t held = memory_.read8(shift_keys_down);
  bool release = (code & 0x80) != 0;
  uint8_t make = code & 0x7F;
  auto set_flag = [&](uint8_t bit, bool on) {
    flags = static_cast<uint8_t>(on ? flags | bit : flags & ~bit);
  };
  auto toggle_lock = [&](uint8_t bit) {
    if (release) {
      held = static_cast<uint8_t>(held & ~bit);
    } else if (!(held & bit)) {  // auto-repeat does not toggle again
      held |= bit;
      flags ^= bit;
    }
  };

  if (code == 0xE0) {
    mode |= after_e0;
  } else if (code == 0xE1) {
    mode |= after_e1;
  } else if (mode & after_e1) {
    // Pause sends E1 1D 45 (and E1 9D C5): the BIOS's pause is not modelled.
    if (make != 0x1D) mode &= static_cast<uint8_t>(~after_e1);
  } else {
    bool extended = (mode & after_e0) != 0;
    mode &= static_cast<uint8_t>(~after_e0);
    switch (make) {
      case 0x2A:  // left shift; E0 2A is a shift the keyboard fakes around grey keys
        if (!extended) set_flag(left_shift, !release);
        break;
      case 0x36:
        if (!extended) set_flag(right_shift, !release);
        break;
      case 0x1D:
        set_flag(ctrl, !release);
        break;
      case 0x38:
        set_flag(alt, !release);
        break;
      case 0x3A:
        toggle_lock(caps_lock);
        break;
      case 0x45:
        toggle_lock(num_lock);
        break;
      case 0x46:
        toggle_lock(scroll_lock);
        break;
      default:
        if (release || make > last_key_code) break;
        uint8_t c = 0;
        if (make < 0x3A && !extended) {
          bool shift = (flags & (left_shift | right_shift)) != 0;
          c = static_cast<uint8_t>(shift ? shifted[make] : unshifted[make]);
          if (std::isalpha(c) && (flags & caps_lock)) {
            c = static_cast<uint8_t>(shift ? std::tolower(c) : std::toupper(c));
          }
        }
        store_key(static_cast<uint16_t>(make << 8 | c));
        break;
    }
  }
  memory_.write8(keyboard_mode, mode);
  memory_.write8(shift_flags, flags);
  memory_.write8(shift_keys_down, held);
  end_of_interrupt();
}

void Bios::store_key(uint16_t key) {
  uint16_t start = memory_.read16(buffer_start);
  uint16_t end = memory_.read16(buffer_end);
  uint16_t head = memory_.read16(buffer_head);
  uint16_t tail = memory_.read16(buffer_tail);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= end) next = start;
  if (next == head) return;  // full: the key is lost (the BIOS would beep)
  memory_.write16(data_segment * 16 + tail, key);
  memory_.write16(buffer_tail, next);
}

std::vector<uint16_t> Bios::buffered_keys() const {
  auto peek16 = [&](uint32_t linear) {
    return static_cast<uint16_t>(memory_.peek(linear) | memory_.peek(linear + 1) << 8);
  };
  uint16_t start = peek16(buffer_start);
  uint16_t end = peek16(buffer_end);
  uint16_t tail = peek16(buffer_tail);
  std::vector<uint16_t> keys;
  // A buffer with broken pointers is read no further than its size.
  for (uint16_t at = peek16(buffer_head); at != tail && keys.size() < 0x8000;) {
    keys.push_back(peek16(data_segment * 16 + at));
    at = static_cast<uint16_t>(at + 2);
    if (at >= end) at = start;
  }
  return keys;
}

}  // namespace machine
