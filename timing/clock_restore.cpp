#include "timing/clock_restore.h"

#include "host/host.h"
#include "host/pc.h"

namespace host {

namespace {
constexpr uint16_t rtc_index = 0x70;  // bit 7 (NMI mask) stays 0
constexpr uint16_t rtc_data = 0x71;
constexpr uint8_t rtc_seconds = 0x00;
constexpr uint8_t rtc_minutes = 0x02;
constexpr uint8_t rtc_hours = 0x04;
constexpr uint8_t rtc_day = 0x07;
constexpr uint8_t rtc_month = 0x08;
constexpr uint8_t rtc_year = 0x09;
}  // namespace

uint32_t ClockRestore::read_rtc_bcd(uint8_t rtc_register) {
  platform::Platform& p = host_.platform;
  p.disable_interrupts();
  p.out8(rtc_index, rtc_register);
  uint8_t value = p.in8(rtc_data);
  p.enable_interrupts();
  return (value >> 4) * 10u + (value & 0x0Fu);
}

void ClockRestore::restore_clock() {
  uint32_t seconds = read_rtc_bcd(rtc_seconds);
  uint32_t minutes = read_rtc_bcd(rtc_minutes);
  uint32_t hours = read_rtc_bcd(rtc_hours);
  platform::RealModeRegisters time;
  time.eax = 0x2D00;
  time.ecx = (hours & 0xFF) << 8 | (minutes & 0xFF);
  time.edx = (seconds & 0xFF) << 8;  // hundredths 0
  host_.platform.real_mode_interrupt(pc::dos_vector, time);
  if (time.al() != 0) {
    host_.clock_warning = warning;
    return;
  }
  uint32_t day = read_rtc_bcd(rtc_day);
  uint32_t month = read_rtc_bcd(rtc_month);
  // The RTC keeps two digits of the year: 80 to 99 are the 1900s, 00 to 79
  // the 2000s (DOS takes 1980 to 2099 only).
  uint32_t two_digits = read_rtc_bcd(rtc_year);
  uint32_t year = two_digits < 80 ? 2000 + two_digits : 1900 + two_digits;
  platform::RealModeRegisters date;
  date.eax = 0x2B00;
  date.ecx = year;
  date.edx = (month & 0xFF) << 8 | (day & 0xFF);
  host_.platform.real_mode_interrupt(pc::dos_vector, date);
  if (date.al() != 0) host_.clock_warning = warning;
}

}  // namespace host
