// Relocatable modules and data blocks read from the demo stream: a module's
// image is placed in fresh memory, patched for the address it landed at, and
// its exports entered into a table of absolute addresses.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "modules/routine_calls.h"

namespace host {

class Host;

// A record the host cannot use: a bound broken, or a slot it needs left 0.
constexpr std::string_view data_stream_error = "Error in data stream";

class ModuleLoader {
 public:
  explicit ModuleLoader(Host& host) : host_(host) {}

  // Reads one module record; its exports fill `table` from slot 0. Where
  // its image landed, for fault reports.
  ModuleImage load_module(std::span<uint32_t> table);
  // Reads one data block record; the address of a fresh copy of its bytes.
  uint32_t read_data_block();

 private:
  uint32_t read_word();

  Host& host_;
};

}  // namespace host
