// The processor: instructions per second of module code in counted slices
// (virtual time), timed slices (full speed) and on the native CPU (the
// player's), the cost of a call, of a port access, of a service call, of an
// interrupt window and of a nested call made from it, and of host writes
// over code.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "machine/board/machine.h"

namespace {

using machine::Machine;
using machine::SliceMode;

constexpr uint32_t code_at = Machine::low_pool_flat;
constexpr uint32_t inner_at = code_at + 0x100;
constexpr uint32_t frame_at = 0x200000;  // a 320 x 240 frame of 4-byte pixels
constexpr uint32_t frame_pixels = 320 * 240;

void put32(std::vector<uint8_t>& code, uint32_t value) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// mov ecx, count; L: dec ecx; jnz L; ret: 2 * count + 2 instructions.
std::vector<uint8_t> tight_loop(uint32_t count) {
  std::vector<uint8_t> code = {0xB9};
  put32(code, count);
  code.insert(code.end(), {0x49, 0x75, 0xFD, 0xC3});
  return code;
}

// Fills the frame a dword at a time: 4 * pixels + 4 instructions.
std::vector<uint8_t> fill_loop() {
  std::vector<uint8_t> code = {0xBF};  // mov edi, frame
  put32(code, frame_at);
  code.push_back(0xB9);  // mov ecx, pixels
  put32(code, frame_pixels);
  code.push_back(0xB8);  // mov eax, colour
  put32(code, 0x00FF8040);
  code.insert(code.end(), {
                              0x89, 0x07,        // mov [edi], eax
                              0x83, 0xC7, 0x04,  // add edi, 4
                              0x49,              // dec ecx
                              0x75, 0xF8,        // jnz -8
                              0xC3,              // ret
                          });
  return code;
}

// The CPU a benchmark runs on: emulated in its slices, or native (timed).
struct CpuSetup {
  machine::Slicing slicing;
  machine::CpuKind kind = machine::CpuKind::emulated;
};

struct Pc {
  explicit Pc(CpuSetup setup) {
    if (setup.kind == machine::CpuKind::native) {
      std::string why_not;
      if (!pc.cpu().use(machine::CpuKind::native, why_not)) {
        throw std::runtime_error("no native CPU: " + why_not);
      }
    }
    pc.cpu().set_slicing(setup.slicing);
  }
  machine::BufferConsole console;
  Machine pc{machine::MachineConfig{}, console};
};

CpuSetup counted() {
  return {{SliceMode::counted, 30000, 0}};
}
CpuSetup timed() {
  return {{SliceMode::timed, 0, 0}};
}
CpuSetup timed_1ms() {
  return {{SliceMode::timed, 0, 1000}};
}
CpuSetup native() {
  return {{SliceMode::timed, 0, 0}, machine::CpuKind::native};
}
CpuSetup native_1ms() {
  return {{SliceMode::timed, 0, 1000}, machine::CpuKind::native};
}

// Processor time of this thread and of the CPU process (native), which the
// wall clock and the benchmark's own CPU column leave out: under load, the
// steadier figure of what one item costs.
class ProcessorTime {
 public:
  explicit ProcessorTime(Pc& m) {
    int pid = m.pc.cpu().process_id();
    with_process_ = pid > 0 && clock_getcpuclockid(pid, &process_clock_) == 0;
    start_us_ = now_us();
  }
  // Counter cpu_us_per_item: both processes' processor time per item.
  void report(benchmark::State& state, uint64_t items) const {
    state.counters["cpu_us_per_item"] =
        items == 0 ? 0.0 : (now_us() - start_us_) / static_cast<double>(items);
  }

 private:
  static double clock_us(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  }
  double now_us() const {
    return clock_us(CLOCK_THREAD_CPUTIME_ID) + (with_process_ ? clock_us(process_clock_) : 0);
  }
  clockid_t process_clock_{};
  bool with_process_ = false;
  double start_us_ = 0;
};

void run_code(benchmark::State& state, CpuSetup slicing, const std::vector<uint8_t>& code,
              uint64_t instructions, uint64_t items_per_call = 0) {
  Pc m(slicing);
  m.pc.write_block(code_at, code);
  m.pc.call_module(code_at, {});  // translated once
  ProcessorTime cpu(m);
  for (auto _ : state) benchmark::DoNotOptimize(m.pc.call_module(code_at, {}));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instructions));
  if (items_per_call > 0) cpu.report(state, state.iterations() * items_per_call);
}

void BM_TightLoop(benchmark::State& state, CpuSetup slicing) {
  constexpr uint32_t count = 5'000'000;
  run_code(state, slicing, tight_loop(count), 2ull * count + 2);
}
BENCHMARK_CAPTURE(BM_TightLoop, counted_30000, counted())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TightLoop, timed_unbounded, timed())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TightLoop, timed_1ms, timed_1ms())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TightLoop, native_1ms, native_1ms())->Unit(benchmark::kMillisecond);

void BM_FillFrame(benchmark::State& state, CpuSetup slicing) {
  run_code(state, slicing, fill_loop(), 4ull * frame_pixels + 4);
}
BENCHMARK_CAPTURE(BM_FillFrame, counted_30000, counted())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillFrame, timed_unbounded, timed())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillFrame, timed_1ms, timed_1ms())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillFrame, native_1ms, native_1ms())->Unit(benchmark::kMillisecond);

// A call that returns at once: the fixed cost of every module call.
void BM_EmptyCall(benchmark::State& state, CpuSetup slicing) {
  run_code(state, slicing, {0xC3}, 1, 1);
}
BENCHMARK_CAPTURE(BM_EmptyCall, counted, counted());
BENCHMARK_CAPTURE(BM_EmptyCall, timed, timed());
BENCHMARK_CAPTURE(BM_EmptyCall, native, native());

// OUT DX, AL to a port nobody decodes, 1000 times: the time of one is the
// time reported per item.
void BM_PortAccess(benchmark::State& state, CpuSetup slicing) {
  std::vector<uint8_t> code = {0x66, 0xBA, 0x80, 0x00, 0xB9};  // mov dx, 80h; mov ecx, 1000
  put32(code, 1000);
  code.insert(code.end(), {0xEE, 0x49, 0x75, 0xFC, 0xC3});  // L: out dx, al; dec ecx; jnz L; ret
  run_code(state, slicing, code, 1000, 1000);
}
BENCHMARK_CAPTURE(BM_PortAccess, counted, counted())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PortAccess, timed, timed())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PortAccess, native, native())->Unit(benchmark::kMicrosecond);

// A near call to the debug_trap service (which does nothing), 1000 times.
void BM_ServiceCall(benchmark::State& state, CpuSetup slicing) {
  Pc m(slicing);
  platform::Services services;
  services.debug_trap = [](platform::CpuRegisters&) {};
  platform::ServiceAddresses entry = m.pc.install_services(std::move(services));
  std::vector<uint8_t> code = {0xBB};  // mov ebx, debug_trap
  put32(code, entry.debug_trap);
  code.push_back(0xB9);  // mov ecx, 1000
  put32(code, 1000);
  code.insert(code.end(), {0xFF, 0xD3, 0x49, 0x75, 0xFB, 0xC3});  // L: call ebx; dec ecx; jnz L; ret
  m.pc.write_block(code_at, code);
  m.pc.call_module(code_at, {});
  ProcessorTime cpu(m);
  for (auto _ : state) benchmark::DoNotOptimize(m.pc.call_module(code_at, {}));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
  cpu.report(state, state.iterations() * 1000);
}
BENCHMARK_CAPTURE(BM_ServiceCall, counted, counted())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServiceCall, timed, timed())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServiceCall, native, native())->Unit(benchmark::kMicrosecond);

// An interrupt window asked for from another thread while module code runs
// (as a device event or a key does): the time from the request to the
// window, and from the window back into the interrupted code.
void BM_InterruptWindow(benchmark::State& state, CpuSetup slicing) {
  Pc m(slicing);
  m.pc.write_block(code_at, tight_loop(50'000'000));
  std::atomic<int64_t> asked_ns = 0;
  int64_t latency_ns = 0;
  uint64_t windows = 0;
  auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  m.pc.cpu().set_window([&] {
    int64_t asked = asked_ns.exchange(0);
    if (asked == 0) return;
    latency_ns += now_ns() - asked;
    ++windows;
  });
  std::atomic<bool> quit = false;
  std::thread asker([&] {
    while (!quit) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      asked_ns = now_ns();
      m.pc.cpu().request_window();
    }
  });
  for (auto _ : state) m.pc.call_module(code_at, {});
  quit = true;
  asker.join();
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["us_request_to_window"] =
      windows == 0 ? 0.0 : static_cast<double>(latency_ns) / 1000.0 / static_cast<double>(windows);
}
BENCHMARK_CAPTURE(BM_InterruptWindow, timed, timed())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterruptWindow, native, native())->Unit(benchmark::kMillisecond);

// A render-like call suspended in slices; each window makes a nested call
// into a short routine (the music tick). Reported: time of one nested call,
// measured around it.
void BM_NestedCall(benchmark::State& state, CpuSetup slicing) {
  Pc m(slicing);
  std::vector<uint8_t> tick = {0x60, 0xB8, 1,    0,
                               0,    0,    0x61, 0xC3};  // pushad; mov eax, 1; popad; ret
  m.pc.write_block(inner_at, tick);
  m.pc.write_block(code_at, tight_loop(1'000'000));
  uint64_t nested_calls = 0;
  std::chrono::nanoseconds nested_time{0};
  bool in_window = false;  // as a timer handler's guard: no window inside the window
  m.pc.cpu().set_window([&] {
    if (in_window) return;
    in_window = true;
    auto start = std::chrono::steady_clock::now();
    m.pc.call_module(inner_at, {});
    nested_time += std::chrono::steady_clock::now() - start;
    ++nested_calls;
    in_window = false;
  });
  m.pc.call_module(code_at, {});
  nested_calls = 0;
  nested_time = {};
  for (auto _ : state) m.pc.call_module(code_at, {});
  state.counters["nested_calls"] = static_cast<double>(nested_calls);
  state.counters["ns_per_nested_call"] =
      nested_calls == 0
          ? 0.0
          : static_cast<double>(nested_time.count()) / static_cast<double>(nested_calls);
}
BENCHMARK_CAPTURE(BM_NestedCall, counted_30000, counted())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NestedCall, timed_1ms, timed_1ms())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NestedCall, native_1ms, native_1ms())->Unit(benchmark::kMillisecond);

// The host writing flat memory byte by byte while engines exist (each write
// marks its page), then the next call dropping those pages' translations.
void BM_HostWrite8(benchmark::State& state) {
  Pc m(counted());
  m.pc.write8(code_at, 0xC3);  // ret
  m.pc.call_module(code_at, {});
  uint32_t at = 0;
  for (auto _ : state) {
    m.pc.write8(frame_at + (at & 0xFFFF), static_cast<uint8_t>(at));
    ++at;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HostWrite8);

// A block written over memory (a module image, a stream_read destination),
// then a call: the call pays for dropping the block's translations.
void BM_WriteBlockThenCall(benchmark::State& state) {
  Pc m(counted());
  m.pc.write8(code_at, 0xC3);  // ret
  m.pc.call_module(code_at, {});
  std::vector<uint8_t> block(static_cast<size_t>(state.range(0)), 0x90);
  for (auto _ : state) {
    m.pc.write_block(frame_at, block);
    benchmark::DoNotOptimize(m.pc.call_module(code_at, {}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_WriteBlockThenCall)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
