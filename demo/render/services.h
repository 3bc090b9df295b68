// The host's services as the sample demo's 3D module calls them, in both of
// its builds: as a module (the SDK's register-contract wrappers) and natively
// (UNCHAINED_NATIVE: plain C++ function pointers filled by demo/native).
#pragma once

#include <stdint.h>

#ifdef UNCHAINED_NATIVE

namespace demo {

struct NativeServices {
  uint32_t (*stream_read)(void* destination, uint32_t count) = nullptr;
  void (*error_exit)(const char* message) = nullptr;  // must not return
  void* (*alloc_any)(uint32_t size) = nullptr;
  void (*debug_trap)(uint32_t value) = nullptr;
};

extern NativeServices native_services;  // demo/render/demo_main.cc

// What init reports: the end tick and the frame's size.
struct InitResult {
  uint32_t end_tick = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline uint32_t stream_read(void* destination, uint32_t count) {
  return native_services.stream_read(destination, count);
}
[[noreturn]] inline void error_exit(const char* message) {
  native_services.error_exit(message);
  __builtin_trap();  // an error_exit that returned
}
inline void* alloc_any(uint32_t size) {
  return native_services.alloc_any(size);
}
inline void debug_trap(uint32_t value) {
  native_services.debug_trap(value);
}

// Fills `count` words at `destination` with `value`.
inline void fill32(uint32_t* destination, uint32_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) destination[i] = value;
}

}  // namespace demo

#else

#include "sdk/unchained_module.h"

namespace demo {

using unchained::alloc_any;
using unchained::debug_trap;
using unchained::error_exit;
using unchained::stream_read;

// Fills `count` words at `destination` with `value`: one string instruction.
inline void fill32(uint32_t* destination, uint32_t value, uint32_t count) {
  asm volatile("rep stosl" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
}

}  // namespace demo

#endif
