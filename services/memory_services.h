// The host's two allocators over the extender's pools. Nothing is ever
// freed; running out ends the run.
#pragma once

#include <cstdint>

namespace host {

class Host;

class MemoryServices {
 public:
  explicit MemoryServices(Host& host) : host_(host) {}

  // A block below 1 MB, for buffers handed to DOS.
  uint32_t alloc_low(uint32_t size);
  // A block from the low pool if it fits there, else from the high pool.
  uint32_t alloc_any(uint32_t size);

 private:
  Host& host_;
};

}  // namespace host
