#include "services/environment.h"

#include <string>

#include "host/host.h"

namespace host {

namespace {
constexpr uint32_t psp_environment_segment = 0x2C;
constexpr uint32_t environment_limit = 0x8000;
}  // namespace

std::optional<NumberCursor> Environment::get_env(std::string_view name,
                                                 std::string_view too_long_message) {
  platform::Platform& p = host_.platform;
  std::string key(name.substr(0, std::min(name.size(), max_name)));
  key.push_back('=');
  uint32_t psp = p.psp_linear();
  uint32_t segment = p.read_linear8(psp + psp_environment_segment) |
                     static_cast<uint32_t>(p.read_linear8(psp + psp_environment_segment + 1)) << 8;
  uint32_t start = segment * 16;
  uint32_t at = start;  // first byte of the current string
  // DOS keeps an environment within 32 KB; a block that runs past that has ended.
  while (at - start < environment_limit && p.read_linear8(at) != 0) {
    size_t i = 0;
    while (i < key.size() &&
           p.read_linear8(at + static_cast<uint32_t>(i)) == static_cast<uint8_t>(key[i])) {
      ++i;
    }
    if (i == key.size()) {
      uint32_t value = at + static_cast<uint32_t>(key.size());
      size_t n = 0;  // bytes copied, the NUL included
      for (;;) {
        if (n == value_size) host_.error_exit(std::string(too_long_message));
        uint8_t c = p.read_linear8(value + static_cast<uint32_t>(n));
        env_value_[n++] = c;
        if (c == 0) break;
      }
      return NumberCursor{0, static_cast<int32_t>(n)};
    }
    // Skip the rest of this string, its NUL included.
    at += static_cast<uint32_t>(i);
    while (at - start < environment_limit && p.read_linear8(at) != 0) ++at;
    ++at;
  }
  return std::nullopt;
}

uint32_t Environment::digit_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10u;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10u;
  return 0xFFFFFFFFu;
}

uint32_t Environment::parse_number(NumberCursor& cursor, uint32_t radix, std::string_view message) {
  auto take = [&] { return env_value_[cursor.position++ % value_size]; };
  if (cursor.remaining <= 0) host_.error_exit(std::string(message));
  bool minus = false;
  uint32_t value = 0;
  for (;;) {
    if (--cursor.remaining == 0) host_.error_exit(std::string(message));
    uint8_t c = take();
    if (c == '-') minus = true;
    if (digit_value(c) < radix) {
      value = digit_value(c);
      break;
    }
  }
  for (;;) {
    if (--cursor.remaining == 0) break;
    uint8_t c = take();
    if (digit_value(c) >= radix) break;
    value = value * radix + digit_value(c);
  }
  return minus ? 0u - value : value;
}

}  // namespace host
