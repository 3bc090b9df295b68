// The processor: module code hand-assembled into flat memory, called through
// the machine's platform operations. Most behaviour is checked on every CPU:
// emulated in counted slices (virtual time) and in timed slices, and native
// (the player's, where this host runs module code natively): each leaves the
// same registers, memory, port accesses and fault messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine/board/machine.h"

namespace {

using machine::CpuKind;
using machine::Machine;
using machine::SliceMode;
using platform::CpuRegisters;

// Bytes of x86-32 code, spelled an instruction at a time.
class Code {
 public:
  Code& op(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  Code& op(std::initializer_list<uint8_t> bytes, uint32_t imm32) { return op(bytes).imm(imm32); }
  Code& imm(uint32_t imm32) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(imm32 >> (8 * i)));
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// mov eax, value; ret
Code returns(uint32_t value) {
  return Code().op({0xB8}, value).op({0xC3});
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", value);
  return text;
}

// Ports that record what module code does with them.
class RecordingPorts : public machine::PortDevice {
 public:
  uint8_t read_port(uint16_t port) override {
    reads.push_back(port);
    return static_cast<uint8_t>(0xA0 + reads.size());
  }
  void write_port(uint16_t port, uint8_t value) override {
    writes.emplace_back(port, value);
    if (on_write) on_write();
  }
  std::vector<uint16_t> reads;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  std::function<void()> on_write;
};

class CpuTest : public ::testing::Test {
 protected:
  static constexpr uint32_t code_at = Machine::low_pool_flat;  // where tests put code
  static constexpr uint32_t data_at = code_at + 0x1000;        // and what it stores
  static constexpr uint32_t stack_top = Machine::stack_flat + Machine::stack_bytes;
  static constexpr uint16_t window_port = 0x300;  // a write asks for an interrupt window

  CpuTest() {
    window_device.on_write = [this] { pc.cpu().request_window(); };
    pc.io().attach(window_port, window_port, &window_device);
  }

  void put(uint32_t flat, const Code& code) { pc.write_block(flat, code.bytes()); }
  CpuRegisters call(const Code& code, CpuRegisters in = {}) {
    put(code_at, code);
    return pc.call_module(code_at, in);
  }
  // Services that only record a fault and leave through DOS, as the host's do.
  platform::ServiceAddresses install_fault_handler() {
    platform::Services services;
    services.fault = [this](const std::string& message) {
      fault_message = message;
      pc.exit_to_dos(1);
    };
    return pc.install_services(std::move(services));
  }

  machine::BufferConsole console;
  Machine pc{machine::MachineConfig{}, console};
  RecordingPorts window_device;
  std::string fault_message;
};

// A window opens right after this: timed slices end between blocks, so the
// code ends its block.
Code& ask_for_window(Code& code) {
  return code
      .op({0x66, 0xBA, 0x00, 0x03})  // mov dx, 300h
      .op({0xEE})                    // out dx, al
      .op({0xEB, 0x00});             // jmp $+2
}

enum class Engine { counted, timed, native };

class CpuModeTest : public CpuTest, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::timed) pc.cpu().set_slicing({SliceMode::timed, 0, 0});
    if (GetParam() == Engine::native) {
      std::string why_not;
      if (!pc.cpu().use(CpuKind::native, why_not)) GTEST_SKIP() << why_not;
    }
  }
  // Whether a memory fault is placed at its instruction (or only in its block).
  bool exact() const { return GetParam() != Engine::timed; }
};

std::string engine_name(const ::testing::TestParamInfo<Engine>& param) {
  switch (param.param) {
    case Engine::counted:
      return "Counted";
    case Engine::timed:
      return "Timed";
    case Engine::native:
      return "Native";
  }
  return "";
}
INSTANTIATE_TEST_SUITE_P(Cpus, CpuModeTest,
                         ::testing::Values(Engine::counted, Engine::timed, Engine::native),
                         engine_name);

TEST_P(CpuModeTest, NearCallPassesRegistersInAndOut) {
  Code code;
  code.op({0x01, 0xD8})               // add eax, ebx
      .op({0x87, 0xCA})               // xchg edx, ecx
      .op({0xF7, 0xD6})               // not esi
      .op({0x47})                     // inc edi
      .op({0x4D})                     // dec ebp
      .op({0x89, 0x25}, data_at)      // mov [data], esp
      .op({0x9C})                     // pushfd
      .op({0x8F, 0x05}, data_at + 4)  // pop dword [data + 4]
      .op({0xC3});                    // ret
  CpuRegisters out = call(code, {1, 2, 3, 4, 0x0F0F0F0F, 6, 7});
  EXPECT_EQ(out.eax, 3u);
  EXPECT_EQ(out.ebx, 2u);
  EXPECT_EQ(out.ecx, 4u);
  EXPECT_EQ(out.edx, 3u);
  EXPECT_EQ(out.esi, 0xF0F0F0F0u);
  EXPECT_EQ(out.edi, 7u);
  EXPECT_EQ(out.ebp, 6u);
  EXPECT_EQ(pc.read32(data_at), stack_top - 4)
      << "ESP in the call: the return address on the extender's stack";
  EXPECT_EQ(pc.read32(data_at + 4) & 0x400, 0u) << "direction flag set on entry";
  EXPECT_EQ(pc.cpu().depth(), 0);
}

TEST_P(CpuModeTest, ServicesFollowTheirRegisterContracts) {
  std::vector<std::pair<std::string, CpuRegisters>> seen;
  platform::Services services;
  services.alloc_any = [&](CpuRegisters& r) {
    seen.emplace_back("alloc_any", r);
    r = {0x00123000, 0xBAD, 0xBAD, 0xBAD, 0xBAD, 0xBAD, 0xBAD};
  };
  services.stream_read = [&](CpuRegisters& r) {
    seen.emplace_back("stream_read", r);
    pc.write8(r.eax, 0x5A);
    r = {1, 0xBAD, 0xBAD, 0xBAD, 0xBAD, 0xBAD, 0xBAD};
  };
  services.debug_trap = [&](CpuRegisters& r) {
    seen.emplace_back("debug_trap", r);
    r = {0xBAD, 0xBAD, 0xBAD, 0xBAD, 0xBAD, 0xBAD, 0xBAD};
  };
  platform::ServiceAddresses entry = pc.install_services(std::move(services));

  Code code;
  // alloc_any(16), keeping the address in EDI.
  code.op({0xB8}, 16)               // mov eax, 16
      .op({0xBE}, 0x11111111)       // mov esi, 11111111h
      .op({0xBB}, entry.alloc_any)  // mov ebx, alloc_any
      .op({0xFF, 0xD3})             // call ebx
      .op({0x89, 0xC7})             // mov edi, eax
      // stream_read(data, 1), keeping the count in EBP.
      .op({0xB8}, data_at)            // mov eax, data
      .op({0xB9}, 1)                  // mov ecx, 1
      .op({0xBB}, entry.stream_read)  // mov ebx, stream_read
      .op({0xFF, 0xD3})               // call ebx
      .op({0x89, 0xC5})               // mov ebp, eax
      // debug_trap(42) with carry and zero set; the flags end in ECX.
      .op({0x31, 0xC0})              // xor eax, eax (ZF)
      .op({0xF9})                    // stc (CF)
      .op({0xB0, 42})                // mov al, 42
      .op({0xBA}, entry.debug_trap)  // mov edx, debug_trap
      .op({0xFF, 0xD2})              // call edx
      .op({0x9C})                    // pushfd
      .op({0x59})                    // pop ecx
      .op({0xC3});                   // ret
  CpuRegisters out = call(code);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "alloc_any");
  EXPECT_EQ(seen[0].second.eax, 16u) << "size in EAX";
  EXPECT_EQ(seen[1].first, "stream_read");
  EXPECT_EQ(seen[1].second.eax, data_at) << "destination in EAX";
  EXPECT_EQ(seen[1].second.ecx, 1u) << "count in ECX";
  EXPECT_EQ(seen[2].first, "debug_trap");
  EXPECT_EQ(seen[2].second.eax, 42u) << "value in EAX";

  EXPECT_EQ(out.edi, 0x00123000u) << "alloc_any's EAX";
  EXPECT_EQ(out.esi, 0x11111111u) << "alloc_any must preserve ESI";
  EXPECT_EQ(out.ebp, 1u) << "stream_read's EAX";
  EXPECT_EQ(pc.read8(data_at), 0x5A) << "stream_read's byte";
  EXPECT_EQ(out.eax, 42u) << "debug_trap must preserve EAX";
  EXPECT_EQ(out.edx, entry.debug_trap) << "debug_trap must preserve EDX";
  EXPECT_EQ(out.ebx, entry.stream_read) << "debug_trap must preserve EBX";
  EXPECT_EQ(out.ecx & 0x41, 0x41u) << "debug_trap must preserve the flags (CF, ZF)";
}

TEST_P(CpuModeTest, ExitFromAServiceLeavesTheCpuUsable) {
  platform::Services services;
  services.error_exit = [&](CpuRegisters&) { pc.exit_to_dos(0); };
  platform::ServiceAddresses entry = pc.install_services(std::move(services));
  Code code;
  code.op({0x50})                    // push eax
      .op({0xBB}, entry.error_exit)  // mov ebx, error_exit
      .op({0xFF, 0xD3})              // call ebx
      .op({0xF4});                   // hlt: never reached
  EXPECT_EQ(pc.run([&] { call(code); }), 0);
  EXPECT_EQ(pc.cpu().depth(), 0);
  put(code_at + 0x80, returns(7));
  EXPECT_EQ(pc.call_module(code_at + 0x80, {}).eax, 7u);
}

// Each OUT asks for a window: a run stopped from inside a port access must
// resume after it, neither losing nor repeating an instruction.
TEST_P(CpuModeTest, WindowAfterEveryPortWrite) {
  int windows = 0;
  pc.cpu().set_window([&] { ++windows; });
  Code code;
  code.op({0x31, 0xC0})              // xor eax, eax
      .op({0xB9}, 500)               // mov ecx, 500
      .op({0x66, 0xBA, 0x00, 0x03})  // mov dx, 300h
      .op({0x40})                    // inc eax
      .op({0xEE})                    // out dx, al
      .op({0x49})                    // dec ecx
      .op({0x75, 0xFB})              // jnz -5
      .op({0xC3});                   // ret
  EXPECT_EQ(call(code).eax, 500u);
  EXPECT_EQ(window_device.writes.size(), 500u);
  EXPECT_EQ(windows, 500);
}

TEST_P(CpuModeTest, NestedCallFromTheWindowRunsBelowTheInterruptedStack) {
  constexpr uint32_t inner_at = code_at + 0x100;
  Code inner;
  inner
      .op({0x89, 0x25}, data_at)  // mov [data], esp
      .op({0x89, 0xD8})           // mov eax, ebx
      .op({0x01, 0xD8})           // add eax, ebx
      .op({0xBB}, 0x99999999)     // mov ebx, 99999999h
      .op({0xC3});                // ret
  put(inner_at, inner);
  CpuRegisters nested;
  int depth_in_window = -1;
  pc.cpu().set_window([&] {
    depth_in_window = pc.cpu().depth();
    nested = pc.call_module(inner_at, {0, 21});
  });
  Code outer;
  ask_for_window(outer)
      .op({0x31, 0xC0})               // xor eax, eax
      .op({0xB9}, 1000)               // mov ecx, 1000
      .op({0x40})                     // inc eax
      .op({0x49})                     // dec ecx
      .op({0x75, 0xFC})               // jnz -4
      .op({0x89, 0x25}, data_at + 4)  // mov [data + 4], esp
      .op({0xC3});                    // ret
  CpuRegisters out = call(outer, {0, 0x5555});

  EXPECT_EQ(depth_in_window, 1);
  EXPECT_EQ(nested.eax, 42u);
  EXPECT_EQ(out.eax, 1000u) << "the interrupted call lost its registers";
  EXPECT_EQ(out.ebx, 0x5555u) << "the nested call's EBX leaked into the interrupted call";
  uint32_t outer_esp = pc.read32(data_at + 4);
  uint32_t inner_esp = pc.read32(data_at);
  EXPECT_EQ(outer_esp, stack_top - 4);
  EXPECT_LE(inner_esp, outer_esp - machine::Cpu::interrupt_frame_bytes - 4)
      << "nested ESP " << hex(inner_esp) << ", interrupted ESP " << hex(outer_esp);
  EXPECT_GE(inner_esp, Machine::stack_flat);
  EXPECT_EQ(pc.cpu().depth(), 0);
}

TEST_P(CpuModeTest, ExitFromANestedWindowAbandonsBothCalls) {
  constexpr uint32_t inner_at = code_at + 0x100;
  Code spin;
  ask_for_window(spin).op({0xEB, 0xF9});  // jmp back to mov dx
  put(inner_at, spin);
  int windows = 0;
  pc.cpu().set_window([&] {
    ++windows;
    if (pc.cpu().depth() == 1) pc.call_module(inner_at, {});
    if (pc.cpu().depth() == 2) pc.exit_to_dos(3);  // ESC while the nested call runs
  });
  EXPECT_EQ(pc.run([&] { call(spin); }), 3);
  EXPECT_EQ(windows, 2);
  EXPECT_EQ(pc.cpu().depth(), 0);

  // Both engines run again (new code elsewhere: rewriting code is another test).
  put(inner_at + 0x40, returns(9));
  uint32_t nested = 0;
  pc.cpu().set_window([&] { nested = pc.call_module(inner_at + 0x40, {}).eax; });
  Code outer;
  ask_for_window(outer).op({0xB8}, 8).op({0xC3});  // mov eax, 8; ret
  put(code_at + 0x80, outer);
  EXPECT_EQ(pc.call_module(code_at + 0x80, {}).eax, 8u);
  EXPECT_EQ(nested, 9u);
}

TEST_P(CpuModeTest, FaultsNameWhatAndWhere) {
  platform::ServiceAddresses entry = install_fault_handler();
  uint32_t ram_end = pc.memory().size() - Machine::base;
  struct Case {
    const char* name;
    uint32_t at;
    Code code;
    std::string message;
  };
  const uint32_t c = code_at;
  // Timed slices place a memory fault in its block (here the code's start).
  auto data_fault = [&](uint32_t instruction) {
    return exact() ? " at " + hex(instruction) : " in the code block at " + hex(c);
  };
  std::vector<Case> cases = {
      {"invalid opcode", c, Code().op({0x90}).op({0x0F, 0x0B}),  // nop; ud2
       "invalid opcode at " + hex(c + 1)},
      {"division by zero", c, Code().op({0x31, 0xC9}).op({0xF7, 0xF1}),  // xor ecx,ecx; div ecx
       "division by zero or overflow at " + hex(c + 2)},
      {"unmapped read", c, Code().op({0xA1}, 0xF0000000),  // mov eax, [F0000000h]
       "read from unmapped address F0000000h" + data_fault(c)},
      {"unmapped write", c, Code().op({0x90}).op({0xA3}, 0xF0000000),  // mov [F0000000h], eax
       "write to unmapped address F0000000h" + data_fault(c + 1)},
      {"write to the service area", c, Code().op({0xA3}, entry.error_exit),
       "write to read-only address " + hex(entry.error_exit) + data_fault(c)},
      {"stack below memory", c, Code().op({0x31, 0xE4}).op({0x50}),  // xor esp,esp; push eax
       "write to read-only address FFFFFFFCh" + data_fault(c + 2)},  // wraps to the trap page
      {"jump outside memory", c, Code().op({0xB8}, 0xF0000000).op({0xFF, 0xE0}),  // jmp eax
       "jump to unmapped address F0000000h"},
      {"running off the end of memory", ram_end - 2, Code().op({0x90, 0x90}),
       "jump to unmapped address " + hex(ram_end)},
      {"INT 21h", c, Code().op({0x90}).op({0xCD, 0x21}), "INT 21h instruction at " + hex(c + 1)},
      {"INT3", c, Code().op({0xCC}), "INT3 instruction at " + hex(c)},
      {"HLT", c, Code().op({0x90}).op({0xF4}), "HLT instruction at " + hex(c + 1)},
      {"privileged instruction", c, Code().op({0x0F, 0x20, 0xC0}),  // mov eax, cr0
       "general protection fault at " + hex(c)},
      {"system call", c, Code().op({0x90}).op({0xCD, 0x80}), "INT 80h instruction at " + hex(c + 1)},
      {"into the service area", c, Code().op({0xB8}, entry.alloc_any + 4).op({0xFF, 0xE0}),
       "execution in the host's service area at " + hex(entry.alloc_any + 4)},
      {"unbalanced return", c, Code().op({0xFF, 0x34, 0x24}).op({0xC3}),  // push [esp]; ret
       "return with the stack unbalanced: ESP " + hex(stack_top - 4) + ", " + hex(stack_top) +
           " expected"},
      {"service not installed", c, Code().op({0xB8}, entry.stream_read).op({0xFF, 0xD0}),
       "call to the host service stream_read, which is not installed, at " +
           hex(entry.stream_read)},
  };
  if (GetParam() != Engine::native) {
    // The host processor's SYSENTER leaves its kernel at a return point of
    // the kernel's choosing: the native CPU cannot say where it was.
    cases.push_back({"SYSENTER", c, Code().op({0x0F, 0x34}), "SYSENTER instruction at " + hex(c)});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fault_message.clear();
    put(k.at, k.code);
    EXPECT_EQ(pc.run([&] { pc.call_module(k.at, {}); }), 1);
    EXPECT_EQ(fault_message, "ERROR: Module code fault: " + k.message);
    EXPECT_EQ(pc.cpu().depth(), 0);
    // One fault must not turn the next into a double fault.
    EXPECT_EQ(call(returns(5)).eax, 5u);
  }
}

// Code that ran once, overwritten by the host: the next call runs the new
// bytes, however they were written.
TEST_P(CpuModeTest, NewCodeOverCodeThatRanIsExecuted) {
  struct Case {
    const char* name;
    std::function<void(Machine&, uint32_t, const std::vector<uint8_t>&)> write;
  };
  std::vector<Case> cases = {
      {"write_block",
       [](Machine& m, uint32_t at, const std::vector<uint8_t>& b) { m.write_block(at, b); }},
      {"write8",
       [](Machine& m, uint32_t at, const std::vector<uint8_t>& b) {
         for (size_t i = 0; i < b.size(); ++i) m.write8(at + static_cast<uint32_t>(i), b[i]);
       }},
      {"write32",
       [](Machine& m, uint32_t at, const std::vector<uint8_t>& b) {
         for (size_t i = 0; i < b.size(); i += 4) {
           uint32_t word = 0;
           for (size_t j = 0; j < 4 && i + j < b.size(); ++j) word |= uint32_t{b[i + j]} << (8 * j);
           m.write32(at + static_cast<uint32_t>(i), word);
         }
       }},
  };
  uint32_t value = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(call(returns(value)).eax, value);
    k.write(pc, code_at, returns(value + 1).bytes());
    EXPECT_EQ(pc.call_module(code_at, {}).eax, value + 1);
    value += 2;
  }
}

// The module's own read brings new code over code it already ran.
TEST_P(CpuModeTest, StreamReadOverCodeThatRanIsExecuted) {
  constexpr uint32_t target = code_at + 0x200;
  platform::Services services;
  services.stream_read = [&](CpuRegisters& r) {
    pc.write_block(r.eax, returns(2).bytes());
    r.eax = r.ecx;
  };
  platform::ServiceAddresses entry = pc.install_services(std::move(services));
  Code code;
  code.op({0xBB}, target)             // mov ebx, target
      .op({0xFF, 0xD3})               // call ebx: 1
      .op({0x89, 0xC7})               // mov edi, eax
      .op({0x89, 0xD8})               // mov eax, ebx
      .op({0xB9}, 6)                  // mov ecx, 6
      .op({0xBA}, entry.stream_read)  // mov edx, stream_read
      .op({0xFF, 0xD2})               // call edx
      .op({0xFF, 0xD3})               // call ebx: 2
      .op({0xC3});                    // ret
  put(target, returns(1));
  CpuRegisters out = call(code);
  EXPECT_EQ(out.edi, 1u);
  EXPECT_EQ(out.eax, 2u);
}

TEST_F(CpuTest, CountedSlicesCountEveryInstruction) {
  pc.cpu().set_slicing({SliceMode::counted, 50, 0});
  int windows = 0;
  uint64_t reported = 0;
  pc.cpu().set_window([&] { ++windows; });
  pc.cpu().set_executed([&](uint64_t executed) { reported += executed; });
  Code loop;
  loop.op({0xB9}, 100)   // mov ecx, 100
      .op({0x49})        // dec ecx
      .op({0x75, 0xFD})  // jnz -3
      .op({0xC3});       // ret
  uint64_t before = pc.cpu().instructions();
  call(loop);
  EXPECT_EQ(pc.cpu().instructions() - before, 1u + 200u + 1u);
  EXPECT_EQ(reported, 202u);
  EXPECT_EQ(windows, 4) << "202 instructions in slices of 50";
}

// A slice may end inside a service entry (the emulated CPU's entries are
// two instructions): the call still reaches the service once and returns.
TEST_F(CpuTest, ServiceCallsReturnWhereverASliceEnds) {
  int calls = 0;
  platform::Services services;
  services.debug_trap = [&](CpuRegisters&) { ++calls; };
  platform::ServiceAddresses entry = pc.install_services(std::move(services));
  Code code;
  code.op({0xBB}, entry.debug_trap)  // mov ebx, debug_trap
      .op({0xFF, 0xD3})              // call ebx
      .op({0xFF, 0xD3})              // call ebx
      .op({0xB8}, 7)                 // mov eax, 7
      .op({0xC3});                   // ret
  for (uint64_t slice = 1; slice <= 6; ++slice) {
    SCOPED_TRACE("slices of " + std::to_string(slice));
    pc.cpu().set_slicing({SliceMode::counted, slice, 0});
    calls = 0;
    EXPECT_EQ(call(code).eax, 7u);
    EXPECT_EQ(calls, 2);
  }
}

// The player's slices: a watchdog thread asks for windows at any moment,
// here while blocks ending in CALL and RET run; the call still computes
// exactly what it would uninterrupted (no block lost or run twice).
TEST_P(CpuModeTest, TimedSlicesEndedByTheWatchdogResumeExactly) {
  if (GetParam() == Engine::counted) GTEST_SKIP() << "timed slices only";
  pc.cpu().set_slicing({SliceMode::timed, 0, 20});
  // Long enough for many windows at either speed.
  const uint32_t iterations = GetParam() == Engine::native ? 50'000'000 : 200'000;
  int windows = 0;
  pc.cpu().set_window([&] { ++windows; });
  constexpr uint32_t function_at = code_at + 0x40;
  put(function_at, Code().op({0x43}).op({0xC3}));  // inc ebx; ret
  Code loop;
  loop.op({0x31, 0xC0})                          // xor eax, eax
      .op({0x31, 0xDB})                          // xor ebx, ebx
      .op({0xB9}, iterations)                    // mov ecx, iterations
      .op({0x40})                                // inc eax
      .op({0xE8}, function_at - (code_at + 15))  // call function
      .op({0x49})                                // dec ecx
      .op({0x75, 0xF7})                          // jnz -9
      .op({0xC3});                               // ret
  CpuRegisters out = call(loop);
  EXPECT_EQ(out.eax, iterations);
  EXPECT_EQ(out.ebx, iterations);
  EXPECT_GT(windows, 0);
  EXPECT_EQ(pc.cpu().instructions(), 0u) << "timed slices are not counted";
}

TEST_P(CpuModeTest, InAndOutReachThePorts) {
  RecordingPorts device;
  pc.io().attach(0x310, 0x313, &device);
  Code code;
  code.op({0x66, 0xBA, 0x10, 0x03})  // mov dx, 310h
      .op({0xB0, 0x5A})              // mov al, 5Ah
      .op({0xEE})                    // out dx, al
      .op({0x66, 0xB8, 0x34, 0x12})  // mov ax, 1234h
      .op({0x66, 0xEF})              // out dx, ax: 310h then 311h
      .op({0x31, 0xC0})              // xor eax, eax
      .op({0x66, 0xED})              // in ax, dx: 310h then 311h
      .op({0xC3});                   // ret
  CpuRegisters out = call(code);
  std::vector<std::pair<uint16_t, uint8_t>> expected_writes = {
      {0x310, 0x5A}, {0x310, 0x34}, {0x311, 0x12}};
  EXPECT_EQ(device.writes, expected_writes);
  EXPECT_EQ(device.reads, (std::vector<uint16_t>{0x310, 0x311}));
  EXPECT_EQ(out.eax, 0xA2A1u) << "IN AX: port 310h in AL, 311h in AH";
}

TEST_P(CpuModeTest, VgaWindowGoesThroughTheDevice) {
  pc.vga().set_mode(0x13);
  uint32_t window = machine::Vga::window_linear - Machine::base;
  Code code;
  code.op({0xC7, 0x05}, window + 0x10)  // mov dword [A0010h], 44332211h
      .imm(0x44332211)
      .op({0xA1}, window + 0x10)  // mov eax, [A0010h]
      .op({0xC3});                // ret
  EXPECT_EQ(call(code).eax, 0x44332211u);
  EXPECT_EQ(pc.vga().window_bytes_written(), 4u);
  EXPECT_EQ(pc.memory().peek(machine::Vga::window_linear + 0x10), 0) << "the RAM under the window";
}

TEST_P(CpuModeTest, FaultWithoutAHandlerThrows) {
  try {
    call(Code().op({0x0F, 0x0B}));  // ud2
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "ERROR: Module code fault: invalid opcode at " + hex(code_at));
  }
  EXPECT_EQ(pc.cpu().depth(), 0);
}

}  // namespace

namespace {

// Module code that takes the native CPU's process over (a far jump into
// 64-bit code) reaches nothing of the player: the run ends with a fault.
TEST_P(CpuModeTest, ModuleCodeLeavingThirtyTwoBitModeIsAFault) {
  if (GetParam() != Engine::native) GTEST_SKIP() << "the native CPU's process";
  install_fault_handler();
  constexpr uint32_t long_code = code_at + 0x40;
  auto far_jump = [](uint32_t to) {
    return Code().op({0xEA}, to).op({0x33, 0x00});  // jmp 33h:to (64-bit code)
  };
  struct Case {
    const char* name;
    Code code64;
    std::string message;
  };
  std::vector<Case> cases = {
      {"a system call", Code().op({0xB8}, 39).op({0x0F, 0x05}),  // getpid
       "module code left 32-bit mode (code selector 00000033h)"},
      {"an endless loop, then a window", Code().op({0xEB, 0xFE}),
       "module code left 32-bit mode (code selector 00000033h)"},
      {"the process's exit", Code().op({0xB8}, 231).op({0x31, 0xFF}).op({0x0F, 0x05}),
       "the CPU process has ended, running module code at " + hex(code_at)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fault_message.clear();
    put(long_code, k.code64);
    put(code_at, far_jump(long_code));
    std::thread window([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pc.cpu().request_window();
    });
    EXPECT_EQ(pc.run([&] { pc.call_module(code_at, {}); }), 1);
    window.join();
    EXPECT_EQ(fault_message, "ERROR: Module code fault: " + k.message);
    EXPECT_EQ(pc.cpu().depth(), 0);
  }
}

}  // namespace

namespace {

// A key (ESC) reaches the machine from another thread as a request for a
// window; the window's handler leaves through DOS. That must end even a
// call that never returns and makes no port access.
TEST_P(CpuModeTest, AWindowEndsAnEndlessLoop) {
  if (GetParam() == Engine::counted) GTEST_SKIP() << "windows come from slices there";
  pc.cpu().set_window([&] { pc.exit_to_dos(4); });
  std::thread key([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pc.cpu().request_window();
  });
  EXPECT_EQ(pc.run([&] { call(Code().op({0xEB, 0xFE})); }), 4);  // jmp $
  key.join();
  EXPECT_EQ(pc.cpu().depth(), 0);
  EXPECT_EQ(call(returns(6)).eax, 6u);
}

// RDTSC reads the machine's clock at the processor's rate: in virtual time,
// exactly the instructions before it, so every run reads the same values.
// (The native CPU's RDTSC is the host processor's own.)
TEST_P(CpuModeTest, RdtscCountsMachineTime) {
  Code code;
  code.op({0x0F, 0x31})   // rdtsc
      .op({0x89, 0xC3})   // mov ebx, eax
      .op({0x89, 0xD6});  // mov esi, edx
  for (int i = 0; i < 100; ++i) code.op({0x90});  // nop
  code.op({0x0F, 0x31})                          // rdtsc
      .op({0xC3});                               // ret
  uint64_t start_ns = pc.now_ns();
  CpuRegisters out = call(code);
  uint64_t first = uint64_t{out.esi} << 32 | out.ebx;
  uint64_t second = uint64_t{out.edx} << 32 | out.eax;
  if (GetParam() == Engine::counted) {
    uint64_t instruction_ns = pc.costs().instruction_ns;
    EXPECT_EQ(first, (start_ns + 1 * instruction_ns) / machine::Cpu::time_stamp_period_ns);
    EXPECT_EQ(second, (start_ns + 104 * instruction_ns) / machine::Cpu::time_stamp_period_ns);
  } else {
    EXPECT_GE(second, first);
  }
}

}  // namespace
