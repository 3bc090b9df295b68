// DOS's console on plain standard streams, byte for byte: what the recorder
// uses, so that its output can be compared and its answers scripted.
#pragma once

#include <cstdio>

#include "machine/board/console_device.h"

namespace frontends {

class StreamConsole : public machine::ConsoleDevice {
 public:
  void write(uint8_t byte) override { std::fputc(byte, stdout); }
  int read() override {
    std::fflush(stdout);
    int c = std::fgetc(stdin);
    return c == EOF ? end_of_input : c;
  }
};

}  // namespace frontends
