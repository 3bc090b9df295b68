#include "frontends/common/diagnostics.h"

#include <cstdio>
#include <string>

namespace frontends {

void send_diagnostics_to_stderr(machine::Machine& pc, const char* program) {
  pc.set_debug_output([](uint8_t byte) { std::fputc(byte, stderr); });
  pc.set_warning_output([prefix = std::string(program) + ": warning: "](std::string_view line) {
    std::string text = prefix;
    text.append(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
  });
}

}  // namespace frontends
