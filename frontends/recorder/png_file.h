// The recorder's pictures as PNG files: 8-bit RGB, one row per scan line.
#pragma once

#include <string>

#include "machine/chips/vga.h"

namespace recorder {

// Writes `picture` to `path`; an empty string, or what went wrong.
std::string write_png(const std::string& path, const machine::Picture& picture);

}  // namespace recorder
