// DOS's console on the process's standard streams. When standard input is a
// terminal, a key is read the moment it is pressed (no Enter, no echo by the
// terminal: DOS echoes it), and the terminal's settings are put back on every
// way out, Ctrl-C and fatal signals included.
#pragma once

#include <cstdio>

#include "machine/console_device.h"

namespace frontends {

class TerminalConsole : public machine::ConsoleDevice {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void write(uint8_t byte) override;
  int read() override;
  void flush();

 private:
  bool input_is_terminal_ = false;
};

}  // namespace frontends
