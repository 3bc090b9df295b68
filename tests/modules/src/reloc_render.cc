// reloc_render: a 3D module that checks at init that the player relocated
// it: addresses of code and data in its code, pointers in its data and
// read-only data, a switch's jump table and calls through pointers
// (tests/modules/test_modules.h).
#include "sdk/unchained_module.h"
#include "tests/modules/test_modules.h"

extern "C" {

uint32_t reloc_magic = test_modules::reloc_magic_value;
int32_t reloc_gamma = test_modules::reloc_gamma_linked;
int32_t reloc_contrast = test_modules::reloc_contrast_linked;
int32_t reloc_intensity = test_modules::reloc_intensity_linked;

__attribute__((noinline)) uint32_t reloc_twice(uint32_t v) {
  return 2 * v;
}
__attribute__((noinline)) uint32_t reloc_thrice(uint32_t v) {
  return 3 * v;
}

struct RelocTable {
  uint32_t (*functions[2])(uint32_t);
  const char* text;
  const uint32_t* magic;
  const RelocTable* self;
  int32_t* settings[3];
};

RelocTable reloc_table = {
    {reloc_twice, reloc_thrice},
    "relocated",
    &reloc_magic,
    &reloc_table,
    {&reloc_gamma, &reloc_contrast, &reloc_intensity},
};

const char* const reloc_words[] = {"alpha", "beta", "gamma"};

// The address at which a label in it runs, less the address of that label
// written into its code: 0 once the code's addresses are relocated.
uint32_t reloc_code_displacement();

}  // extern "C"

asm(".pushsection .text.reloc_code_displacement,\"ax\",@progbits\n"
    ".globl reloc_code_displacement\n"
    ".type reloc_code_displacement, @function\n"
    "reloc_code_displacement:\n"
    "  call 1f\n"
    "1:\n"
    "  popl %eax\n"
    "  subl $1b, %eax\n"
    "  ret\n"
    ".size reloc_code_displacement, . - reloc_code_displacement\n"
    ".popsection\n");

namespace {

// A read the compiler cannot fold into the value it knows from the source.
template <typename T>
T load(const T& place) {
  return *static_cast<const volatile T*>(&place);
}

bool same_text(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Dense, with a different computation in each case: a jump table of code
// addresses in read-only data.
__attribute__((noinline)) uint32_t reloc_switch(uint32_t k, uint32_t v) {
  switch (k) {
    case 0:
      return v + 17;
    case 1:
      return v ^ 0x55;
    case 2:
      return v * 3;
    case 3:
      return v - 23;
    case 4:
      return v << 2;
    case 5:
      return v >> 1;
    case 6:
      return v | 0x100;
    case 7:
      return ~v;
    default:
      return 0;
  }
}

void check(bool passed, const char* message) {
  if (!passed) unchained::error_exit(message);
}

}  // namespace

extern "C" {

void reloc_init_impl(unchained::RenderInit* result) {
  check(reloc_code_displacement() == 0, "TEST: relocation check failed: code address in code");
  const RelocTable* self = load(reloc_table.self);
  check(self == &reloc_table, "TEST: relocation check failed: data pointer to data");
  check(load(reloc_table.magic) == &reloc_magic &&
            *load(reloc_table.magic) == test_modules::reloc_magic_value,
        "TEST: relocation check failed: data pointer to an exported variable");
  check(load(reloc_table.settings[0]) == &reloc_gamma &&
            load(reloc_table.settings[1]) == &reloc_contrast &&
            load(reloc_table.settings[2]) == &reloc_intensity,
        "TEST: relocation check failed: data pointers to the picture settings");
  check(load(reloc_table.functions[0]) == &reloc_twice &&
            load(reloc_table.functions[1]) == &reloc_thrice,
        "TEST: relocation check failed: data pointer to code");
  check(load(reloc_table.functions[0])(21) == 42 && load(reloc_table.functions[1])(5) == 15,
        "TEST: relocation check failed: call through a data pointer");
  check(same_text(load(reloc_table.text), "relocated"),
        "TEST: relocation check failed: data pointer to read-only data");
  check(same_text(load(reloc_words[1]), "beta") && same_text(load(reloc_words[2]), "gamma"),
        "TEST: relocation check failed: read-only pointer to read-only data");
  uint32_t sum = 0;
  for (uint32_t k = 0; k < 9; ++k) sum += reloc_switch(k, load(reloc_magic) + k);
  constexpr uint32_t m = test_modules::reloc_magic_value;
  check(sum == (m + 17) + ((m + 1) ^ 0x55) + (m + 2) * 3 + (m + 3 - 23) + ((m + 4) << 2) +
                   ((m + 5) >> 1) + ((m + 6) | 0x100) + ~(m + 7),
        "TEST: relocation check failed: jump table");

  unchained::debug_trap(test_modules::relocation_checks_passed);
  result->end_tick = test_modules::reloc_end_tick;
  result->width = 320;
  result->height = 240;
}

void reloc_render_impl(uint32_t, uint32_t* frame) {
  for (uint32_t i = 0; i < 320 * 240; ++i) frame[i] = test_modules::reloc_frame_colour;
}

}  // extern "C"

UNCHAINED_RENDER_INIT(reloc_init, reloc_init_impl);
UNCHAINED_RENDER_FRAME(reloc_render, reloc_render_impl);
