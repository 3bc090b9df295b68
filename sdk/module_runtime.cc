// What every demo module links with: the services' addresses, stored by the
// 3D module's init entry, and the four memory routines that the compiler
// may call even in freestanding code.
#include <stddef.h>
#include <stdint.h>

#include "sdk/unchained_module.h"

extern "C" {

unchained::Services unchained_services;

// Written with string instructions, so the compiler cannot turn a loop here
// back into a call of the routine itself.
void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  uintptr_t d_start = reinterpret_cast<uintptr_t>(destination);
  uintptr_t s_start = reinterpret_cast<uintptr_t>(source);
  if (d_start <= s_start || s_start + count <= d_start) {
    return memcpy(destination, source, count);
  }
  // Overlapping with the destination above: copy from the last byte down.
  char* d = static_cast<char*>(destination) + count - 1;
  const char* s = static_cast<const char*>(source) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
