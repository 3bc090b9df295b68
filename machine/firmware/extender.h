// The DOS extender's memory pools: two bump allocators over flat addresses,
// the low one in conventional memory below 1 MB, the high one in extended
// memory.
#pragma once

#include <cstdint>
#include <optional>

namespace machine {

class Pool {
 public:
  Pool(uint32_t next, uint32_t limit) : next_(next), limit_(limit) {}

  // A block of `size` bytes at the pool's next free byte, or nothing (the
  // pool unchanged) when fewer bytes are left.
  std::optional<uint32_t> allocate(uint32_t size) {
    if (size > limit_ - next_) return std::nullopt;
    uint32_t start = next_;
    next_ += size;
    return start;
  }
  uint32_t next() const { return next_; }
  uint32_t limit() const { return limit_; }

 private:
  uint32_t next_;   // first free byte (flat)
  uint32_t limit_;  // end of the pool (flat)
};

}  // namespace machine
