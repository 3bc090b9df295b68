#include "machine/chips/cmos.h"

#include <algorithm>

namespace machine {

namespace {
using namespace std::chrono;

constexpr uint64_t ns_per_s = 1'000'000'000;
constexpr uint64_t update_warning_ns = 244'000;  // status A bit 7 is set this long before an update

constexpr uint8_t binary_mode = 0x04;  // status B bit 2: binary values, not BCD
constexpr uint8_t hours_24 = 0x02;     // status B bit 1: 24-hour clock
constexpr uint8_t pm_bit = 0x80;       // hours register bit 7 in 12-hour mode
}  // namespace

Cmos::Cmos(sys_seconds start) : start_(start) {
  ram_[status_a] = 0x26;  // bits 6-4: 32768 Hz time base; bits 3-0: 1024 Hz periodic rate
  ram_[status_b] = hours_24;
  ram_[status_d] = 0x80;  // bit 7: the battery is good
}

void Cmos::advance_to(uint64_t t_ns) {
  now_ns_ = std::max(now_ns_, t_ns);
}

sys_seconds Cmos::now() const {
  return start_ + set_by_program_ + seconds{static_cast<int64_t>(now_ns_ / ns_per_s)};
}

void Cmos::set_register(uint8_t index, uint8_t value) {
  index &= 0x7F;
  ram_[index] = value;
  overridden_.set(index);
}

bool Cmos::is_clock_register(uint8_t index) {
  switch (index) {
    case rtc_seconds:
    case rtc_minutes:
    case rtc_hours:
    case rtc_weekday:
    case rtc_day:
    case rtc_month:
    case rtc_year:
    case rtc_century:
      return true;
    default:
      return false;
  }
}

uint8_t Cmos::encode(int value) const {
  if (ram_[status_b] & binary_mode) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10);
}

int Cmos::decode(uint8_t value) const {
  if (ram_[status_b] & binary_mode) return value;
  return (value >> 4) * 10 + (value & 0x0F);
}

uint8_t Cmos::clock_register(uint8_t index) const {
  sys_seconds t = now();
  sys_days date = floor<days>(t);
  year_month_day ymd{date};
  hh_mm_ss<seconds> time{t - date};
  int y = static_cast<int>(ymd.year());
  switch (index) {
    case rtc_seconds:
      return encode(static_cast<int>(time.seconds().count()));
    case rtc_minutes:
      return encode(static_cast<int>(time.minutes().count()));
    case rtc_hours: {
      int h = static_cast<int>(time.hours().count());
      if (ram_[status_b] & hours_24) return encode(h);
      int h12 = h % 12 == 0 ? 12 : h % 12;
      return static_cast<uint8_t>(encode(h12) | (h >= 12 ? pm_bit : 0));
    }
    case rtc_weekday:
      return encode(static_cast<int>(std::chrono::weekday{date}.c_encoding()) + 1);
    case rtc_day:
      return encode(static_cast<int>(static_cast<unsigned>(ymd.day())));
    case rtc_month:
      return encode(static_cast<int>(static_cast<unsigned>(ymd.month())));
    case rtc_year:
      return encode(y % 100);
    default:  // century
      return encode(y / 100);
  }
}

uint8_t Cmos::peek_register(uint8_t index) const {
  index &= 0x7F;
  if (overridden_.test(index)) return ram_[index];
  if (is_clock_register(index)) return clock_register(index);
  switch (index) {
    case status_a: {
      bool updating = now_ns_ % ns_per_s >= ns_per_s - update_warning_ns;
      return static_cast<uint8_t>((ram_[status_a] & 0x7F) | (updating ? 0x80 : 0));
    }
    case status_c:
      return 0;  // no alarm, periodic or update interrupts are raised
    default:
      return ram_[index];
  }
}

void Cmos::set_clock_register(uint8_t index, uint8_t value) {
  // Writing a field sets the clock to the moment with that field changed.
  // A value the clock cannot show (a 13th month, a 31st of June) is kept as
  // written instead, and the register stops following the clock.
  sys_seconds t = now();
  sys_days date = floor<days>(t);
  year_month_day ymd{date};
  hh_mm_ss<seconds> time{t - date};
  int y = static_cast<int>(ymd.year());
  unsigned mo = static_cast<unsigned>(ymd.month());
  unsigned d = static_cast<unsigned>(ymd.day());
  int64_t h = time.hours().count();
  int64_t mi = time.minutes().count();
  int64_t s = time.seconds().count();
  int v = decode(static_cast<uint8_t>(index == rtc_hours ? value & ~pm_bit : value));
  bool valid = true;
  switch (index) {
    case rtc_seconds:
      valid = v < 60;
      s = v;
      break;
    case rtc_minutes:
      valid = v < 60;
      mi = v;
      break;
    case rtc_hours:
      if (ram_[status_b] & hours_24) {
        valid = v < 24;
        h = v;
      } else {
        valid = v >= 1 && v <= 12;
        h = v % 12 + ((value & pm_bit) ? 12 : 0);
      }
      break;
    case rtc_weekday:
      return;  // the weekday follows from the date
    case rtc_day:
      d = static_cast<unsigned>(v);
      break;
    case rtc_month:
      mo = static_cast<unsigned>(v);
      break;
    case rtc_year:
      valid = v < 100;
      y = y / 100 * 100 + v;
      break;
    default:  // century
      valid = v < 100;
      y = v * 100 + y % 100;
      break;
  }
  year_month_day wanted{std::chrono::year{y}, std::chrono::month{mo}, std::chrono::day{d}};
  if (!valid || !wanted.ok()) {
    set_register(index, value);
    return;
  }
  sys_seconds moment = sys_days{wanted} + hours{h} + minutes{mi} + seconds{s};
  set_by_program_ += moment - t;
}

uint8_t Cmos::read(uint16_t port) {
  return peek(port);
}

uint8_t Cmos::peek(uint16_t port) const {
  if (port == index_port) return 0xFF;  // the index register is write-only
  return peek_register(index_);
}

void Cmos::write(uint16_t port, uint8_t value) {
  if (port == index_port) {
    index_ = value & 0x7F;  // bit 7: NMI disable, nothing to do here
    return;
  }
  if (overridden_.test(index_)) {
    ram_[index_] = value;
  } else if (is_clock_register(index_)) {
    set_clock_register(index_, value);
  } else if (index_ == status_a) {
    ram_[status_a] = value & 0x7F;                        // bit 7, update in progress, is read-only
  } else if (index_ != status_c && index_ != status_d) {  // C and D are read-only
    ram_[index_] = value;
  }
}

}  // namespace machine
