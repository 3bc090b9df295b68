// The debug port at E9h, as module code uses it: every byte written there
// reaches the sink in order, the trace shows each as a port write, and a
// read answers E9h.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machine/board/machine.h"

namespace {

TEST(DebugPort, ModuleCodeWritesReachTheSinkAndTheTrace) {
  machine::BufferConsole console;
  machine::Machine pc({}, console);
  std::ostringstream trace_text;
  machine::JsonLinesTrace trace(trace_text);
  pc.set_trace(&trace);
  std::string heard;
  pc.set_debug_output([&](uint8_t byte) { heard.push_back(static_cast<char>(byte)); });

  // mov al, 'H'; out E9h, al; mov al, 'i'; out E9h, al; mov al, 0Ah; out E9h, al;
  // xor eax, eax; in al, E9h; ret
  std::vector<uint8_t> code = {0xB0, 'H',  0xE6, 0xE9, 0xB0, 'i',  0xE6, 0xE9, 0xB0, 0x0A,
                               0xE6, 0xE9, 0x31, 0xC0, 0xE4, 0xE9, 0xC3};
  constexpr uint32_t code_at = machine::Machine::low_pool_flat;
  pc.write_block(code_at, code);
  platform::CpuRegisters out = pc.call_module(code_at, {});

  EXPECT_EQ(heard, "Hi\n");
  EXPECT_EQ(out.eax, machine::DebugPort::present) << "a read tells the port is there";
  EXPECT_EQ(pc.debug_port().bytes_written, 3u);
  EXPECT_NE(trace_text.str().find(R"("event":"out","port":233,"value":72})"), std::string::npos)
      << trace_text.str();
}

TEST(DebugPort, WithoutASinkTheBytesAreDropped) {
  machine::BufferConsole console;
  machine::Machine pc({}, console);
  pc.out8(machine::DebugPort::port, 'x');
  EXPECT_EQ(pc.debug_port().bytes_written, 1u);
  EXPECT_EQ(console.output(), "") << "never on the DOS console";
}

}  // namespace
