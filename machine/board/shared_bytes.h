// A zero-filled block of bytes that another process can map too: on Linux a
// memory file (memfd) mapped shared, elsewhere plain heap memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace machine {

class SharedBytes {
 public:
  explicit SharedBytes(size_t size);
  ~SharedBytes();
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;

  size_t size() const { return size_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  int fd() const { return fd_; }  // -1: not shareable

 private:
  size_t size_ = 0;
  uint8_t* data_ = nullptr;
  int fd_ = -1;
  std::vector<uint8_t> fallback_;  // where no memory file could be made
};

}  // namespace machine
