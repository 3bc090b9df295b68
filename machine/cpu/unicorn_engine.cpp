#include "machine/cpu/unicorn_engine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "machine/cpu/fault_text.h"

namespace machine {

namespace {

// Selectors of the descriptor table in the trap page.
constexpr uint32_t kernel_code = 0x08;
constexpr uint32_t kernel_data = 0x10;
constexpr uint32_t user_code = 0x1B;  // RPL 3
constexpr uint32_t user_data = 0x23;  // RPL 3

// Flat 4 GB descriptors: base 0, limit FFFFFh pages, 32-bit, accessed bit
// already set (so loading one never writes the read-only table).
constexpr uint64_t descriptors[] = {
    0,
    0x00CF9B000000FFFFull,  // 08h: code, DPL 0
    0x00CF93000000FFFFull,  // 10h: data, DPL 0
    0x00CFFB000000FFFFull,  // 18h: code, DPL 3
    0x00CFF3000000FFFFull,  // 20h: data, DPL 3
};

constexpr uint32_t descriptor_table = TrapPage::start + 0x800;
constexpr uint32_t setup_code = TrapPage::start + 0x900;   // IRETD into privilege level 3
constexpr uint32_t setup_stack = TrapPage::start + 0xF00;  // its frame
constexpr uint8_t hlt_opcode = 0xF4;
constexpr uint8_t iretd_opcode = 0xCF;
constexpr uint32_t user_flags = 0x3202;  // IOPL 3, IF, reserved bit 1
constexpr uint8_t rdtsc_opcode[] = {0x0F, 0x31};

constexpr uint32_t vector_debug = 1;
constexpr uint32_t vector_breakpoint = 3;
constexpr uint32_t vector_overflow = 4;
constexpr uint32_t vector_general_protection = 13;

}  // namespace

// The Unicorn callbacks, with Unicorn's own signatures. Each records what it
// saw in the engine and stops it; none lets an exception out.
struct EngineHooks {
  static UnicornEngine& engine(void* user) { return *static_cast<UnicornEngine*>(user); }

  static uint32_t eip_of(uc_engine* uc) {
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    return eip;
  }

  // A stop asked for from outside is taken here, inside the run: before an
  // instruction (counted engines) or a block (the others). Unicorn 2.0.1
  // stopped from outside a hook, or from a port hook in mid-block, may leave
  // EIP at the start of a block it has already run (when the block ends in an
  // indirect jump), and the block would run twice.
  static bool take_stop(UnicornEngine& e) {
    if (!e.stop_now_.load(std::memory_order_relaxed)) return false;
    e.stop_now_ = false;
    e.stop_taken_ = true;
    return true;
  }

  static void count(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    UnicornEngine& e = engine(user);
    if (e.slice_left_ == 0 || take_stop(e)) {
      uc_emu_stop(uc);  // stops before this instruction, with EIP at it
      return;
    }
    --e.slice_left_;
    if (size == sizeof rdtsc_opcode && e.is_rdtsc(address)) {
      // Counted, not run: the machine answers with its own time.
      e.pending_.what = UnicornEngine::Pending::What::time_stamp;
      e.pending_.eip = static_cast<uint32_t>(address);
      uc_emu_stop(uc);
    }
  }

  static void block(uc_engine* uc, uint64_t, uint32_t, void* user) {
    if (take_stop(engine(user))) uc_emu_stop(uc);  // stops before this block
  }

  static bool invalid_memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                             void* user) {
    UnicornEngine& e = engine(user);
    e.pending_.what = UnicornEngine::Pending::What::memory;
    e.pending_.access = type;
    e.pending_.address = static_cast<uint32_t>(address);
    return false;  // the run ends with an error, EIP at the instruction
  }

  static void interrupt(uc_engine* uc, uint32_t vector, void* user) {
    UnicornEngine& e = engine(user);
    e.pending_.what = UnicornEngine::Pending::What::interrupt;
    e.pending_.interrupt = vector;
    e.pending_.eip = eip_of(uc);  // Unicorn moves EIP after this hook
    uc_emu_stop(uc);
  }

  static void named_instruction(uc_engine* uc, UnicornEngine& e, const char* name) {
    e.pending_.what = UnicornEngine::Pending::What::instruction;
    e.pending_.name = name;
    e.pending_.eip = eip_of(uc);
    uc_emu_stop(uc);
  }
  static void syscall(uc_engine* uc, void* user) { named_instruction(uc, engine(user), "SYSCALL"); }
  static void sysenter(uc_engine* uc, void* user) {
    named_instruction(uc, engine(user), "SYSENTER");
  }

  // A wider access reaches the byte-wide bus at consecutive ports, low byte
  // first.
  static uint32_t in(uc_engine*, uint32_t port, int size, void* user) {
    UnicornEngine& e = engine(user);
    try {
      uint32_t value = 0;
      for (int i = 0; i < size && i < 4; ++i) {
        uint16_t at = static_cast<uint16_t>(port + static_cast<uint32_t>(i));
        value |= static_cast<uint32_t>(e.ports_.read_port(at)) << (8 * i);
      }
      return value;
    } catch (...) {
      e.record_exception();
      return 0xFFFFFFFF;
    }
  }

  static void out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    UnicornEngine& e = engine(user);
    try {
      for (int i = 0; i < size && i < 4; ++i) {
        uint16_t at = static_cast<uint16_t>(port + static_cast<uint32_t>(i));
        e.ports_.write_port(at, static_cast<uint8_t>(value >> (8 * i)));
      }
    } catch (...) {
      e.record_exception();
    }
  }

  static uint64_t vga_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    UnicornEngine& e = engine(user);
    try {
      uint64_t value = 0;
      for (unsigned i = 0; i < size && i < 8; ++i) {
        uint32_t linear = CpuEngine::vga_window_linear + static_cast<uint32_t>(offset) + i;
        value |= static_cast<uint64_t>(e.memory_.read8(linear)) << (8 * i);
      }
      return value;
    } catch (...) {
      e.record_exception();
      return ~uint64_t{0};
    }
  }

  static void vga_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    UnicornEngine& e = engine(user);
    try {
      for (unsigned i = 0; i < size && i < 8; ++i) {
        uint32_t linear = CpuEngine::vga_window_linear + static_cast<uint32_t>(offset) + i;
        e.memory_.write8(linear, static_cast<uint8_t>(value >> (8 * i)));
      }
    } catch (...) {
      e.record_exception();
    }
  }
};

UnicornEngine::UnicornEngine(Memory& memory, PortDevice& ports, const ModuleMemory& map,
                             bool counted)
    : memory_(memory), ports_(ports), map_(map), base_(map.base), counted_(counted) {
  check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "open an x86 engine");
  try {
    map_memory();
    enter_user_mode();
    add_hooks();
    check(uc_context_alloc(uc_, &clean_), "allocate a context");
    check(uc_context_save(uc_, clean_), "save the context");
  } catch (...) {
    if (clean_ != nullptr) uc_context_free(clean_);
    uc_close(uc_);
    throw;
  }
}

UnicornEngine::~UnicornEngine() {
  uc_context_free(clean_);
  uc_close(uc_);
}

void UnicornEngine::check(int err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("the CPU emulator could not ") + what + ": " +
                             uc_strerror(static_cast<uc_err>(err)));
  }
}

void UnicornEngine::map_memory() {
  uint32_t vga = vga_window_flat();
  uint32_t vga_end = vga + vga_window_bytes;
  uint32_t low = map_.host_data_end;  // the host's data stays out of reach
  if (base_ % page_bytes != 0 || low > vga || map_.ram_end < vga_end) {
    throw std::logic_error("the CPU needs a page-aligned program base below the VGA window");
  }
  uint8_t* ram = memory_.data() + base_;
  if (vga > low) check(uc_mem_map_ptr(uc_, low, vga - low, UC_PROT_ALL, ram + low), "map low memory");
  check(uc_mmio_map(uc_, vga, vga_window_bytes, EngineHooks::vga_read, this, EngineHooks::vga_write,
                    this),
        "map the VGA window");
  if (map_.ram_end > vga_end) {
    check(uc_mem_map_ptr(uc_, vga_end, map_.ram_end - vga_end, UC_PROT_ALL, ram + vga_end),
          "map memory above the VGA window");
  }

  // The trap page: HLT everywhere (a jump into it faults), the service
  // entries, the descriptor table and the set-up code. Read-only once set up.
  check(uc_mem_map(uc_, TrapPage::start, TrapPage::size, UC_PROT_ALL), "map the trap page");
  std::string fill(TrapPage::size, static_cast<char>(hlt_opcode));
  check(uc_mem_write(uc_, TrapPage::start, fill.data(), fill.size()), "fill the trap page");
  check(uc_mem_write(uc_, descriptor_table, descriptors, sizeof descriptors),
        "write the descriptor table");
  for (ServiceId id : {ServiceId::stream_read, ServiceId::error_exit, ServiceId::alloc_any,
                       ServiceId::debug_trap}) {
    uint32_t entry = TrapPage::service_entry(id);
    uint32_t to_trap = TrapPage::return_trap - (entry + 12);
    const uint8_t stub[] = {0xC6,
                            0x05,  // mov byte [marker], service number + 1
                            static_cast<uint8_t>(TrapPage::marker_page),
                            static_cast<uint8_t>(TrapPage::marker_page >> 8),
                            static_cast<uint8_t>(TrapPage::marker_page >> 16),
                            static_cast<uint8_t>(TrapPage::marker_page >> 24),
                            static_cast<uint8_t>(static_cast<int>(id) + 1),
                            0xE9,  // jmp return_trap
                            static_cast<uint8_t>(to_trap),
                            static_cast<uint8_t>(to_trap >> 8),
                            static_cast<uint8_t>(to_trap >> 16),
                            static_cast<uint8_t>(to_trap >> 24)};
    check(uc_mem_write(uc_, entry, stub, sizeof stub), "write a service entry");
  }
  marker_.assign(page_bytes, 0);
  check(uc_mem_map_ptr(uc_, TrapPage::marker_page, page_bytes, UC_PROT_READ | UC_PROT_WRITE,
                       marker_.data()),
        "map the marker page");
}

// Loads the table and kernel selectors, then an IRETD to privilege level 3
// (the one way there: a stack segment of a lower privilege cannot be loaded
// directly), then user data selectors everywhere.
void UnicornEngine::enter_user_mode() {
  uc_x86_mmr gdtr{};
  gdtr.base = descriptor_table;
  gdtr.limit = sizeof descriptors - 1;
  check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "load the descriptor table");
  uint32_t selector = kernel_code;
  check(uc_reg_write(uc_, UC_X86_REG_CS, &selector), "load CS");
  selector = kernel_data;
  check(uc_reg_write(uc_, UC_X86_REG_SS, &selector), "load SS");

  const uint32_t frame[] = {setup_code + 1, user_code, user_flags, setup_stack, user_data};
  check(uc_mem_write(uc_, setup_stack, frame, sizeof frame), "write the set-up frame");
  check(uc_mem_write(uc_, setup_code, &iretd_opcode, 1), "write the set-up code");
  uint32_t esp = setup_stack;
  check(uc_reg_write(uc_, UC_X86_REG_ESP, &esp), "set ESP");
  check(uc_emu_start(uc_, setup_code, setup_code + 1, 0, 0), "enter privilege level 3");
  uint32_t cs = 0;
  uc_reg_read(uc_, UC_X86_REG_CS, &cs);
  if (cs != user_code) throw std::runtime_error("the CPU emulator did not enter privilege level 3");
  for (int reg : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
    selector = user_data;
    check(uc_reg_write(uc_, reg, &selector), "load a data selector");
  }
  check(uc_mem_protect(uc_, TrapPage::start, TrapPage::size, UC_PROT_READ | UC_PROT_EXEC),
        "protect the trap page");
}

void UnicornEngine::add_hooks() {
  uc_hook hook = 0;
  if (counted_) {
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(EngineHooks::count), this,
                      1, 0),
          "hook instructions");
  } else {
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(EngineHooks::block), this,
                      1, 0),
          "hook blocks");
  }
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID,
                    reinterpret_cast<void*>(EngineHooks::invalid_memory), this, 1, 0),
        "hook memory faults");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(EngineHooks::interrupt), this,
                    1, 0),
        "hook interrupts");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(EngineHooks::in), this, 1, 0,
                    UC_X86_INS_IN),
        "hook IN");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(EngineHooks::out), this, 1, 0,
                    UC_X86_INS_OUT),
        "hook OUT");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(EngineHooks::syscall), this,
                    1, 0, UC_X86_INS_SYSCALL),
        "hook SYSCALL");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(EngineHooks::sysenter), this,
                    1, 0, UC_X86_INS_SYSENTER),
        "hook SYSENTER");
}

void UnicornEngine::record_exception() {
  if (pending_.what != Pending::What::host_exception) {
    pending_.what = Pending::What::host_exception;
    pending_.exception = std::current_exception();
  }
  uc_emu_stop(uc_);
}

void UnicornEngine::begin_call(const platform::CpuRegisters& in, uint32_t eip, uint32_t esp,
                           uint32_t eflags) {
  uc_context_restore(uc_, clean_);
  return_esp_ = esp + 4;
  marker_[0] = 0;  // an abandoned call's service entry is not this call's
  uint32_t values[] = {in.eax, in.ebx, in.ecx, in.edx, in.esi, in.edi, in.ebp, esp, eip, eflags};
  int regs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
  void* pointers[std::size(values)];
  for (size_t i = 0; i < std::size(values); ++i) pointers[i] = &values[i];
  uc_reg_write_batch(uc_, regs, pointers, static_cast<int>(std::size(values)));
}

Stop UnicornEngine::run(uint64_t instruction_limit) {
  pending_ = Pending{};
  stop_now_ = false;
  stop_taken_ = false;
  slice_left_ = counted_ ? instruction_limit : 0;
  slice_limit_ = slice_left_;
  // `until` never changes: Unicorn keeps its translations from run to run.
  uc_err err = uc_emu_start(uc_, eip(), TrapPage::return_trap, 0, 0);
  executed_ = counted_ ? executed_so_far() : 0;

  Stop stop;
  if (pending_.what == Pending::What::host_exception) {
    stop.kind = Stop::Kind::host_exception;
    stop.exception = pending_.exception;
    return stop;
  }
  if (pending_.what == Pending::What::time_stamp) {
    set_eip(pending_.eip);
    stop.kind = Stop::Kind::time_stamp;
    return stop;
  }
  if (pending_.what != Pending::What::none || err != UC_ERR_OK) {
    // For a memory fault EIP is right only now, after the run: the faulting
    // instruction (counted engines) or the start of its block.
    if (pending_.what == Pending::What::memory) pending_.eip = eip();
    stop.kind = Stop::Kind::fault;
    stop.fault = describe(err);
    return stop;
  }
  uint32_t at = eip();
  if (at == TrapPage::return_trap) {
    // The marker lives from a service entry's first instruction to this
    // trap, however many runs that takes (a slice may end between them).
    uint8_t marker = marker_[0];
    marker_[0] = 0;
    if (marker >= 1 && marker <= 4) {
      stop.kind = Stop::Kind::service;
      stop.service = static_cast<ServiceId>(marker - 1);
      return stop;
    }
    uint32_t esp_now = esp();
    if (esp_now != return_esp_) {
      stop.kind = Stop::Kind::fault;
      stop.fault = "return with the stack unbalanced: ESP " + hex(esp_now) + ", " +
                   hex(return_esp_) + " expected";
      return stop;
    }
    stop.kind = Stop::Kind::returned;
    return stop;
  }
  if (!stop_taken_ && !(counted_ && slice_left_ == 0)) {
    // Nothing asked for this stop: the processor halted on its own.
    stop.kind = Stop::Kind::fault;
    stop.fault = "processor stopped at " + hex(at);
  }
  return stop;
}

std::string UnicornEngine::describe(int err) {
  auto byte_at = [this](uint32_t flat) -> int {
    uint8_t value = 0;
    if (uc_mem_read(uc_, flat, &value, 1) != UC_ERR_OK) return -1;
    return value;
  };
  const Pending& p = pending_;
  switch (p.what) {
    case Pending::What::memory: {
      // Only the counted engine's hook keeps EIP at each instruction; the
      // others know the block the fault happened in.
      std::string where = (counted_ ? " at " : " in the code block at ") + hex(p.eip);
      switch (p.access) {
        case UC_MEM_READ_UNMAPPED:
          return "read from unmapped address " + hex(p.address) + where;
        case UC_MEM_WRITE_UNMAPPED:
          return "write to unmapped address " + hex(p.address) + where;
        case UC_MEM_FETCH_UNMAPPED:
          return "jump to unmapped address " + hex(p.address);
        case UC_MEM_WRITE_PROT:
          return "write to read-only address " + hex(p.address) + where;
        default:
          return "memory access to " + hex(p.address) + " refused" + where;
      }
    }
    case Pending::What::interrupt: {
      if (p.eip - TrapPage::start < TrapPage::size) {
        return "execution in the host's service area at " + hex(p.eip);
      }
      // A software interrupt leaves EIP after its instruction, a fault at it.
      uint32_t v = p.interrupt;
      if (byte_at(p.eip - 2) == 0xCD && byte_at(p.eip - 1) == static_cast<int>(v)) {
        char text[64];
        std::snprintf(text, sizeof text, "INT %02Xh instruction at ", v);
        return text + hex(p.eip - 2);
      }
      if (v == vector_breakpoint && byte_at(p.eip - 1) == 0xCC) {
        return "INT3 instruction at " + hex(p.eip - 1);
      }
      if (v == vector_overflow && byte_at(p.eip - 1) == 0xCE) {
        return "INTO instruction at " + hex(p.eip - 1);
      }
      if (v == vector_debug && byte_at(p.eip - 1) == 0xF1) {
        return "INT1 instruction at " + hex(p.eip - 1);
      }
      if (v == vector_general_protection && byte_at(p.eip) == hlt_opcode) {
        return "HLT instruction at " + hex(p.eip);
      }
      return exception_name(v) + " at " + hex(p.eip);
    }
    case Pending::What::instruction:
      return std::string(p.name) + " instruction at " + hex(p.eip);
    default:
      break;
  }
  uint32_t at = eip();
  if (at - TrapPage::start < TrapPage::size)
    return "execution in the host's service area at " + hex(at);
  if (err == UC_ERR_INSN_INVALID) return "invalid opcode at " + hex(at);
  return std::string(uc_strerror(static_cast<uc_err>(err))) + " at " + hex(at);
}

void UnicornEngine::stop() {
  stop_now_ = true;
}

platform::CpuRegisters UnicornEngine::registers() {
  platform::CpuRegisters r;
  int regs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  void* pointers[] = {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi, &r.edi, &r.ebp};
  uc_reg_read_batch(uc_, regs, pointers, static_cast<int>(std::size(regs)));
  return r;
}

namespace {
uint32_t read_reg(uc_engine* uc, int reg) {
  uint32_t value = 0;
  uc_reg_read(uc, reg, &value);
  return value;
}
}  // namespace

uint32_t UnicornEngine::eip() {
  return read_reg(uc_, UC_X86_REG_EIP);
}
uint32_t UnicornEngine::esp() {
  return read_reg(uc_, UC_X86_REG_ESP);
}
uint32_t UnicornEngine::eflags() {
  return read_reg(uc_, UC_X86_REG_EFLAGS);
}
void UnicornEngine::set_eax(uint32_t value) {
  uc_reg_write(uc_, UC_X86_REG_EAX, &value);
}
bool UnicornEngine::is_rdtsc(uint64_t flat) const {
  // Code runs from RAM only (the VGA window is not RAM); read it in place.
  uint64_t vga = vga_window_linear - base_;
  if (flat + sizeof rdtsc_opcode > map_.ram_end || (flat + 1 >= vga && flat < vga + vga_window_bytes)) {
    return false;
  }
  const uint8_t* code = memory_.data() + base_ + flat;
  return code[0] == rdtsc_opcode[0] && code[1] == rdtsc_opcode[1];
}

void UnicornEngine::set_time_stamp(uint64_t value) {
  uint32_t eax = static_cast<uint32_t>(value);
  uint32_t edx = static_cast<uint32_t>(value >> 32);
  uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
  uc_reg_write(uc_, UC_X86_REG_EDX, &edx);
  set_eip(eip() + sizeof rdtsc_opcode);
}
void UnicornEngine::set_eip(uint32_t value) {
  uc_reg_write(uc_, UC_X86_REG_EIP, &value);
}
void UnicornEngine::set_esp(uint32_t value) {
  uc_reg_write(uc_, UC_X86_REG_ESP, &value);
}

bool UnicornEngine::read32(uint32_t flat, uint32_t& value) {
  return uc_mem_read(uc_, flat, &value, 4) == UC_ERR_OK;
}

bool UnicornEngine::write32(uint32_t flat, uint32_t value) {
  return uc_mem_write(uc_, flat, &value, 4) == UC_ERR_OK;
}

void UnicornEngine::invalidate(uint32_t begin, uint32_t end) {
  uc_ctl_remove_cache(uc_, static_cast<uint64_t>(begin), static_cast<uint64_t>(end));
}

}  // namespace machine
