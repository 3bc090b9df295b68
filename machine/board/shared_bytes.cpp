#include "machine/board/shared_bytes.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace machine {

SharedBytes::SharedBytes(size_t size) : size_(size) {
#if defined(__linux__)
  int fd = memfd_create("unchained-memory", MFD_CLOEXEC);
  if (fd >= 0) {
    void* at = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
      at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (at != MAP_FAILED) {
      data_ = static_cast<uint8_t*>(at);
      fd_ = fd;
      return;
    }
    close(fd);
  }
#endif
  fallback_.assign(size, 0);
  data_ = fallback_.data();
}

SharedBytes::~SharedBytes() {
#if defined(__linux__)
  if (fd_ >= 0) {
    munmap(data_, size_);
    close(fd_);
  }
#endif
}

}  // namespace machine
