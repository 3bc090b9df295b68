// The words of module-code fault messages, the same on every CPU.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

std::string hex(uint32_t value);  // "0001F000h"
// A processor exception by its vector: "division by zero or overflow", ...
std::string exception_name(uint32_t vector);

}  // namespace machine
