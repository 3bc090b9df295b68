#include <gtest/gtest.h>

#include <string>

#include "machine/board/machine.h"
#include "tests/support/test_pc.h"

namespace {

using testing_support::TestPc;

// Code of one module called as a routine of the other: the location names
// the routine called and the image the fault lies in. Both lie in the low
// pool, the music module's image first.
TEST(FaultLocation, NamesTheRoutineCalledAndTheImageTheFaultLiesIn) {
  constexpr uint32_t music_base = machine::Machine::low_pool_flat;
  constexpr uint32_t render_base = music_base + 0x1000;
  struct Case {
    const char* what;
    uint32_t code_at;
    host::ModuleRoutine routine;
    std::string location;
  } cases[] = {
      {"in the called module", render_base + 0x2C, {"3D module", "render"},
       "in the 3D module's render routine, at offset 2Ch of its image"},
      {"in the other module", music_base + 0x10, {"3D module", "render"},
       "in the 3D module's render routine, at offset 10h of the music module's image"},
      {"at the first byte", music_base, {"music module", "tick"},
       "in the music module's tick routine, at offset 0h of its image"},
  };
  for (const Case& c : cases) {
    TestPc t;
    std::optional<int> code = t.run([&](host::Host& h) {
      h.service_addresses();
      h.routine_calls.music_image = {music_base, 0x1000};
      h.routine_calls.render_image = {render_base, 0x800};
      uint8_t ud2[] = {0x0F, 0x0B};
      h.platform.write_block(c.code_at, ud2);
      h.routine_calls.call(c.routine, c.code_at, {});
    });
    EXPECT_EQ(code, 1) << c.what;
    char first[80];
    std::snprintf(first, sizeof first, "ERROR: Module code fault: invalid opcode at %08Xh\r\n",
                  c.code_at);
    EXPECT_NE(t.output().find(first + c.location + "\r\n"), std::string::npos)
        << c.what << "\n" << t.output();
  }
}

TEST(FaultLocation, TakesTheAddressAtTheEndOfTheMessage) {
  using host::RoutineCalls;
  EXPECT_EQ(RoutineCalls::fault_address("invalid opcode at 0001C0F0h"), 0x1C0F0u);
  EXPECT_EQ(RoutineCalls::fault_address("jump to unmapped address E0000000h"), 0xE0000000u);
  EXPECT_EQ(RoutineCalls::fault_address("return with the stack unbalanced: ESP 1h, 2h expected"),
            std::nullopt);
  EXPECT_EQ(RoutineCalls::fault_address("at 1C0F0h"), std::nullopt);      // not 8 digits
  EXPECT_EQ(RoutineCalls::fault_address("at x001C0F0h"), std::nullopt);   // not after a blank
  EXPECT_EQ(RoutineCalls::fault_address("h"), std::nullopt);
}

}  // namespace
