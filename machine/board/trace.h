// The machine's trace: what the host did to the machine and what the machine
// did to the host, each event with its machine time. The recorder writes it
// as JSON lines; without a sink the machine traces nothing.
#pragma once

#include <cstdint>
#include <locale>
#include <ostream>

#include "platform/platform.h"

namespace machine {

enum class ProcessorMode { protected_mode, real_mode };

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void port_out(uint64_t t_ns, uint16_t port, uint8_t value) = 0;
  virtual void port_in(uint64_t t_ns, uint16_t port, uint8_t value) = 0;
  // A real-mode interrupt the host issued through the extender; registers on entry.
  virtual void real_mode_interrupt(uint64_t t_ns, uint8_t vector,
                                   const platform::RealModeRegisters& registers) = 0;
  // An IRQ taken, and the processor mode it found.
  virtual void irq(uint64_t t_ns, int irq, ProcessorMode mode) = 0;
  virtual void exit(uint64_t t_ns, int code) = 0;
};

// One JSON object per line, keys in a fixed order, numbers in decimal:
//   {"t_ns":123,"event":"out","port":67,"value":54}
//   {"t_ns":123,"event":"in","port":96,"value":1}
//   {"t_ns":123,"event":"int","vector":33,"eax":512,"ebx":0,"ecx":0,"edx":65}
//   {"t_ns":123,"event":"irq","irq":0,"mode":"protected"}
//   {"t_ns":123,"event":"exit","code":0}
class JsonLinesTrace final : public TraceSink {
 public:
  // Sets the stream's locale to the classic one: no digit grouping.
  explicit JsonLinesTrace(std::ostream& out) : out_(out) { out_.imbue(std::locale::classic()); }
  void port_out(uint64_t t_ns, uint16_t port, uint8_t value) override;
  void port_in(uint64_t t_ns, uint16_t port, uint8_t value) override;
  void real_mode_interrupt(uint64_t t_ns, uint8_t vector,
                           const platform::RealModeRegisters& registers) override;
  void irq(uint64_t t_ns, int irq, ProcessorMode mode) override;
  void exit(uint64_t t_ns, int code) override;

 private:
  std::ostream& out_;
};

}  // namespace machine
