#include "services/memory_services.h"

#include "host/host.h"

namespace host {

uint32_t MemoryServices::alloc_low(uint32_t size) {
  if (auto block = host_.platform.allocate_low(size)) return *block;
  host_.error_exit("ERROR: Not enough low memory");
}

uint32_t MemoryServices::alloc_any(uint32_t size) {
  if (auto block = host_.platform.allocate_low(size)) return *block;
  if (auto block = host_.platform.allocate_high(size)) return *block;
  host_.error_exit("ERROR: Not enough memory");
}

}  // namespace host
