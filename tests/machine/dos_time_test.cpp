#include <gtest/gtest.h>

#include "machine/firmware/dos.h"

namespace {

using machine::Dos;
using machine::DosDate;
using machine::DosTime;

struct DosOnly {
  machine::Memory memory{0x100000};
  machine::BufferConsole console;
  Dos dos{memory, console};
};

uint8_t set_date(Dos& dos, uint16_t year, uint8_t month, uint8_t day) {
  platform::RealModeRegisters r;
  r.eax = 0x2B00;
  r.ecx = year;
  r.edx = static_cast<uint32_t>(month << 8 | day);
  dos.interrupt_21h(r);
  return r.al();
}

uint8_t set_time(Dos& dos, uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
  platform::RealModeRegisters r;
  r.eax = 0x2D00;
  r.ecx = static_cast<uint32_t>(hour << 8 | minute);
  r.edx = static_cast<uint32_t>(second << 8 | hundredths);
  dos.interrupt_21h(r);
  return r.al();
}

TEST(DosClock, SetDateTakesWhatDosTakes) {
  struct Case {
    uint16_t year;
    uint8_t month, day;
    bool accepted;
  } cases[] = {
      {1980, 1, 1, true},  {1979, 12, 31, false}, {2099, 12, 31, true}, {2100, 1, 1, false},
      {1924, 6, 1, false}, {1998, 6, 1, true},    {2024, 2, 29, true},  {2025, 2, 29, false},
      {2000, 2, 29, true}, {1996, 13, 1, false},  {1996, 0, 1, false},  {1996, 4, 31, false},
      {1996, 4, 30, true}, {1996, 4, 0, false},   {1996, 12, 31, true}, {1996, 1, 32, false},
  };
  for (const Case& c : cases) {
    DosOnly d;
    d.dos.set_clock(DosDate{1990, 5, 5}, DosTime{});
    uint8_t al = set_date(d.dos, c.year, c.month, c.day);
    std::string what =
        std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
    EXPECT_EQ(al, c.accepted ? 0x00 : 0xFF) << "INT 21h AH=2Bh " << what;
    DosDate expected = c.accepted ? DosDate{c.year, c.month, c.day} : DosDate{1990, 5, 5};
    EXPECT_EQ(d.dos.date(), expected) << "DOS date after 2Bh " << what;
  }
}

TEST(DosClock, SetTimeTakesWhatDosTakes) {
  struct Case {
    uint8_t hour, minute, second, hundredths;
    bool accepted;
  } cases[] = {
      {0, 0, 0, 0, true},   {23, 59, 59, 99, true}, {23, 59, 59, 0, true}, {24, 0, 0, 0, false},
      {0, 60, 0, 0, false}, {0, 0, 60, 0, false},   {0, 0, 0, 100, false}, {255, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    DosOnly d;
    d.dos.set_clock(DosDate{}, DosTime{1, 2, 3, 4});
    uint8_t al = set_time(d.dos, c.hour, c.minute, c.second, c.hundredths);
    std::string what = std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                       std::to_string(c.second) + "." + std::to_string(c.hundredths);
    EXPECT_EQ(al, c.accepted ? 0x00 : 0xFF) << "INT 21h AH=2Dh " << what;
    DosTime expected =
        c.accepted ? DosTime{c.hour, c.minute, c.second, c.hundredths} : DosTime{1, 2, 3, 4};
    EXPECT_EQ(d.dos.time(), expected) << "DOS time after 2Dh " << what;
  }
}

}  // namespace
