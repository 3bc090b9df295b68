#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "machine/board/machine.h"

namespace {

using machine::Bios;
using machine::Machine;
using platform::RealModeRegisters;

constexpr uint64_t us = 1'000;
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000'000'000;
constexpr uint32_t stub_flat = 0x100;  // room for a real-mode stub in the host's data

struct Pc {
  explicit Pc(machine::MachineConfig config = {}) : pc(config, console) {}
  // Lets machine time pass in steps, with an interrupt window after each.
  void run_for(uint64_t ns, uint64_t step_ns) {
    for (uint64_t t = 0; t < ns; t += step_ns) {
      pc.spend(step_ns);
      pc.interrupt_window();
    }
  }
  void program_pit(uint16_t count) {
    pc.out8(0x43, 0x36);
    pc.out8(0x40, static_cast<uint8_t>(count));
    pc.out8(0x40, static_cast<uint8_t>(count >> 8));
  }
  // A file of `size` bytes opened through DOS (function 3Dh); its handle.
  uint16_t dos_open_file(const std::string& name, size_t size) {
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    std::vector<uint8_t> bytes(size, 0x55);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    uint32_t name_flat = Machine::low_pool_flat + 0x100;
    pc.write_block(name_flat,
                   std::span(reinterpret_cast<const uint8_t*>(path.c_str()), path.size() + 1));
    uint32_t linear = name_flat + Machine::base;
    RealModeRegisters r;
    r.eax = 0x3D00;
    r.ds = static_cast<uint16_t>(linear / 16);
    r.edx = linear % 16;
    pc.real_mode_interrupt(0x21, r);
    EXPECT_FALSE(r.carry()) << "DOS could not open " << path;
    std::remove(path.c_str());  // open files stay readable
    return r.ax();
  }
  // DOS function 02h: a character to the console, in real mode.
  void dos_write(char c) {
    RealModeRegisters r;
    r.eax = 0x0200;
    r.edx = static_cast<uint8_t>(c);
    pc.real_mode_interrupt(0x21, r);
  }

  machine::BufferConsole console;
  Machine pc;
};

TEST(Interrupts, MachineStartsWithTheRtcTimeInBiosAndDos) {
  machine::MachineConfig config;
  config.rtc_start =
      std::chrono::sys_days{std::chrono::year{1998} / 3 / 14} + std::chrono::hours{6};
  config.cmos_registers = {{0x09, 0x24}};
  Pc p(config);
  EXPECT_EQ(p.pc.dos().date(), (machine::DosDate{1998, 3, 14}));
  EXPECT_EQ(p.pc.dos().time(), (machine::DosTime{6, 0, 0, 0}));
  EXPECT_EQ(p.pc.bios().ticks(), Bios::ticks_per_day / 4);
  p.pc.out8(0x70, 0x09);
  EXPECT_EQ(p.pc.in8(0x71), 0x24) << "CMOS register 09h override";
  p.pc.out8(0x70, 0x08);
  EXPECT_EQ(p.pc.in8(0x71), 0x03);
  EXPECT_EQ(p.pc.in8(0x21) & 0x03, 0) << "IMR: IRQ 0 and 1 enabled";
  EXPECT_FALSE(p.pc.interrupts_enabled());
}

TEST(Interrupts, ProtectedModeHandlerTakesEachIrq0WithInterruptsDisabled) {
  Pc p;
  int calls = 0;
  bool saw_enabled = false, saw_real_mode = false;
  int depth = 0;
  p.pc.set_irq_handler(0, [&] {
    ++calls;
    saw_enabled |= p.pc.interrupts_enabled();
    saw_real_mode |= p.pc.in_real_mode();
    depth = std::max(depth, p.pc.irq_depth());
    p.pc.out8(0x20, 0x20);
  });
  p.pc.enable_interrupts();
  p.program_pit(2210);
  p.run_for(1 * s, 10 * us);
  EXPECT_GE(calls, 539);  // 539.9 Hz
  EXPECT_LE(calls, 540);
  EXPECT_FALSE(saw_enabled) << "the handler must start with interrupts disabled";
  EXPECT_FALSE(saw_real_mode);
  EXPECT_EQ(depth, 1);
  EXPECT_TRUE(p.pc.interrupts_enabled()) << "the IRET must enable interrupts again";
  EXPECT_EQ(p.pc.irq_depth(), 0);
}

TEST(Interrupts, WithoutAHandlerIrqsReachTheBiosThroughTheRealModeVectors) {
  Pc p;
  uint32_t ticks = p.pc.bios().ticks();
  p.pc.keyboard().queue_key(5 * ms, 0x1E, false);
  p.pc.enable_interrupts();
  p.run_for(10 * s, 1 * ms);
  EXPECT_EQ(p.pc.bios().ticks() - ticks, 182u) << "BIOS time of day at 18.2 Hz";
  EXPECT_EQ(p.pc.bios().buffered_keys(), std::vector<uint16_t>{0x1E61});
  EXPECT_EQ(p.pc.pic().isr(), 0);
}

TEST(Interrupts, IrqDuringADosCallGoesThroughTheRealModeVector) {
  Pc p;
  std::ostringstream trace_text;
  machine::JsonLinesTrace trace(trace_text);
  p.pc.set_trace(&trace);
  std::vector<std::string> log;
  p.pc.set_irq_handler(0, [&] {
    log.push_back("protected");
    p.pc.out8(0x20, 0x20);
  });
  uint32_t saved = p.pc.route_real_mode_irq(
      0,
      [&] {
        log.push_back(p.pc.in_real_mode() ? "stub, still in real mode" : "stub");
        p.pc.out8(0x20, 0x20);
      },
      stub_flat);
  EXPECT_EQ(saved, Bios::irq_entry(0));
  p.pc.enable_interrupts();

  p.pc.spend(60 * ms);  // past an IRQ 0 at the BIOS rate, with no window yet
  p.dos_write('x');
  EXPECT_EQ(log, std::vector<std::string>{"stub"});
  EXPECT_NE(trace_text.str().find(R"("event":"irq","irq":0,"mode":"real")"), std::string::npos)
      << trace_text.str();
  EXPECT_FALSE(p.pc.in_real_mode());

  p.pc.spend(60 * ms);
  p.pc.in8(0x61);
  EXPECT_EQ(log, (std::vector<std::string>{"stub", "protected"}));

  // With the BIOS vector back, a DOS call's IRQ 0 is the BIOS's tick.
  p.pc.restore_real_mode_irq(0, saved);
  uint32_t ticks = p.pc.bios().ticks();
  p.pc.spend(60 * ms);
  p.dos_write('y');
  EXPECT_EQ(p.pc.bios().ticks(), ticks + 1);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(p.console.output(), "xy");
}

TEST(Interrupts, KeyDuringADosCallReachesTheBiosWhenOnlyProtectedModeIsHooked) {
  Pc p;
  int protected_calls = 0;
  p.pc.set_irq_handler(1, [&] { ++protected_calls; });
  p.pc.enable_interrupts();
  p.pc.keyboard().queue_key(machine::KeyboardController::now, 0x01, false);
  p.dos_write('x');
  EXPECT_EQ(protected_calls, 0);
  EXPECT_EQ(p.pc.bios().buffered_keys(), std::vector<uint16_t>{0x011B});
}

TEST(Interrupts, SoftwareInt08hRunsWhatTheVectorLeadsTo) {
  Pc p;
  p.pc.enable_interrupts();
  uint32_t ticks = p.pc.bios().ticks();
  RealModeRegisters r;
  for (int i = 0; i < 1080; ++i) p.pc.real_mode_interrupt(0x08, r);
  EXPECT_EQ(p.pc.bios().ticks(), ticks + 1080)
      << "1080 BIOS ticks; the machine time they took (10.8 ms) holds no IRQ 0";

  int calls = 0;
  bool saw_enabled = true;
  p.pc.route_real_mode_irq(
      0,
      [&] {
        ++calls;
        saw_enabled = p.pc.interrupts_enabled();
      },
      stub_flat);
  p.pc.real_mode_interrupt(0x08, r);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(saw_enabled);
  EXPECT_TRUE(p.pc.interrupts_enabled());
}

TEST(Interrupts, DisabledInterruptsHoldTheRequestUntilEnabled) {
  Pc p;
  int calls = 0;
  p.pc.set_irq_handler(0, [&] {
    ++calls;
    p.pc.out8(0x20, 0x20);
  });
  p.run_for(200 * ms, 1 * ms);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(p.pc.pic().irr() & 1, 1);
  p.pc.enable_interrupts();
  EXPECT_EQ(calls, 1) << "the held IRQ 0 is taken as interrupts are enabled, once";
}

TEST(Interrupts, HandlerThatEnablesInterruptsCanBeInterruptedAgain) {
  Pc p;
  int timer_calls = 0, nested_timer_calls = 0, key_calls = 0, deepest = 0;
  p.pc.set_irq_handler(0, [&] {
    ++timer_calls;
    deepest = std::max(deepest, p.pc.irq_depth());
    p.pc.out8(0x20, 0x20);
    p.pc.enable_interrupts();
    if (p.pc.irq_depth() == 1) {
      p.pc.spend(3 * ms);  // longer than a period of 1.85 ms
      p.pc.in8(0x61);
    } else {
      ++nested_timer_calls;
    }
  });
  p.pc.set_irq_handler(1, [&] {
    ++key_calls;
    deepest = std::max(deepest, p.pc.irq_depth());
    p.pc.in8(0x60);
    p.pc.out8(0x20, 0x20);
  });
  p.pc.enable_interrupts();
  p.program_pit(2210);
  p.pc.keyboard().queue_key(p.pc.now_ns() + 2 * ms, 0x46, false);
  p.run_for(100 * ms, 100 * us);
  EXPECT_GT(nested_timer_calls, 10);
  EXPECT_EQ(key_calls, 1);
  // The key is due inside the first long handler; it is taken inside the
  // nested timer handler, right after that one enables interrupts.
  EXPECT_EQ(deepest, 3);
  EXPECT_EQ(p.pc.irq_depth(), 0);
  EXPECT_EQ(p.pc.pic().isr(), 0);
}

TEST(Interrupts, HandlerThatNeverReturnsLeavesTheMachineConsistent) {
  Pc p;
  // ESC in protected mode, while the timer handler is running.
  int code = p.pc.run([&] {
    p.pc.set_irq_handler(1, [&] {
      p.pc.in8(0x60);
      p.pc.out8(0x20, 0x20);
      p.pc.enable_interrupts();
      p.pc.exit_to_dos(7);
    });
    p.pc.set_irq_handler(0, [&] {
      p.pc.out8(0x20, 0x20);
      p.pc.keyboard().queue_key(machine::KeyboardController::now, 0x01, false);
      p.pc.enable_interrupts();
      ADD_FAILURE() << "the timer handler was resumed";
    });
    p.pc.enable_interrupts();
    p.run_for(1 * s, 1 * ms);
    ADD_FAILURE() << "the interrupted code was resumed";
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(p.pc.irq_depth(), 0);
  EXPECT_FALSE(p.pc.in_real_mode());
  EXPECT_EQ(p.pc.pic().isr(), 0);

  // ESC in real mode, through a stub, during a DOS call.
  code = p.pc.run([&] {
    p.pc.set_irq_handler(0, [&] { p.pc.out8(0x20, 0x20); });
    p.pc.route_real_mode_irq(
        1,
        [&] {
          EXPECT_FALSE(p.pc.in_real_mode());
          p.pc.in8(0x60);
          p.pc.out8(0x20, 0x20);
          p.pc.enable_interrupts();
          p.pc.exit_to_dos(9);
        },
        stub_flat);
    p.pc.keyboard().queue_key(machine::KeyboardController::now, 0x01, false);
    p.dos_write('x');
    ADD_FAILURE() << "the DOS call was resumed";
  });
  EXPECT_EQ(code, 9);
  EXPECT_EQ(p.pc.irq_depth(), 0);
  EXPECT_FALSE(p.pc.in_real_mode());
  EXPECT_EQ(p.console.output(), "") << "DOS never wrote the character";

  // The machine goes on delivering.
  int calls = 0;
  p.pc.set_irq_handler(0, [&] {
    ++calls;
    p.pc.out8(0x20, 0x20);
  });
  p.pc.enable_interrupts();
  p.run_for(1 * s, 1 * ms);
  EXPECT_GE(calls, 18);
}

TEST(Interrupts, VirtualTimeMovesOnlyByTheCostsOfOperations) {
  Pc p;
  const machine::Costs& costs = p.pc.costs();
  auto cost_of = [&](const std::function<void()>& operation) {
    uint64_t before = p.pc.now_ns();
    operation();
    return p.pc.now_ns() - before;
  };
  EXPECT_EQ(cost_of([&] { p.pc.out8(0x43, 0x36); }), costs.port_access_ns);
  EXPECT_EQ(cost_of([&] { p.pc.in8(0x61); }), costs.port_access_ns);
  EXPECT_EQ(cost_of([&] { p.dos_write('x'); }), costs.real_mode_call_ns);
  EXPECT_EQ(cost_of([&] { p.pc.write32(Machine::low_pool_flat, 1); }), 0u) << "RAM is free";
  constexpr uint32_t vga_flat = 0xA0000 - Machine::base;
  std::vector<uint8_t> bytes(1000, 0x55);
  EXPECT_EQ(cost_of([&] { p.pc.write_block(vga_flat - 10, bytes); }), 990 * costs.video_byte_ns)
      << "only the bytes that land in the VGA window";
  EXPECT_EQ(cost_of([&] { p.pc.write8(vga_flat, 1); }), costs.video_byte_ns);

  // A DOS file read: the call, and the bytes it transferred.
  uint16_t handle = p.dos_open_file("unchained-devices-read.bin", 300);
  uint32_t linear = Machine::low_pool_flat + Machine::base;
  RealModeRegisters r;
  r.eax = 0x3F00;
  r.ebx = handle;
  r.ecx = 1000;
  r.ds = static_cast<uint16_t>(linear / 16);
  r.edx = linear % 16;
  EXPECT_EQ(cost_of([&] { p.pc.real_mode_interrupt(0x21, r); }),
            costs.real_mode_call_ns + 300 * costs.disk_byte_ns);
  EXPECT_EQ(r.ax(), 300);
}

// A 32 KB read takes the disk's time byte by byte, in real mode: each IRQ 0
// of a fast timer comes within a byte of its time, through the real-mode
// vector, and the handler sees the processor back in protected mode.
TEST(Interrupts, LongDosReadTakesEachIrqOnTimeInRealMode) {
  Pc p;
  std::ostringstream trace_text;
  machine::JsonLinesTrace trace(trace_text);
  std::vector<uint64_t> taken_ns;
  p.pc.route_real_mode_irq(
      0,
      [&] {
        taken_ns.push_back(p.pc.now_ns());
        p.pc.out8(0x20, 0x20);
      },
      stub_flat);
  uint16_t handle = p.dos_open_file("unchained-long-read.bin", 32768);

  p.pc.out8(0x43, 0x36);
  p.pc.out8(0x40, 2210 & 0xFF);
  uint64_t loaded = machine::Pit::clocks_at(p.pc.now_ns());
  p.pc.out8(0x40, 2210 >> 8);
  p.pc.enable_interrupts();
  p.pc.set_trace(&trace);
  RealModeRegisters r;
  r.eax = 0x3F00;
  r.ebx = handle;
  r.ecx = 32768;
  r.ds = static_cast<uint16_t>((Machine::low_pool_flat + 0x1000 + Machine::base) / 16);
  p.pc.real_mode_interrupt(0x21, r);
  p.pc.set_trace(nullptr);
  EXPECT_EQ(r.ax(), 32768);

  ASSERT_EQ(taken_ns.size(), 17u) << "32.8 ms of disk time at 539.9 Hz";
  for (size_t k = 0; k < taken_ns.size(); ++k) {
    uint64_t due = machine::Pit::time_of_clock(loaded + (k + 1) * 2210);
    uint64_t entered = taken_ns[k] - p.pc.costs().irq_entry_ns;
    EXPECT_GE(entered, due) << "IRQ 0 number " << k + 1;
    EXPECT_LT(entered - due, p.pc.costs().disk_byte_ns) << "IRQ 0 number " << k + 1;
  }
  std::string text = trace_text.str();
  size_t real = 0;
  for (size_t at = 0; (at = text.find(R"("event":"irq","irq":0,"mode":"real")", at)) != std::string::npos; ++at) ++real;
  EXPECT_EQ(real, taken_ns.size()) << text;
}

// The BIOS's timer service calls INT 1Ch once per tick, after counting it.
TEST(Interrupts, BiosTimerServiceCallsTheUserTimerHookOncePerTick) {
  Pc p;
  std::vector<uint32_t> ticks_seen;
  // A stub of the extender's leads INT 1Ch to a handler of ours.
  p.pc.route_real_mode_irq(5, [&] { ticks_seen.push_back(p.pc.bios().ticks()); }, stub_flat);
  p.pc.memory().write32(Bios::user_timer_vector * 4, p.pc.memory().read32((0x08 + 5) * 4));
  uint32_t start = p.pc.bios().ticks();
  RealModeRegisters r;
  for (int i = 0; i < 3; ++i) p.pc.real_mode_interrupt(0x08, r);  // software INT 08h
  p.pc.enable_interrupts();
  p.run_for(1 * s, 1 * ms);  // IRQ 0 at 18.2 Hz
  ASSERT_EQ(ticks_seen.size(), 3u + 18u);
  for (size_t i = 0; i < ticks_seen.size(); ++i) {
    EXPECT_EQ(ticks_seen[i], start + i + 1) << "call " << i;
  }
}

// Module code that counts ECX down to 0: two instructions a round.
std::vector<uint8_t> countdown(uint32_t rounds, bool interrupts_off) {
  std::vector<uint8_t> code;
  if (interrupts_off) code.push_back(0xFA);  // cli
  code.push_back(0xB9);                      // mov ecx, rounds
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(rounds >> (8 * i)));
  code.insert(code.end(), {0x49, 0x75, 0xFD});  // dec ecx; jnz back to dec
  if (interrupts_off) code.push_back(0xFB);     // sti
  code.push_back(0xC3);                         // ret
  return code;
}

TEST(Interrupts, ModuleCodeTakesTimeAndIsInterruptedBetweenSlices) {
  Pc p;
  int calls = 0;
  p.pc.set_irq_handler(0, [&] {
    ++calls;
    p.pc.out8(0x20, 0x20);
  });
  p.pc.enable_interrupts();
  p.program_pit(2210);
  uint64_t start_ns = p.pc.now_ns();
  p.pc.write_block(Machine::low_pool_flat, countdown(600'000, false));
  p.pc.call_module(Machine::low_pool_flat, {});
  uint64_t took_ns = p.pc.now_ns() - start_ns;
  uint64_t instructions_ns = 1'200'002 * p.pc.costs().instruction_ns;  // 30 ms
  EXPECT_GE(took_ns, instructions_ns);
  EXPECT_LT(took_ns, instructions_ns + 1 * ms) << "beyond the instructions: IRQ entries, EOIs";
  EXPECT_GE(calls, 16);  // 30 ms at 539.9 Hz
  EXPECT_LE(calls, 17);

  // Module code that clears IF holds the IRQs back until its STI; they are
  // taken right after it, once (the controller's request bit absorbs the rest).
  calls = 0;
  uint64_t start = p.pc.cpu().instructions();
  std::vector<uint64_t> taken_after;  // instructions of the call before each IRQ
  p.pc.set_irq_handler(0, [&] {
    taken_after.push_back(p.pc.cpu().instructions() - start);
    p.pc.out8(0x20, 0x20);
  });
  p.pc.write_block(Machine::low_pool_flat, countdown(600'000, true));
  p.pc.call_module(Machine::low_pool_flat, {});
  EXPECT_EQ(taken_after, std::vector<uint64_t>{1 + 1 + 1'200'000 + 1}) << "CLI, MOV, loop, STI";
}

TEST(Interrupts, TraceWritesOneJsonObjectPerEvent) {
  Pc p;
  std::ostringstream text;
  machine::JsonLinesTrace trace(text);
  p.pc.set_trace(&trace);
  p.pc.set_irq_handler(1, [&] {
    p.pc.in8(0x60);
    p.pc.out8(0x20, 0x20);
  });
  int code = p.pc.run([&] {
    p.pc.out8(0x43, 0x36);
    p.pc.in8(0x61);
    p.dos_write('A');
    p.pc.keyboard().queue_key(20 * us, 0x01, false);
    p.pc.enable_interrupts();
    p.pc.spend(10 * us);
    p.pc.in8(0x64);
    p.pc.exit_to_dos(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text.str(),
            "{\"t_ns\":0,\"event\":\"out\",\"port\":67,\"value\":54}\n"
            "{\"t_ns\":1000,\"event\":\"in\",\"port\":97,\"value\":0}\n"
            "{\"t_ns\":2000,\"event\":\"int\",\"vector\":33,\"eax\":512,\"ebx\":0,\"ecx\":0,"
            "\"edx\":65}\n"
            "{\"t_ns\":22000,\"event\":\"in\",\"port\":100,\"value\":21}\n"
            "{\"t_ns\":23000,\"event\":\"irq\",\"irq\":1,\"mode\":\"protected\"}\n"
            "{\"t_ns\":25000,\"event\":\"in\",\"port\":96,\"value\":1}\n"
            "{\"t_ns\":26000,\"event\":\"out\",\"port\":32,\"value\":32}\n"
            "{\"t_ns\":27000,\"event\":\"exit\",\"code\":0}\n");
}

// The host's plain VGA accesses leave the devices behind while nothing
// falls due. Whatever comes meanwhile (the timer reprogrammed, a key queued,
// refreshes), every IRQ and refresh comes at the moment it comes on a
// machine that brings its devices up to the clock at every access, as one
// with a sound card must.
TEST(Interrupts, PlainVgaAccessesTakeEachEventWhenAlwaysAdvancedDevicesWould) {
  auto frames = [](machine::SoundCardModel card) {
    machine::MachineConfig config;
    config.sound_card.model = card;
    Pc p(config);
    std::vector<std::string> events;
    auto note = [&](const std::string& what) {
      events.push_back(what + " at " + std::to_string(p.pc.now_ns()));
    };
    p.pc.set_irq_handler(0, [&] {
      note("IRQ 0");
      p.pc.out8(0x20, 0x20);
    });
    p.pc.set_irq_handler(1, [&] {
      note("key " + std::to_string(p.pc.in8(0x60)));
      p.pc.out8(0x20, 0x20);
    });
    p.pc.set_refresh_listener([&](uint64_t t) { events.push_back("refresh " + std::to_string(t)); });
    p.pc.enable_interrupts();
    std::vector<uint8_t> row(80, 0x5A);
    uint32_t window = machine::Vga::window_linear - Machine::base;
    for (int frame = 0; frame < 6; ++frame) {
      if (frame == 2) p.program_pit(1000);  // 838 us
      if (frame == 5) p.pc.keyboard().queue_key(p.pc.now_ns() + 300 * us, 0x1C, false);
      if (frame == 4) p.program_pit(0);  // back to 55 ms
      p.pc.out8(0x3C4, 0x02);
      for (uint32_t y = 0; y < 240; ++y) {
        for (int plane = 0; plane < 4; ++plane) {
          p.pc.out8(0x3C5, static_cast<uint8_t>(1 << plane));
          p.pc.write_block(window + y * 80, row);
        }
      }
    }
    note("end");
    return events;
  };
  std::vector<std::string> left_behind = frames(machine::SoundCardModel::none);
  EXPECT_GE(std::count_if(left_behind.begin(), left_behind.end(),
                          [](const std::string& e) { return e.rfind("IRQ 0", 0) == 0; }),
            10);
  EXPECT_EQ(std::count_if(left_behind.begin(), left_behind.end(),
                          [](const std::string& e) { return e.rfind("key 28", 0) == 0; }),
            1);
  EXPECT_EQ(left_behind, frames(machine::SoundCardModel::gf1));
}

}  // namespace
