// The sound card in the machine: its IRQs through the second interrupt
// controller in both processor modes, its place in the DOS environment, and
// where the front-ends' settings put it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/board/machine.h"
#include "machine/board/sound_settings.h"

namespace {

using machine::Machine;
using machine::SoundCardModel;
using machine::SoundCardOptions;

constexpr uint64_t us = 1'000;
constexpr uint32_t stub_flat = 0x100;

struct CardPc {
  explicit CardPc(uint8_t irq) : pc(config(irq), console) {}
  static machine::MachineConfig config(uint8_t irq) {
    machine::MachineConfig c;
    c.sound_card.model = SoundCardModel::gf1;
    c.sound_card.irq = irq;
    c.environment = {"PATH=C:\\"};
    return c;
  }
  void reg8(uint8_t index, uint8_t value) {
    pc.out8(0x323, index);
    pc.out8(0x325, value);
  }
  // Timer 1 of the card every `ticks` x 80 us, with its IRQ.
  void start_timer(uint8_t ticks) {
    reg8(0x45, 0x04);
    reg8(0x46, static_cast<uint8_t>(256 - ticks));
    pc.out8(0x228, 0x04);
    pc.out8(0x229, 0x01);
  }
  void acknowledge_timer() {
    reg8(0x45, 0x00);
    reg8(0x45, 0x04);
  }
  void run_until(uint64_t t_ns) {
    while (pc.now_ns() < t_ns) {
      pc.spend(5 * us);
      pc.interrupt_window();
    }
  }
  std::string environment() {
    std::string block;
    for (uint32_t at = Machine::environment_linear; at < Machine::environment_linear + 200; ++at) {
      block.push_back(static_cast<char>(pc.memory().peek(at)));
    }
    return block;
  }

  machine::BufferConsole console;
  Machine pc;
};

TEST(SoundCard, IrqElevenReachesItsHandlerThroughTheSlaveInBothProcessorModes) {
  CardPc p(11);
  std::vector<std::string> log;
  std::vector<uint64_t> times;
  auto handler = [&](const char* what) {
    return [&, what] {
      log.push_back(what);
      times.push_back(p.pc.now_ns());
      p.acknowledge_timer();
      p.pc.out8(0xA0, 0x20);
      p.pc.out8(0x20, 0x20);
    };
  };
  p.pc.set_irq_handler(11, handler("protected"));
  p.pc.route_real_mode_irq(11, handler("real"), stub_flat);
  EXPECT_EQ(p.pc.memory().read32(0x73 * 4) & 0xFFFF, (Machine::base + stub_flat) % 16)
      << "IRQ 11 is vector 73h";
  p.pc.out8(0xA1, 0xF7);  // unmask IRQ 11 on the slave
  p.pc.enable_interrupts();
  uint64_t start = p.pc.now_ns();
  p.start_timer(10);  // 800 us
  p.run_until(start + 1000 * us);
  ASSERT_EQ(log, std::vector<std::string>{"protected"});
  EXPECT_GE(times[0], start + 800 * us);
  EXPECT_LT(times[0], start + 830 * us);

  // The next falls due while a DOS call runs in real mode.
  p.pc.spend(700 * us);
  platform::RealModeRegisters r;
  r.eax = 0x0200;
  r.edx = 'x';
  p.pc.real_mode_interrupt(0x21, r);
  EXPECT_EQ(log, (std::vector<std::string>{"protected", "real"}));
  EXPECT_EQ(p.pc.pic().isr(), 0);
  EXPECT_EQ(p.pc.slave_pic().isr(), 0);
}

TEST(SoundCard, WithoutHandlersTheBiosEndsSlaveInterruptsOnBothControllers) {
  CardPc p(12);
  p.pc.out8(0xA1, 0xEF);  // unmask IRQ 12
  p.pc.enable_interrupts();
  p.start_timer(1);
  p.run_until(p.pc.now_ns() + 200 * us);
  EXPECT_EQ(p.pc.pic().isr(), 0);
  EXPECT_EQ(p.pc.slave_pic().isr(), 0);
  EXPECT_EQ(p.pc.in8(0x226) & 0x04, 0x04) << "nobody acknowledged the card";
}

TEST(SoundCard, MaskedOnTheSlaveTheIrqWaitsForTheUnmask) {
  CardPc p(15);
  int calls = 0;
  p.pc.set_irq_handler(15, [&] {
    ++calls;
    p.pc.out8(0xA0, 0x20);
    p.pc.out8(0x20, 0x20);
  });
  p.pc.enable_interrupts();
  p.start_timer(1);
  p.run_until(p.pc.now_ns() + 300 * us);
  EXPECT_EQ(calls, 0);
  p.pc.out8(0xA1, 0x7F);
  EXPECT_EQ(calls, 1);
}

TEST(SoundCard, TheEnvironmentCarriesTheCardsLineUnlessTheUserHasOne) {
  CardPc p(5);
  EXPECT_EQ(p.environment().substr(0, 32), std::string("PATH=C:\\\0ULTRASND=220,1,1,5,5\0\0", 32));

  machine::MachineConfig config = CardPc::config(7);
  config.environment = {"ULTRASND=240,3,3,5,5"};
  machine::BufferConsole console;
  Machine own(config, console);
  EXPECT_EQ(own.memory().peek(Machine::environment_linear + 20), 0) << "one line only";

  config.sound_card.model = SoundCardModel::none;
  config.environment = {};
  Machine none(config, console);
  EXPECT_EQ(none.memory().peek(Machine::environment_linear), 0);
  EXPECT_EQ(none.sound_card(), nullptr);
  EXPECT_EQ(none.in8(0x226), 0xFF) << "no card answers";
}

TEST(SoundCard, PlacementFollowsUltrasndUnlessOptionsSayOtherwise) {
  struct Case {
    const char* what;
    SoundCardOptions options;
    std::vector<std::string> environment;
    uint16_t port;
    uint8_t dma, irq;
    bool warns;
  } cases[] = {
      {"defaults", {}, {}, 0x220, 1, 7, false},
      {"the user's line", {}, {"ULTRASND=240,3,3,5,5"}, 0x240, 3, 5, false},
      {"extra fields ignored", {}, {"ULTRASND=260,5,1,11,7,0"}, 0x260, 5, 11, false},
      {"an option wins", {.port = 0x230}, {"ULTRASND=240,3,3,5,5"}, 0x230, 1, 7, true},
      {"an option that agrees", {.irq = 5}, {"ULTRASND=220,1,1,5,5"}, 0x220, 1, 5, false},
      {"malformed", {}, {"ULTRASND=220,1,1"}, 0x220, 1, 7, true},
      {"a place the card has not", {}, {"ULTRASND=220,2,2,7,7"}, 0x220, 1, 7, true},
      {"no card", {.model = SoundCardModel::none}, {"ULTRASND=220,1,1,7,7"}, 0x220, 1, 7, true},
      {"IRQ 2 is IRQ 9", {.irq = 9}, {"ULTRASND=220,1,1,2,2"}, 0x220, 1, 9, false},
  };
  for (const Case& c : cases) {
    machine::SoundCardPlacement placed = machine::place_sound_card(c.options, c.environment);
    EXPECT_EQ(placed.config.port, c.port) << c.what;
    EXPECT_EQ(placed.config.dma, c.dma) << c.what;
    EXPECT_EQ(placed.config.irq, c.irq) << c.what;
    EXPECT_EQ(!placed.warning.empty(), c.warns) << c.what << ": " << placed.warning;
    EXPECT_EQ(placed.warning.find('\n'), std::string::npos) << c.what;
  }
  EXPECT_EQ(machine::place_sound_card({}, {}).config.model, SoundCardModel::interwave);
}

}  // namespace
