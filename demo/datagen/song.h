// The sample demo's song, composed at build time: an XM file.
#pragma once

#include <cstdint>
#include <vector>

namespace demo_song {

std::vector<uint8_t> compose();

}  // namespace demo_song
