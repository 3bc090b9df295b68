// card_music: drives the sound card through its ports, as a music module's
// initialise would (tests/modules/test_modules.h).
#include "sdk/unchained_module.h"
#include "tests/modules/test_modules.h"

extern "C" {

uint32_t song_pointer = 0;
test_modules::CardReport card_report;
uint32_t device_type = 0;
uint32_t port = 0;
uint32_t dma1 = 0;
uint32_t dma2 = 0;
uint32_t irq1 = 0;
uint32_t irq2 = 0;
uint8_t dma_buffer[test_modules::card_dma_bytes];

}  // extern "C"

namespace {

void outb(uint32_t at, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(static_cast<uint16_t>(at)));
}
void outw(uint32_t at, uint16_t value) {
  asm volatile("outw %0, %w1" : : "a"(value), "Nd"(static_cast<uint16_t>(at)));
}
uint8_t inb(uint32_t at) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(static_cast<uint16_t>(at)));
  return value;
}

// Registers through 3X3h and the data ports; a word goes to 3X4h in one OUT.
void set8(uint8_t index, uint8_t value) {
  outb(port + 0x103, index);
  outb(port + 0x105, value);
}
void set16(uint8_t index, uint16_t value) {
  outb(port + 0x103, index);
  outw(port + 0x104, value);
}
uint8_t get8(uint8_t index) {
  outb(port + 0x103, index);
  return inb(port + 0x105);
}
void delay() {
  for (int i = 0; i < 8; ++i) inb(port + 0x107);
}
void poke(uint32_t address, uint8_t value) {
  set16(0x43, static_cast<uint16_t>(address));
  set8(0x44, static_cast<uint8_t>(address >> 16));
  outb(port + 0x107, value);
}
uint8_t peek(uint32_t address) {
  set16(0x43, static_cast<uint16_t>(address));
  set8(0x44, static_cast<uint8_t>(address >> 16));
  return inb(port + 0x107);
}
void set_address(uint8_t high_index, uint32_t address) {
  set16(high_index, static_cast<uint16_t>(address >> 7));
  set16(static_cast<uint8_t>(high_index + 1), static_cast<uint16_t>((address & 0x7F) << 9));
}

// The 8237's registers for an 8-bit channel.
constexpr uint8_t dma_page_port[4] = {0x87, 0x83, 0x81, 0x82};

void dma_upload(const test_modules::CardScript& script, test_modules::CardReport& r) {
  uint32_t channel = dma1 & 3;
  for (uint32_t i = 0; i < test_modules::card_dma_bytes; ++i) dma_buffer[i] = static_cast<uint8_t>(i);
  uint32_t linear = reinterpret_cast<uint32_t>(dma_buffer) + script.program_base;
  uint32_t count = test_modules::card_dma_bytes - 1;
  outb(0x0A, static_cast<uint8_t>(0x04 | channel));  // mask
  outb(0x0C, 0);                                     // flip-flop
  outb(0x0B, static_cast<uint8_t>(0x48 | channel));  // single, memory to device
  outb(channel * 2, static_cast<uint8_t>(linear));
  outb(channel * 2, static_cast<uint8_t>(linear >> 8));
  outb(channel * 2 + 1, static_cast<uint8_t>(count));
  outb(channel * 2 + 1, static_cast<uint8_t>(count >> 8));
  outb(dma_page_port[channel], static_cast<uint8_t>(linear >> 16));
  outb(0x0A, static_cast<uint8_t>(channel));  // unmask

  set16(0x42, static_cast<uint16_t>(test_modules::card_dma_address >> 4));
  set8(0x41, 0xA1);  // go, IRQ at terminal count, invert the top bit
  for (r.dma_polls = 1; r.dma_polls < 100000; ++r.dma_polls) {
    if (get8(0x41) & 0x40) break;
  }
  for (uint32_t i = 0; i < test_modules::card_dma_bytes; ++i) {
    if (peek(test_modules::card_dma_address + i) == static_cast<uint8_t>(i ^ 0x80)) ++r.dma_matches;
  }
}

}  // namespace

extern "C" {

uint32_t music_init_impl() {
  test_modules::CardReport& r = card_report;
  ++r.init_calls;
  const test_modules::CardScript& script =
      *reinterpret_cast<const test_modules::CardScript*>(song_pointer);
  if (device_type == 0) return 0;

  set8(0x4C, 0x00);  // reset
  delay();
  set8(0x4C, 0x01);  // run
  delay();
  set8(0x4C, 0x07);  // DAC and IRQs on
  r.reset_readback = get8(0x4C);
  if (r.reset_readback != 0x07) return 1;

  for (uint32_t bank = 0; bank < 4; ++bank) {
    uint32_t at = bank * 0x40000;
    poke(at, static_cast<uint8_t>(0x55 + bank));
    if (peek(at) != static_cast<uint8_t>(0x55 + bank)) break;
    r.dram_kb += 256;
  }

  uint8_t before = get8(0x5B);
  set8(0x5B, static_cast<uint8_t>(~before));
  uint8_t after = get8(0x5B);
  r.interwave = (before & 0xF0) == (after & 0xF0) && (before & 0x0F) != (after & 0x0F);
  if (device_type == 2 && r.interwave) {
    set8(0x19, 0x01);
    r.enhanced = get8(0x99) & 0x01;
  }

  for (uint32_t i = 0; i < script.period; ++i) {
    poke(test_modules::card_wave_address + i, i < script.period / 2 ? 0x60 : 0xA0);
  }
  if (script.program_base != 0) dma_upload(script, r);

  set8(0x0E, static_cast<uint8_t>(0xC0 | (script.voices - 1)));
  outb(port + 0x102, 0);
  set8(0x00, 0x03);
  set_address(0x02, test_modules::card_wave_address);
  set_address(0x04, test_modules::card_wave_address + script.period);
  set_address(0x0A, test_modules::card_wave_address);
  set16(0x01, static_cast<uint16_t>(script.fc));
  set16(0x09, 0xFFF0);
  set8(0x0C, static_cast<uint8_t>(script.pan));
  set8(0x0D, 0x03);
  set8(0x00, 0x08);  // loop
  return 0;
}

uint32_t music_load_song_impl(const void*) { return 0; }
void music_start_impl() {}
void music_stop_impl() {
  if (device_type == 0) return;
  outb(port + 0x102, 0);
  set8(0x00, 0x03);
  set16(0x09, 0);
}
void music_tick_impl() { ++card_report.tick_calls; }

}  // extern "C"

UNCHAINED_MUSIC_ROUTINE(music_init, music_init_impl);
UNCHAINED_MUSIC_LOAD_SONG(music_load_song, music_load_song_impl);
UNCHAINED_MUSIC_ROUTINE(music_start, music_start_impl);
UNCHAINED_MUSIC_ROUTINE(music_stop, music_stop_impl);
UNCHAINED_MUSIC_TICK(music_tick, music_tick_impl);
