// Calls of the host's services that check the services' register contracts:
// every general register but EAX kept by each service, and by debug_trap
// EAX and the flags too. A breach ends the run through error_exit with
// "TEST: <service> changed <register>".
#pragma once

#include "sdk/unchained_module.h"

namespace test_modules {

uint32_t checked_stream_read(void* destination, uint32_t count);
void* checked_alloc_any(uint32_t size);
void checked_debug_trap(uint32_t value);

}  // namespace test_modules
