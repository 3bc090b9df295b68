#include "modules/routine_calls.h"

#include <cstdio>

namespace host {

namespace {

// Takes a call off the list however it ends (a return, or the exit path
// unwinding through it).
class Running {
 public:
  Running(std::vector<ModuleRoutine>& running, const ModuleRoutine& routine)
      : running_(running) {
    running_.push_back(routine);
  }
  ~Running() { running_.pop_back(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::vector<ModuleRoutine>& running_;
};

// "1A4h": the offset in hexadecimal as the console prints numbers.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%Xh", value);
  return text;
}

}  // namespace

platform::CpuRegisters RoutineCalls::call(const ModuleRoutine& routine, uint32_t address,
                                          const platform::CpuRegisters& in) {
  Running running(running_, routine);
  return platform_.call_module(address, in);
}

std::string RoutineCalls::fault_location(std::optional<uint32_t> address) const {
  if (running_.empty()) return {};
  const ModuleRoutine& routine = running_.back();
  std::string line = "in the " + std::string(routine.module) + "'s " +
                     std::string(routine.routine) + " routine";
  if (!address) return line;
  struct Named {
    std::string_view module;
    const ModuleImage& image;
  };
  for (const Named& named : {Named{"music module", music_image}, Named{"3D module", render_image}}) {
    if (!named.image.contains(*address)) continue;
    line += ", at offset " + hex(*address - named.image.base) + " of ";
    line += named.module == routine.module ? std::string("its image")
                                           : "the " + std::string(named.module) + "'s image";
    return line;
  }
  return line + ", outside both modules' images";
}

std::optional<uint32_t> RoutineCalls::fault_address(std::string_view message) {
  // " XXXXXXXXh" at the very end.
  constexpr size_t digits = 8;
  if (message.size() < digits + 2 || message.back() != 'h') return std::nullopt;
  std::string_view field = message.substr(message.size() - digits - 1, digits);
  if (message[message.size() - digits - 2] != ' ') return std::nullopt;
  uint32_t value = 0;
  for (char c : field) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

}  // namespace host
