// The host's static data that must lie below 1 MB, where DOS and real-mode
// code reach it: offsets into the block the extender reports as host data.
#pragma once

#include <cstdint>

namespace host::host_data {

constexpr uint32_t demo_file_name = 0;  // 128 bytes: the demo file's name, NUL-terminated
constexpr uint32_t demo_file_name_size = 128;
constexpr uint32_t timer_stub = 128;     // 21 bytes: real-mode stub for IRQ 0
constexpr uint32_t keyboard_stub = 160;  // 21 bytes: real-mode stub for IRQ 1
constexpr uint32_t stub_size = 21;
constexpr uint32_t read_scratch = 192;  // 4 bytes: a header word read from the stream
constexpr uint32_t used = 196;

}  // namespace host::host_data
