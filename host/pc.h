// The PC's fixed numbers that more than one part of the host uses.
#pragma once

#include <cstdint>

namespace host::pc {

constexpr uint8_t dos_vector = 0x21;        // INT 21h: DOS
constexpr uint16_t pic_command = 0x20;      // master interrupt controller, command port
constexpr uint8_t end_of_interrupt = 0x20;  // non-specific EOI

}  // namespace host::pc
