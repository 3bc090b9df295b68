// The DOS environment: looking a variable up in the environment block, and
// reading the numbers of its value one by one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

class Host;

// A position in `env_value` and the characters left to read there.
struct NumberCursor {
  uint32_t position = 0;  // index into env_value
  int32_t remaining = 0;  // counted down before each character is read
};

class Environment {
 public:
  static constexpr size_t value_size = 130;
  static constexpr size_t max_name = 126;

  explicit Environment(Host& host) : host_(host) {}

  // The variable's value copied into env_value; a cursor over it (its count
  // is the value's length plus one), or nothing when the variable is absent.
  // A value too long for env_value ends the run with `too_long_message`.
  std::optional<NumberCursor> get_env(std::string_view name, std::string_view too_long_message);

  // The next number of the value in `radix` (2 to 36); ends the run with
  // `message` when the value has none left.
  uint32_t parse_number(NumberCursor& cursor, uint32_t radix, std::string_view message);

  static uint32_t digit_value(uint8_t character);

  const std::array<uint8_t, value_size>& env_value() const { return env_value_; }

 private:
  Host& host_;
  std::array<uint8_t, value_size> env_value_{};
};

}  // namespace host
