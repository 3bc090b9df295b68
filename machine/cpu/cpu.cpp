#include "machine/cpu/cpu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "machine/cpu/native_engine.h"
#include "machine/cpu/native_process.h"
#include "machine/cpu/unicorn_engine.h"

namespace machine {

namespace {

constexpr uint32_t interrupt_enable_flag = 0x200;  // EFLAGS bit 9: IF

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", value);
  return text;
}

const char* service_name(ServiceId id) {
  switch (id) {
    case ServiceId::stream_read:
      return "stream_read";
    case ServiceId::error_exit:
      return "error_exit";
    case ServiceId::alloc_any:
      return "alloc_any";
    case ServiceId::debug_trap:
      return "debug_trap";
  }
  return "unknown";
}

// Counts a call in progress for as long as its frame lives, however it ends.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

Cpu::Cpu(Memory& memory, PortDevice& ports, const ModuleMemory& map, uint32_t stack_top)
    : memory_(memory), ports_(ports), map_(map), base_(map.base), stack_top_(stack_top) {
  uint32_t base = base_;
  uint32_t ram_end =
      memory.size() > base ? (memory.size() - base) & ~(CpuEngine::page_bytes - 1) : 0;
  ram_pages_ = ram_end / CpuEngine::page_bytes;
  vga_first_page_ = (CpuEngine::vga_window_linear - base) / CpuEngine::page_bytes;
  vga_pages_ = CpuEngine::vga_window_bytes / CpuEngine::page_bytes;
  dirty_.assign((ram_pages_ + 63) / 64, 0);
}

Cpu::~Cpu() {
  stop_watchdog();
}

int Cpu::process_id() const {
  return process_ ? process_->pid() : 0;
}

bool Cpu::use(CpuKind kind, std::string& why_not) {
  if (depth_ > 0) throw std::logic_error("the CPU cannot change while module code runs");
  if (kind == kind_) return true;
  if (kind == CpuKind::native) {
    // The process maps the RAM that module code reaches and the trap page;
    // all else below 4 GB stays out of its reach.
    std::vector<native::Region> regions;
    auto ram = [&](uint32_t from, uint32_t to) {
      if (to > from) regions.push_back({from, to - from, base_ + from, true, false});
    };
    ram(map_.host_data_end, map_.device_flat());
    ram(map_.device_end(), map_.ram_end);
    regions.push_back({ModuleMemory::trap_page, ModuleMemory::page_bytes, 0, false, true});
    std::unique_ptr<native::NativeProcess> process =
        native::NativeProcess::start(memory_.share_fd(), regions, why_not);
    if (!process) return false;
    stop_watchdog();
    process_ = std::move(process);
    slicing_ = {SliceMode::timed, 0, 0};
  } else {
    stop_watchdog();
    process_.reset();
    slicing_ = Slicing{};
  }
  engines_.clear();
  kind_ = kind;
  return true;
}

void Cpu::set_slicing(const Slicing& slicing) {
  if (depth_ > 0) throw std::logic_error("the CPU's slices cannot change while module code runs");
  if (kind_ == CpuKind::native && slicing.mode == SliceMode::counted) {
    throw std::logic_error("the native CPU does not count instructions");
  }
  if (slicing.mode == SliceMode::counted && slicing.instructions == 0) {
    throw std::invalid_argument("a counted slice needs at least one instruction");
  }
  stop_watchdog();
  if (slicing.mode != slicing_.mode) engines_.clear();
  slicing_ = slicing;
  if (slicing.mode == SliceMode::timed && slicing.period_us > 0) start_watchdog(slicing.period_us);
}

// Not Unicorn's own timeout: that starts a polling thread for every run and
// stops the engine from outside, where Unicorn 2.0.1 may lose track of EIP
// (see CpuEngine::stop). This thread only asks; the engine stops itself. It
// sleeps until the running slice's deadline (once per deadline) or the
// period, whichever comes first.
void Cpu::start_watchdog(uint64_t period_us) {
  watchdog_quit_ = false;
  watchdog_ = std::thread([this, period = std::chrono::microseconds(period_us)] {
    using std::chrono::steady_clock;
    constexpr auto longest_sleep = std::chrono::seconds(1);
    std::unique_lock lock(watchdog_mutex_);
    uint64_t acted_on = deadline_serial_;  // the last deadline a window was asked for
    auto next_period = steady_clock::now() + period;
    while (!watchdog_quit_) {
      auto now = steady_clock::now();
      if (period.count() > 0 && now >= next_period) {
        request_window();
        next_period = now + period;
      }
      auto wake = period.count() > 0 ? next_period : now + longest_sleep;
      watchdog_waits_for_ns_ = UINT64_MAX;
      if (acted_on != deadline_serial_ && deadline_ns_ != UINT64_MAX && timing_.now_ns) {
        uint64_t now_ns = timing_.now_ns();
        if (deadline_ns_ <= now_ns) {
          request_window();
          acted_on = deadline_serial_;
          continue;
        }
        auto left = std::chrono::nanoseconds(deadline_ns_ - now_ns);
        if (left < wake - now) wake = now + left;
        watchdog_waits_for_ns_ = deadline_ns_;
      }
      watchdog_wake_.wait_until(lock, wake);
    }
  });
}

void Cpu::publish_deadline(uint64_t end_ns) {
  if (!watchdog_.joinable()) return;
  std::lock_guard lock(watchdog_mutex_);
  deadline_ns_ = end_ns;
  ++deadline_serial_;
  if (end_ns < watchdog_waits_for_ns_) watchdog_wake_.notify_one();
}

void Cpu::stop_watchdog() {
  if (!watchdog_.joinable()) return;
  {
    std::lock_guard lock(watchdog_mutex_);
    watchdog_quit_ = true;
  }
  watchdog_wake_.notify_all();
  watchdog_.join();
}

void Cpu::request_window() {
  window_requested_ = true;
  if (CpuEngine* engine = running_.load()) engine->stop();
}

void Cpu::catch_up() {
  CpuEngine* engine = running_.load();
  if (engine == nullptr || slicing_.mode != SliceMode::counted) return;
  uint64_t so_far = engine->executed_so_far();
  if (executed_ && so_far > reported_) executed_(so_far - reported_);
  reported_ = so_far;
}

void Cpu::reschedule() {
  CpuEngine* engine = running_.load();
  if (engine == nullptr || !timing_.slice_end_ns) return;
  uint64_t end_ns = timing_.slice_end_ns();
  if (slicing_.mode == SliceMode::counted) {
    catch_up();
    engine->limit(instructions_until(end_ns));
  } else if (end_ns <= timing_.now_ns()) {
    request_window();
  } else {
    publish_deadline(end_ns);
  }
}

uint64_t Cpu::instructions_until(uint64_t end_ns) const {
  if (!timing_.now_ns || timing_.instruction_ns == 0) return slicing_.instructions;
  uint64_t now_ns = timing_.now_ns();
  if (end_ns <= now_ns) return 0;
  return (end_ns - now_ns - 1) / timing_.instruction_ns + 1;
}

bool Cpu::event_due() const {
  return timing_.slice_end_ns && timing_.now_ns && timing_.slice_end_ns() <= timing_.now_ns();
}

bool Cpu::interrupt_flag() {
  if (depth_ == 0) return true;
  return (engines_[static_cast<size_t>(depth_ - 1)]->eflags() & interrupt_enable_flag) != 0;
}

platform::ServiceAddresses Cpu::install_services(platform::Services services) {
  services_ = std::move(services);
  platform::ServiceAddresses addresses;
  addresses.stream_read = TrapPage::service_entry(ServiceId::stream_read);
  addresses.error_exit = TrapPage::service_entry(ServiceId::error_exit);
  addresses.alloc_any = TrapPage::service_entry(ServiceId::alloc_any);
  addresses.debug_trap = TrapPage::service_entry(ServiceId::debug_trap);
  return addresses;
}

CpuEngine& Cpu::engine_at(int depth) {
  while (engines_.size() <= static_cast<size_t>(depth)) {
    if (kind_ == CpuKind::native) {
      engines_.push_back(std::make_unique<NativeEngine>(*process_, memory_, ports_, map_));
    } else {
      engines_.push_back(std::make_unique<UnicornEngine>(memory_, ports_, map_,
                                                         slicing_.mode == SliceMode::counted));
    }
  }
  return *engines_[static_cast<size_t>(depth)];
}

platform::CpuRegisters Cpu::call(uint32_t address, const platform::CpuRegisters& in) {
  if (running_.load() != nullptr) {
    throw std::logic_error("module code called from inside a port or memory access");
  }
  if (depth_ >= max_depth) {
    throw std::runtime_error("module code calls nested more than " + std::to_string(max_depth) +
                             " deep");
  }
  uint32_t esp = (next_call_stack() & ~3u) - 4;
  size_t level = static_cast<size_t>(depth_);
  calls_[level] = {};

  CpuEngine& engine = engine_at(depth_);
  DepthGuard guard(depth_);
  if (!engine.write32(esp, TrapPage::return_trap)) {
    calls_[level].faulted = true;
    fail("stack at " + hex(esp) + " is outside memory, calling " + hex(address));
  }
  calls_[level].start_esp = esp;
  engine.begin_call(in, address, esp, entry_flags);
  for (;;) {
    // What fell due before this instruction is taken before it.
    if (window_requested_.exchange(false) || event_due()) open_window();
    Stop stop = run_slice(engine);
    switch (stop.kind) {
      case Stop::Kind::returned:
        return engine.registers();
      case Stop::Kind::slice_end:
        window_requested_ = false;
        open_window();
        break;
      case Stop::Kind::service:
        serve(engine, stop.service);
        break;
      case Stop::Kind::time_stamp:
        engine.set_time_stamp(timing_.now_ns ? timing_.now_ns() / time_stamp_period_ns : 0);
        break;
      case Stop::Kind::fault:
        calls_[level].faulted = true;
        fail(stop.fault);
      case Stop::Kind::host_exception:
        std::rethrow_exception(stop.exception);
    }
  }
}

// On the suspended code's stack, below what an interrupt would push. A call
// whose code faulted is abandoned, and whatever ESP it left says nothing: what
// runs after its fault (the host's shutdown, a timer interrupt meanwhile)
// starts where that call started, or where the one it interrupted started
// when that stack was outside memory.
uint32_t Cpu::next_call_stack() const {
  if (depth_ == 0) return stack_top_;
  size_t below = static_cast<size_t>(depth_ - 1);
  if (!calls_[below].faulted) return engines_[below]->esp() - interrupt_frame_bytes;
  for (size_t level = below + 1; level-- > 0;) {
    if (calls_[level].start_esp != 0) return calls_[level].start_esp + 4;
  }
  return stack_top_;
}

Stop Cpu::run_slice(CpuEngine& engine) {
  drop_translations();
  uint64_t limit = 0;
  if (slicing_.mode == SliceMode::counted) {
    limit = slicing_.instructions;
    if (timing_.slice_end_ns) {
      limit = std::clamp<uint64_t>(instructions_until(timing_.slice_end_ns()), 1, limit);
    }
  } else if (timing_.slice_end_ns) {
    publish_deadline(timing_.slice_end_ns());
  }
  reported_ = 0;
  running_ = &engine;
  Stop stop = engine.run(limit);
  running_ = nullptr;
  instructions_ += engine.executed();
  if (executed_ && engine.executed() > reported_) executed_(engine.executed() - reported_);
  reported_ = 0;
  return stop;
}

void Cpu::open_window() {
  if (!window_) return;
  std::function<void()> window = window_;  // the callback may replace itself
  window();
}

// The service runs on the caller's registers; the contract decides which of
// its changes module code sees. Then the near call returns.
void Cpu::serve(CpuEngine& engine, ServiceId id) {
  platform::Service service;
  switch (id) {
    case ServiceId::stream_read:
      service = services_.stream_read;
      break;
    case ServiceId::error_exit:
      service = services_.error_exit;
      break;
    case ServiceId::alloc_any:
      service = services_.alloc_any;
      break;
    case ServiceId::debug_trap:
      service = services_.debug_trap;
      break;
  }
  if (!service) {
    fail(std::string("call to the host service ") + service_name(id) +
         ", which is not installed, at " + hex(TrapPage::service_entry(id)));
  }
  platform::CpuRegisters registers = engine.registers();
  service(registers);
  switch (id) {
    case ServiceId::stream_read:
    case ServiceId::alloc_any:
      engine.set_eax(registers.eax);  // everything else as it was, flags too
      break;
    case ServiceId::debug_trap:
      break;  // preserves everything
    case ServiceId::error_exit:
      throw std::logic_error("the error_exit service returned");
  }
  uint32_t esp = engine.esp();
  uint32_t return_address = 0;
  if (!engine.read32(esp, return_address)) {
    fail("stack at " + hex(esp) + " is outside memory, returning from " + service_name(id));
  }
  engine.set_eip(return_address);
  engine.set_esp(esp + 4);
}

void Cpu::fail(const std::string& what) {
  std::string message = "ERROR: Module code fault: " + what;
  std::function<void(const std::string&)> fault = services_.fault;
  if (fault) fault(message);
  throw std::runtime_error(message);
}

void Cpu::mark_pages(uint32_t first, uint32_t last) {
  if (ram_pages_ == 0 || first >= ram_pages_) return;
  if (last >= ram_pages_) last = ram_pages_ - 1;
  for (uint32_t page = first; page <= last; ++page) {
    if (page - vga_first_page_ < vga_pages_) continue;  // the VGA window holds no code
    mark_page(page);
  }
}

// One ctl call per engine for each run of written pages.
void Cpu::drop_translations() {
  if (dirty_first_ > dirty_last_) return;
  uint32_t page = dirty_first_;
  while (page <= dirty_last_) {
    uint64_t& word = dirty_[page / 64];
    if (word == 0) {
      page = (page / 64 + 1) * 64;
      continue;
    }
    if ((word >> (page % 64) & 1) == 0) {
      ++page;
      continue;
    }
    uint32_t run_start = page;
    while (page <= dirty_last_ && (dirty_[page / 64] >> (page % 64) & 1) != 0) {
      dirty_[page / 64] &= ~(uint64_t{1} << (page % 64));
      ++page;
    }
    for (const std::unique_ptr<CpuEngine>& engine : engines_) {
      engine->invalidate(run_start * CpuEngine::page_bytes, page * CpuEngine::page_bytes);
    }
  }
  dirty_first_ = UINT32_MAX;
  dirty_last_ = 0;
}

}  // namespace machine
