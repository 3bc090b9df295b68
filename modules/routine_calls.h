// The module routines the host has called and that have not yet returned,
// innermost last, and where the two module images lie: what a fault report
// needs to say where module code failed ("in the music module's tick
// routine, at offset 1A4h of its image").
//
// Every call of module code goes through call(), so a routine that an
// interrupt runs in the middle of another (the music tick during a render)
// is the innermost while it runs. A call abandoned by the exit path is
// taken off as the exit unwinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace host {

// Where a module's image landed.
struct ModuleImage {
  uint32_t base = 0;  // flat address of its first byte
  uint32_t size = 0;  // bytes

  bool contains(uint32_t flat) const { return size != 0 && flat - base < size; }
};

// A routine of a module, as fault reports name it.
struct ModuleRoutine {
  std::string_view module;   // "music module", "3D module"
  std::string_view routine;  // "tick", "render", ...
};

class RoutineCalls {
 public:
  explicit RoutineCalls(platform::Platform& platform) : platform_(platform) {}

  // A near call of `routine` at flat `address`.
  platform::CpuRegisters call(const ModuleRoutine& routine, uint32_t address,
                              const platform::CpuRegisters& in);

  // The images, as the loader placed them.
  ModuleImage music_image;
  ModuleImage render_image;

  // The line that follows a module code fault's message: the routine the
  // host called (the innermost), and where `address` lies in the images.
  // Empty when no module routine is running.
  std::string fault_location(std::optional<uint32_t> address) const;

  // The address a fault message ends with ("... at 0012A4F0h"), if any.
  static std::optional<uint32_t> fault_address(std::string_view message);

 private:
  platform::Platform& platform_;
  std::vector<ModuleRoutine> running_;  // innermost last
};

}  // namespace host
