#include "machine/cpu/native_engine.h"

#include <signal.h>

#include <cstdio>
#include <exception>

#include "machine/cpu/fault_text.h"

namespace machine {

namespace {

constexpr uint32_t interrupt_enable_flag = 0x200;
constexpr uint32_t direction_flag = 0x400;
constexpr uint32_t iopl3 = 0x3000;
constexpr uint32_t guest_flags = 0x00040CD5;  // CF PF AF ZF SF DF OF AC

constexpr uint32_t trap_debug = 1;
constexpr uint32_t trap_breakpoint = 3;
constexpr uint32_t trap_overflow = 4;
constexpr uint32_t trap_general_protection = 13;
constexpr uint32_t trap_page_fault = 14;
constexpr uint32_t page_fault_write = 0x2;
constexpr uint32_t page_fault_fetch = 0x10;

constexpr uint8_t opcode_int = 0xCD;

bool is_prefix(uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
      return true;
    default:
      return false;
  }
}

std::string int_text(uint32_t vector, uint32_t at) {
  char text[64];
  std::snprintf(text, sizeof text, "INT %02Xh instruction at ", vector);
  return text + hex(at);
}

// The x87 and SSE state of a processor after reset: control word 037Fh,
// MXCSR 1F80h, all registers empty.
native::GuestState clean_state() {
  native::GuestState s;
  s.fpu[0] = 0x7F;
  s.fpu[1] = 0x03;
  s.fpu[24] = 0x80;
  s.fpu[25] = 0x1F;
  return s;
}

}  // namespace

NativeEngine::NativeEngine(native::NativeProcess& process, Memory& memory, PortDevice& ports,
                           const ModuleMemory& map)
    : process_(process), memory_(memory), ports_(ports), map_(map) {}

void NativeEngine::begin_call(const platform::CpuRegisters& in, uint32_t eip, uint32_t esp,
                              uint32_t eflags) {
  state_ = clean_state();
  state_.eax = in.eax;
  state_.ebx = in.ebx;
  state_.ecx = in.ecx;
  state_.edx = in.edx;
  state_.esi = in.esi;
  state_.edi = in.edi;
  state_.ebp = in.ebp;
  state_.esp = esp;
  state_.eip = eip;
  state_.eflags = eflags & guest_flags;
  interrupt_flag_ = (eflags & interrupt_enable_flag) != 0;
  return_esp_ = esp + 4;
}

platform::CpuRegisters NativeEngine::registers() {
  return {state_.eax, state_.ebx, state_.ecx, state_.edx, state_.esi, state_.edi, state_.ebp};
}

uint32_t NativeEngine::eflags() {
  return (state_.eflags & guest_flags) | 0x2 | iopl3 |
         (interrupt_flag_ ? interrupt_enable_flag : 0);
}

void NativeEngine::stop() {
  stop_now_ = true;
  process_.interrupt();
}

bool NativeEngine::read32(uint32_t flat, uint32_t& value) {
  if (!map_.ram(flat, 4)) return false;
  value = memory_.read32(flat + map_.base);
  return true;
}

bool NativeEngine::write32(uint32_t flat, uint32_t value) {
  if (!map_.ram(flat, 4)) return false;
  memory_.write32(flat + map_.base, value);
  return true;
}

int NativeEngine::byte_at(uint32_t flat) const {
  if (!map_.ram(flat, 1)) return -1;
  return memory_.peek(flat + map_.base);
}

size_t NativeEngine::code_bytes(uint32_t at, uint8_t* out, size_t count) const {
  size_t n = 0;
  for (; n < count; ++n) {
    int b = byte_at(at + static_cast<uint32_t>(n));
    if (b < 0) break;
    out[n] = static_cast<uint8_t>(b);
  }
  return n;
}

Stop NativeEngine::run(uint64_t) {
  for (;;) {
    Stop stop;
    if (stop_now_.exchange(false)) return stop;  // slice_end, asked for between runs
    native::StopReport report;
    std::string error;
    if (!process_.run(state_, report, error)) {
      fault(stop, error + ", running module code at " + hex(state_.eip));
      return stop;
    }
    if (report.cs != native::NativeProcess::code32_selector) {
      // A far jump out of 32-bit code: whatever the process holds now is not
      // module code's state.
      fault(stop, "module code left 32-bit mode (code selector " + hex(report.cs) + ")");
      return stop;
    }
    state_ = report.state;
    if (on_stop(report, stop) == Next::stop) return stop;
  }
}

NativeEngine::Next NativeEngine::fault(Stop& stop, const std::string& what) {
  stop.kind = Stop::Kind::fault;
  stop.fault = what;
  return Next::stop;
}

NativeEngine::Next NativeEngine::on_stop(const native::StopReport& report, Stop& stop) {
  uint32_t eip = state_.eip;
  switch (report.signal) {
    case SIGSEGV:
      break;
    case SIGTRAP:
      if (report.trap == trap_breakpoint) {
        if (byte_at(eip - 2) == opcode_int && byte_at(eip - 1) == 3) {
          return fault(stop, int_text(3, eip - 2));
        }
        return fault(stop, "INT3 instruction at " + hex(eip - 1));
      }
      if (report.trap == trap_debug && byte_at(eip - 1) == 0xF1) {
        return fault(stop, "INT1 instruction at " + hex(eip - 1));
      }
      return fault(stop, exception_name(report.trap) + " at " + hex(eip));
    case SIGILL:
      if (byte_at(eip) == 0x0F && byte_at(eip + 1) == 0x05) {
        return fault(stop, "SYSCALL instruction at " + hex(eip));
      }
      return fault(stop, "invalid opcode at " + hex(eip));
    case SIGFPE:
    case SIGBUS:
      return fault(stop, exception_name(report.trap) + " at " + hex(eip));
    case SIGSYS: {
      // A system call of module code, refused: the address after it.
      uint32_t after = static_cast<uint32_t>(report.address);
      if (byte_at(after - 2) == opcode_int) return fault(stop, int_text(byte_at(after - 1), after - 2));
      if (byte_at(after - 2) == 0x0F && byte_at(after - 1) == 0x34) {
        return fault(stop, "SYSENTER instruction at " + hex(after - 2));
      }
      return fault(stop, "system call at " + hex(eip));
    }
    default:
      if (report.signal == native::NativeProcess::stop_signal()) {
        stop_now_ = false;
        return Next::stop;  // slice_end
      }
      return fault(stop, "signal " + std::to_string(report.signal) + " at " + hex(eip));
  }

  // SIGSEGV: a page fault, a general protection fault, or another exception.
  if (report.trap == trap_general_protection) return on_general_protection(stop);
  if (report.trap == trap_overflow) {
    if (byte_at(eip - 2) == opcode_int && byte_at(eip - 1) == 4) return fault(stop, int_text(4, eip - 2));
    return fault(stop, "INTO instruction at " + hex(eip - 1));
  }
  if (report.trap != trap_page_fault) return fault(stop, exception_name(report.trap) + " at " + hex(eip));

  uint32_t address = static_cast<uint32_t>(report.address);
  ModuleMemory::Area area =
      report.address >> 32 != 0 ? ModuleMemory::Area::none : map_.area(address);
  if (report.error & page_fault_fetch) {
    if (area != ModuleMemory::Area::trap_page) {
      return fault(stop, "jump to unmapped address " + hex(address));
    }
    if (eip == TrapPage::return_trap) {
      if (state_.esp != return_esp_) {
        return fault(stop, "return with the stack unbalanced: ESP " + hex(state_.esp) + ", " +
                               hex(return_esp_) + " expected");
      }
      stop.kind = Stop::Kind::returned;
      return Next::stop;
    }
    for (ServiceId id : {ServiceId::stream_read, ServiceId::error_exit, ServiceId::alloc_any,
                         ServiceId::debug_trap}) {
      if (eip == TrapPage::service_entry(id)) {
        stop.kind = Stop::Kind::service;
        stop.service = id;
        return Next::stop;
      }
    }
    return fault(stop, "execution in the host's service area at " + hex(eip));
  }
  bool write = (report.error & page_fault_write) != 0;
  if (area == ModuleMemory::Area::device) {
    Next next = device_access(stop);
    if (next == Next::resume || stop.kind != Stop::Kind::slice_end) return next;
  }
  if (area == ModuleMemory::Area::trap_page && write) {
    return fault(stop, "write to read-only address " + hex(address) + " at " + hex(eip));
  }
  return fault(stop, std::string(write ? "write to" : "read from") + " unmapped address " +
                         hex(address) + " at " + hex(eip));
}

namespace {

uint32_t& reg32(native::GuestState& s, uint32_t index) {
  uint32_t* regs[] = {&s.eax, &s.ecx, &s.edx, &s.ebx, &s.esp, &s.ebp, &s.esi, &s.edi};
  return *regs[index & 7];
}

// A register operand of `width` bytes: its value, and a write that keeps the
// rest of the full register (AH..BH are bits 8-15 of EAX..EBX).
uint32_t read_reg(native::GuestState& s, uint32_t index, uint32_t width) {
  if (width == 1) return index < 4 ? reg32(s, index) & 0xFF : (reg32(s, index - 4) >> 8) & 0xFF;
  uint32_t value = reg32(s, index);
  return width == 2 ? value & 0xFFFF : value;
}
void write_reg(native::GuestState& s, uint32_t index, uint32_t width, uint32_t value) {
  if (width == 1) {
    if (index < 4) {
      reg32(s, index) = (reg32(s, index) & ~0xFFu) | (value & 0xFF);
    } else {
      uint32_t& r = reg32(s, index - 4);
      r = (r & ~0xFF00u) | (value & 0xFF) << 8;
    }
  } else if (width == 2) {
    reg32(s, index) = (reg32(s, index) & ~0xFFFFu) | (value & 0xFFFF);
  } else {
    reg32(s, index) = value;
  }
}

}  // namespace

// A memory access of module code into the device window (the VGA), which
// the process does not map: the moves are done here through Memory, so
// that the device sees each byte as on the emulated CPU. Any other
// instruction there is left as a fault (`stop` unchanged).
NativeEngine::Next NativeEngine::device_access(Stop& stop) {
  Instruction in = instruction();
  if (in.address16) return Next::stop;
  const uint8_t* code = in.code;
  size_t length = in.length;
  size_t i = in.prefixes;
  bool operand16 = in.operand16;
  bool repeat = in.repeat;
  auto byte = [&](size_t at) -> int { return at < length ? code[at] : -1; };
  auto imm = [&](size_t at, uint32_t bytes, uint32_t& value) {
    value = 0;
    for (uint32_t b = 0; b < bytes; ++b) {
      if (byte(at + b) < 0) return false;
      value |= static_cast<uint32_t>(code[at + b]) << (8 * b);
    }
    return true;
  };
  auto reachable = [&](uint32_t flat, uint32_t bytes) {
    for (uint32_t b = 0; b < bytes; ++b) {
      ModuleMemory::Area a = map_.area(flat + b);
      if (a != ModuleMemory::Area::ram && a != ModuleMemory::Area::device) return false;
    }
    return true;
  };
  auto load = [&](uint32_t flat, uint32_t bytes) {
    uint32_t value = 0;
    for (uint32_t b = 0; b < bytes; ++b) {
      value |= static_cast<uint32_t>(memory_.read8(flat + b + map_.base)) << (8 * b);
    }
    return value;
  };
  auto store = [&](uint32_t flat, uint32_t bytes, uint32_t value) {
    for (uint32_t b = 0; b < bytes; ++b) {
      memory_.write8(flat + b + map_.base, static_cast<uint8_t>(value >> (8 * b)));
    }
  };
  if (byte(i) < 0) return Next::stop;
  uint8_t op = code[i];
  uint32_t wide = operand16 ? 2 : 4;

  try {
    // String forms: STOS, MOVS (REP allowed).
    if (op == 0xAA || op == 0xAB || op == 0xA4 || op == 0xA5) {
      uint32_t width = (op & 1) ? wide : 1;
      int32_t step = string_step(width);
      bool moves = op == 0xA4 || op == 0xA5;
      for (uint32_t count = repeat ? state_.ecx : 1; count > 0; --count) {
        if (!reachable(state_.edi, width) || (moves && !reachable(state_.esi, width))) {
          return Next::stop;
        }
        uint32_t value = moves ? load(state_.esi, width) : read_reg(state_, 0, width);
        store(state_.edi, width, value);
        state_.edi += static_cast<uint32_t>(step);
        if (moves) state_.esi += static_cast<uint32_t>(step);
        if (repeat) --state_.ecx;
      }
      state_.eip += static_cast<uint32_t>(i + 1);
      return Next::resume;
    }
    // MOV with a memory offset: A0-A3.
    if (op >= 0xA0 && op <= 0xA3) {
      uint32_t width = (op & 1) ? wide : 1;
      uint32_t at = 0;
      if (!imm(i + 1, 4, at) || !reachable(at, width)) return Next::stop;
      if (op <= 0xA1) {
        write_reg(state_, 0, width, load(at, width));
      } else {
        store(at, width, read_reg(state_, 0, width));
      }
      state_.eip += static_cast<uint32_t>(i + 5);
      return Next::resume;
    }
    // ModR/M forms: 88, 89, 8A, 8B, C6 /0, C7 /0, 0F B6, 0F B7.
    size_t at = i + 1;
    bool movzx = false;
    if (op == 0x0F) {
      if (byte(at) != 0xB6 && byte(at) != 0xB7) return Next::stop;
      movzx = true;
      op = code[at++];
    } else if (op != 0x88 && op != 0x89 && op != 0x8A && op != 0x8B && op != 0xC6 &&
               op != 0xC7) {
      return Next::stop;
    }
    if (byte(at) < 0) return Next::stop;
    uint8_t modrm = code[at++];
    uint32_t mod = modrm >> 6;
    uint32_t reg = (modrm >> 3) & 7;
    uint32_t rm = modrm & 7;
    if (mod == 3) return Next::stop;
    uint32_t address = 0;
    if (rm == 4) {
      if (byte(at) < 0) return Next::stop;
      uint8_t sib = code[at++];
      uint32_t base = sib & 7;
      uint32_t index = (sib >> 3) & 7;
      if (index != 4) address += reg32(state_, index) << (sib >> 6);
      if (base == 5 && mod == 0) {
        uint32_t disp = 0;
        if (!imm(at, 4, disp)) return Next::stop;
        address += disp;
        at += 4;
      } else {
        address += reg32(state_, base);
      }
    } else if (rm == 5 && mod == 0) {
      if (!imm(at, 4, address)) return Next::stop;
      at += 4;
    } else {
      address = reg32(state_, rm);
    }
    if (mod == 1) {
      if (byte(at) < 0) return Next::stop;
      address += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(code[at++])));
    } else if (mod == 2) {
      uint32_t disp = 0;
      if (!imm(at, 4, disp)) return Next::stop;
      address += disp;
      at += 4;
    }
    uint32_t width = movzx ? (op == 0xB6 ? 1 : 2) : (op & 1) ? wide : 1;
    if (!reachable(address, width)) return Next::stop;
    if (movzx) {
      reg32(state_, reg) = load(address, width);
    } else if (op == 0x8A || op == 0x8B) {
      write_reg(state_, reg, width, load(address, width));
    } else if (op == 0x88 || op == 0x89) {
      store(address, width, read_reg(state_, reg, width));
    } else {
      if (reg != 0) return Next::stop;
      uint32_t value = 0;
      if (!imm(at, width, value)) return Next::stop;
      at += width;
      store(address, width, value);
    }
    state_.eip += static_cast<uint32_t>(at);
    return Next::resume;
  } catch (...) {
    stop.kind = Stop::Kind::host_exception;
    stop.exception = std::current_exception();
    return Next::stop;
  }
}

// A general protection fault: a port instruction, CLI or STI (done here), or
// a fault.
NativeEngine::Instruction NativeEngine::instruction() const {
  Instruction in;
  in.length = code_bytes(state_.eip, in.code, sizeof in.code);
  while (in.prefixes < in.length && is_prefix(in.code[in.prefixes])) {
    uint8_t prefix = in.code[in.prefixes++];
    if (prefix == 0x66) in.operand16 = true;
    if (prefix == 0x67) in.address16 = true;
    if (prefix == 0xF3 || prefix == 0xF2) in.repeat = true;
  }
  return in;
}

int32_t NativeEngine::string_step(uint32_t width) const {
  return (state_.eflags & direction_flag) ? -static_cast<int32_t>(width)
                                          : static_cast<int32_t>(width);
}

NativeEngine::Next NativeEngine::on_general_protection(Stop& stop) {
  Instruction in = instruction();
  const uint8_t* code = in.code;
  size_t length = in.length;
  size_t i = in.prefixes;
  bool operand16 = in.operand16;
  bool address16 = in.address16;
  bool repeat = in.repeat;
  // Worked out only for a fault: port accesses come here by the thousand.
  auto general = [&] { return fault(stop, "general protection fault at " + hex(state_.eip)); };
  if (i >= length) return general();
  uint8_t op = code[i];
  switch (op) {
    case 0xFA:  // CLI
    case 0xFB:  // STI
      interrupt_flag_ = op == 0xFB;
      state_.eip += static_cast<uint32_t>(i + 1);
      return Next::resume;
    case 0xF4:
      return fault(stop, "HLT instruction at " + hex(state_.eip));
    case opcode_int:
      if (i + 1 < length) return fault(stop, int_text(code[i + 1], state_.eip));
      return general();
    default:
      break;
  }
  bool port = (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F);
  if (!port || address16) return general();
  return port_instruction(static_cast<uint32_t>(i), code + i, length - i, operand16, repeat,
                          stop);
}

// IN, OUT, INS, OUTS: a wider access reaches the byte-wide bus at
// consecutive ports, low byte first.
NativeEngine::Next NativeEngine::port_instruction(uint32_t prefixes, const uint8_t* code,
                                                  size_t length, bool operand16, bool repeat,
                                                  Stop& stop) {
  uint8_t op = code[0];
  bool immediate = op >= 0xE4 && op <= 0xE7;
  uint32_t start = state_.eip;
  if (immediate && length < 2) return fault(stop, "general protection fault at " + hex(start));
  uint32_t width = (op & 1) == 0 ? 1 : operand16 ? 2 : 4;
  uint16_t port = immediate ? code[1] : static_cast<uint16_t>(state_.edx);
  uint32_t end = start + prefixes + (immediate ? 2 : 1);
  bool input = op == 0xE4 || op == 0xE5 || op == 0xEC || op == 0xED || op == 0x6C || op == 0x6D;
  bool string = op >= 0x6C && op <= 0x6F;

  auto read_value = [&] {
    uint32_t value = 0;
    for (uint32_t b = 0; b < width; ++b) {
      value |= static_cast<uint32_t>(ports_.read_port(static_cast<uint16_t>(port + b))) << (8 * b);
    }
    return value;
  };
  auto write_value = [&](uint32_t value) {
    for (uint32_t b = 0; b < width; ++b) {
      ports_.write_port(static_cast<uint16_t>(port + b), static_cast<uint8_t>(value >> (8 * b)));
    }
  };
  try {
    if (!string) {
      if (input) {
        uint32_t value = read_value();
        uint32_t mask = width == 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1;
        state_.eax = (state_.eax & ~mask) | value;
      } else {
        write_value(state_.eax);
      }
      state_.eip = end;
      return Next::resume;
    }
    int32_t step = string_step(width);
    uint32_t count = repeat ? state_.ecx : 1;
    for (; count > 0; --count) {
      if (input) {
        uint32_t to = state_.edi;
        if (!map_.ram(to, width)) {
          return fault(stop, "write to unmapped address " + hex(to) + " at " + hex(start));
        }
        uint32_t value = read_value();
        for (uint32_t b = 0; b < width; ++b) {
          memory_.write8(to + b + map_.base, static_cast<uint8_t>(value >> (8 * b)));
        }
        state_.edi += static_cast<uint32_t>(step);
      } else {
        uint32_t from = state_.esi;
        if (!map_.ram(from, width)) {
          return fault(stop, "read from unmapped address " + hex(from) + " at " + hex(start));
        }
        uint32_t value = 0;
        for (uint32_t b = 0; b < width; ++b) {
          value |= static_cast<uint32_t>(memory_.read8(from + b + map_.base)) << (8 * b);
        }
        write_value(value);
        state_.esi += static_cast<uint32_t>(step);
      }
      if (repeat) --state_.ecx;
    }
    state_.eip = end;
    return Next::resume;
  } catch (...) {
    stop.kind = Stop::Kind::host_exception;
    stop.exception = std::current_exception();
    return Next::stop;
  }
}

}  // namespace machine
