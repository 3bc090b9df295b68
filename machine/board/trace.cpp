#include "machine/board/trace.h"

namespace machine {

void JsonLinesTrace::port_out(uint64_t t_ns, uint16_t port, uint8_t value) {
  out_ << "{\"t_ns\":" << t_ns << ",\"event\":\"out\",\"port\":" << port
       << ",\"value\":" << unsigned{value} << "}\n";
}

void JsonLinesTrace::port_in(uint64_t t_ns, uint16_t port, uint8_t value) {
  out_ << "{\"t_ns\":" << t_ns << ",\"event\":\"in\",\"port\":" << port
       << ",\"value\":" << unsigned{value} << "}\n";
}

void JsonLinesTrace::real_mode_interrupt(uint64_t t_ns, uint8_t vector,
                                         const platform::RealModeRegisters& r) {
  out_ << "{\"t_ns\":" << t_ns << ",\"event\":\"int\",\"vector\":" << unsigned{vector}
       << ",\"eax\":" << r.eax << ",\"ebx\":" << r.ebx << ",\"ecx\":" << r.ecx
       << ",\"edx\":" << r.edx << "}\n";
}

void JsonLinesTrace::irq(uint64_t t_ns, int irq, ProcessorMode mode) {
  out_ << "{\"t_ns\":" << t_ns << ",\"event\":\"irq\",\"irq\":" << irq << ",\"mode\":\""
       << (mode == ProcessorMode::real_mode ? "real" : "protected") << "\"}\n";
}

void JsonLinesTrace::exit(uint64_t t_ns, int code) {
  out_ << "{\"t_ns\":" << t_ns << ",\"event\":\"exit\",\"code\":" << code << "}\n";
}

}  // namespace machine
