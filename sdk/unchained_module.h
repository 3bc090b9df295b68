// Writing a demo module in freestanding C++ for the i386.
//
// A module is code and data linked to run at address 0 (sdk/module.ld),
// loaded by the player anywhere in its flat address space and relocated as a
// whole. The player reaches it only through its export slots: routines it
// calls with a near call and variables it writes. This header gives the
// module the host's four services and the entry routines that turn the
// player's register contracts into ordinary C++ calls.
//
// Build with add_demo_module() (cmake/DemoModules.cmake), or by hand:
//   g++ -m32 -march=i486 -ffreestanding -fno-exceptions -fno-rtti -nostdlib
//       -fno-pic -fno-stack-protector -O2 -mpreferred-stack-boundary=2
//       -fno-asynchronous-unwind-tables -c module.cc sdk/module_runtime.cc
//   ld -m elf_i386 -N --emit-relocs -T sdk/module.ld -o module.elf *.o
//   unchained-link --interface render --export a,b,c,d,e,f -o module.mod module.elf
//
// Rules of the road:
// - Exported symbols and the functions behind entry routines are extern "C".
// - No global object may need a constructor (nothing runs one); no
//   exceptions, RTTI or standard library beyond the freestanding headers;
//   no 64-bit division (libgcc is not linked).
// - memcpy, memset, memmove and memcmp come from sdk/module_runtime.cc.
#pragma once

#include <stdint.h>

#include "module_interface.h"  // the export slots of both modules

namespace unchained {

// The services' entry addresses, as the 3D module's init routine receives
// them (EAX, EBX, ECX, EDX). The init entry stores them here.
struct Services {
  uint32_t stream_read = 0;
  uint32_t error_exit = 0;
  uint32_t alloc_any = 0;
  uint32_t debug_trap = 0;
};

// What the 3D module's init returns: EAX = end tick, EBX = width, ECX = height.
struct RenderInit {
  uint32_t end_tick = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace unchained

extern "C" unchained::Services unchained_services;  // in sdk/module_runtime.cc

namespace unchained {

// The next `count` bytes of the demo stream into `destination`; returns how
// many came (fewer only when the stream ended during this call). Only the 3D
// module's init may read. Service contract: EAX = destination, ECX = count,
// returns EAX; other registers kept, flags not.
inline uint32_t stream_read(void* destination, uint32_t count) {
  uint32_t delivered;
  asm volatile("call *%[service]"
               : "=a"(delivered)
               : "0"(destination), "c"(count), [service] "r"(unchained_services.stream_read)
               : "memory", "cc");
  return delivered;
}

// Ends the run; the player prints `message` at its shutdown. EAX = message.
[[noreturn]] inline void error_exit(const char* message) {
  asm volatile("call *%[service]"
               :
               : "a"(message), [service] "r"(unchained_services.error_exit)
               : "memory", "cc");
  __builtin_unreachable();
}

// `size` bytes that stay the module's for the whole run; the player ends the
// run when it has none. EAX = size, returns EAX; other registers kept.
inline void* alloc_any(uint32_t size) {
  void* block;
  asm volatile("call *%[service]"
               : "=a"(block)
               : "0"(size), [service] "r"(unchained_services.alloc_any)
               : "memory", "cc");
  return block;
}

// Writes `text` to the debug port, I/O port E9h: the player prints it on
// its standard error, the recorder too, and its trace holds each byte as a
// port write. Any module may use it at any moment (the music module has no
// host services); on a PC without such a port the bytes go nowhere.
inline constexpr uint16_t debug_port = 0xE9;

inline void debug_print(const char* text) {
  for (; *text != 0; ++text) {
    asm volatile("outb %%al, %1" : : "a"(*text), "Nd"(debug_port));
  }
}

// Prints "Debug trap, EAX=<value in hex>h." on the player's console.
// EAX = value; every register and the flags are kept. Only the 3D module is
// handed the services; in the music module (no services) the same line goes
// to the debug port instead.
inline void debug_trap(uint32_t value) {
  if (unchained_services.debug_trap == 0) {
    char line[] = "Debug trap, EAX=00000000h.\n";
    for (int digit = 0; digit < 8; ++digit) {
      uint32_t nibble = value >> (28 - 4 * digit) & 0xF;
      line[16 + digit] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    }
    debug_print(line);
    return;
  }
  asm volatile("call *%[service]"
               :
               : "a"(value), [service] "r"(unchained_services.debug_trap)
               : "memory");
}

}  // namespace unchained

// Entry routines. Each macro defines the global routine `entry` (the name
// to export) in assembly, which meets the player's register contract and
// calls the extern "C" function `impl` with the C calling convention. Every
// entry clears the direction flag, as C code expects.

// clang-format off
#define UNCHAINED_ENTRY_BEGIN(entry)                                      \
  ".pushsection .text." #entry ",\"ax\",@progbits\n"                      \
  ".globl " #entry "\n"                                                   \
  ".type " #entry ", @function\n"                                         \
  #entry ":\n"
#define UNCHAINED_ENTRY_END(entry)                                        \
  ".size " #entry ", . - " #entry "\n"                                    \
  ".popsection\n"

// 3D module, init: EAX, EBX, ECX, EDX = the four services' addresses in;
// EAX = end tick, EBX = width, ECX = height out.
//   extern "C" void impl(unchained::RenderInit* result);
#define UNCHAINED_RENDER_INIT(entry, impl)                                \
  asm(UNCHAINED_ENTRY_BEGIN(entry)                                        \
      "  cld\n"                                                           \
      "  movl %eax, unchained_services\n"                                 \
      "  movl %ebx, unchained_services+4\n"                               \
      "  movl %ecx, unchained_services+8\n"                               \
      "  movl %edx, unchained_services+12\n"                              \
      "  subl $12, %esp\n"          /* the RenderInit result */           \
      "  movl $0, 0(%esp)\n"                                              \
      "  movl $0, 4(%esp)\n"                                              \
      "  movl $0, 8(%esp)\n"                                              \
      "  pushl %esp\n"              /* its address (ESP before the push) */ \
      "  call " #impl "\n"                                                \
      "  addl $4, %esp\n"                                                 \
      "  popl %eax\n"                                                     \
      "  popl %ebx\n"                                                     \
      "  popl %ecx\n"                                                     \
      "  ret\n"                                                           \
      UNCHAINED_ENTRY_END(entry))

// 3D module, render: EAX = tick, EBX = frame buffer in; nothing out.
//   extern "C" void impl(uint32_t tick, uint32_t* frame);
#define UNCHAINED_RENDER_FRAME(entry, impl)                               \
  asm(UNCHAINED_ENTRY_BEGIN(entry)                                        \
      "  cld\n"                                                           \
      "  pushl %ebx\n"                                                    \
      "  pushl %eax\n"                                                    \
      "  call " #impl "\n"                                                \
      "  addl $8, %esp\n"                                                 \
      "  ret\n"                                                           \
      UNCHAINED_ENTRY_END(entry))

// Music module, initialise, start and stop: nothing in; EAX out (0 for
// success from initialise; start and stop return nothing).
//   extern "C" uint32_t impl();  or  extern "C" void impl();
#define UNCHAINED_MUSIC_ROUTINE(entry, impl)                              \
  asm(UNCHAINED_ENTRY_BEGIN(entry)                                        \
      "  cld\n"                                                           \
      "  jmp " #impl "\n"                                                 \
      UNCHAINED_ENTRY_END(entry))

// Music module, load song: EAX = song pointer in; EAX = 0 for success out.
//   extern "C" uint32_t impl(const void* song);
#define UNCHAINED_MUSIC_LOAD_SONG(entry, impl)                            \
  asm(UNCHAINED_ENTRY_BEGIN(entry)                                        \
      "  cld\n"                                                           \
      "  pushl %eax\n"                                                    \
      "  call " #impl "\n"                                                \
      "  addl $4, %esp\n"                                                 \
      "  ret\n"                                                           \
      UNCHAINED_ENTRY_END(entry))

// Music module, tick: runs inside the player's timer interrupt, which saves
// only EAX and EDX: every other general register is kept here (ECX by the
// entry, EBX, ESI, EDI and EBP by the C convention), and C code leaves the
// segment registers alone.
//   extern "C" void impl();
#define UNCHAINED_MUSIC_TICK(entry, impl)                                 \
  asm(UNCHAINED_ENTRY_BEGIN(entry)                                        \
      "  pushl %ecx\n"                                                    \
      "  cld\n"                                                           \
      "  call " #impl "\n"                                                \
      "  popl %ecx\n"                                                     \
      "  ret\n"                                                           \
      UNCHAINED_ENTRY_END(entry))
// clang-format on
