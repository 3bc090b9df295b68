#include "machine/chips/cmos.h"

#include <gtest/gtest.h>

namespace {

using machine::Cmos;
using namespace std::chrono;

constexpr uint64_t s = 1'000'000'000;

uint8_t read_register(Cmos& cmos, uint8_t index) {
  cmos.write(Cmos::index_port, index);
  return cmos.read(Cmos::data_port);
}

struct Expected {
  uint8_t index;
  uint8_t value;
};

void expect_registers(Cmos& cmos, std::initializer_list<Expected> expected, const char* when) {
  for (const Expected& e : expected) {
    EXPECT_EQ(read_register(cmos, e.index), e.value)
        << "register " << std::hex << int{e.index} << "h " << when;
  }
}

TEST(Cmos, DefaultStartShowsTheFixedMomentInBcd) {
  Cmos cmos;
  expect_registers(cmos,
                   {{0x00, 0x00},
                    {0x02, 0x00},
                    {0x04, 0x00},
                    {0x06, 0x05},  // Thursday
                    {0x07, 0x01},
                    {0x08, 0x01},
                    {0x09, 0x26},
                    {0x32, 0x20},
                    {0x0A, 0x26},
                    {0x0B, 0x02},  // 24-hour, BCD
                    {0x0C, 0x00},
                    {0x0D, 0x80}},
                   "at machine start");
}

TEST(Cmos, RunsWithMachineTimeAcrossMidnightAndTheCentury) {
  Cmos cmos(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{58});
  cmos.advance_to(1 * s + 999'999'999);
  expect_registers(cmos, {{0x00, 0x59}, {0x02, 0x59}, {0x04, 0x23}, {0x09, 0x99}}, "at 1.99 s");
  cmos.advance_to(2 * s);
  expect_registers(cmos,
                   {{0x00, 0x00},
                    {0x02, 0x00},
                    {0x04, 0x00},
                    {0x06, 0x07},  // 1 January 2000 was a Saturday
                    {0x07, 0x01},
                    {0x08, 0x01},
                    {0x09, 0x00},
                    {0x32, 0x20}},
                   "at 2 s");
  cmos.advance_to(1 * s);  // time never runs backwards
  EXPECT_EQ(read_register(cmos, 0x09), 0x00);
}

TEST(Cmos, OverriddenRegistersKeepTheirRawValue) {
  Cmos cmos;
  cmos.set_register(0x09, 0x24);
  cmos.set_register(0x00, 0x3B);  // as an RTC in binary mode would hold 59
  cmos.advance_to(3600 * s);
  expect_registers(cmos, {{0x09, 0x24}, {0x00, 0x3B}, {0x04, 0x01}}, "an hour later");
  cmos.write(Cmos::index_port, 0x09);
  cmos.write(Cmos::data_port, 0x77);
  EXPECT_EQ(cmos.peek_register(0x09), 0x77) << "a written override keeps the written value";
}

TEST(Cmos, StatusBSelectsBinaryAnd12HourValues) {
  Cmos cmos(sys_days{year{2024} / 2 / 29} + hours{15} + minutes{45} + seconds{30});
  cmos.write(Cmos::index_port, 0x0B);
  cmos.write(Cmos::data_port, 0x04);  // binary, 12-hour
  expect_registers(cmos, {{0x00, 30}, {0x02, 45}, {0x04, 0x80 | 3}, {0x07, 29}, {0x09, 24}},
                   "binary, 12-hour");
  cmos.write(Cmos::index_port, 0x0B);
  cmos.write(Cmos::data_port, 0x00);  // BCD, 12-hour
  expect_registers(cmos, {{0x04, 0x83}}, "BCD, 12-hour");
}

TEST(Cmos, IndexPortIgnoresTheNmiBit) {
  Cmos cmos;
  cmos.write(Cmos::index_port, 0x80 | 0x09);
  EXPECT_EQ(cmos.read(Cmos::data_port), 0x26);
}

TEST(Cmos, WritingATimeRegisterSetsTheClock) {
  Cmos cmos;
  cmos.write(Cmos::index_port, 0x02);
  cmos.write(Cmos::data_port, 0x30);  // 00:30:00
  cmos.advance_to(90 * s);
  expect_registers(cmos, {{0x04, 0x00}, {0x02, 0x31}, {0x00, 0x30}}, "90 s after setting 00:30");
  cmos.write(Cmos::index_port, 0x08);
  cmos.write(Cmos::data_port, 0x13);  // a 13th month cannot be shown: kept as written
  expect_registers(cmos, {{0x08, 0x13}, {0x07, 0x01}}, "after writing month 13h");
}

}  // namespace
