// Module records at the edges of what the player's loader accepts, and
// records whose export tables leave slots the player needs at 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sdk/module_interface.h"
#include "tests/run/run_support.h"
#include "tools/gzip_member.h"

namespace {

using run_support::run_demo;
using testing_support::report;

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
  }
  return out;
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The inflated stream of a packed demo.
std::vector<uint8_t> inflated(const char* demo) {
  std::vector<uint8_t> file = tools::read_file(demo);
  tools::GzipReader reader(file);
  std::vector<uint8_t> stream;
  uint8_t buffer[4096];
  while (size_t n = reader.read(buffer)) stream.insert(stream.end(), buffer, buffer + n);
  return stream;
}

// `stream` with the export list of module record `index` (0 music, 1 3D)
// cut to its first `count` exports.
std::vector<uint8_t> cut_exports(std::vector<uint8_t> stream, int index, uint32_t count) {
  size_t at = 0;
  for (int record = 0;; ++record) {
    at += 4 + word_at(stream, at);            // image
    at += 4 + 4 * size_t{word_at(stream, at)};  // relocations
    uint32_t exports = word_at(stream, at);
    if (record == index) {
      std::vector<uint8_t> e = words({count});
      std::copy(e.begin(), e.end(), stream.begin() + static_cast<std::ptrdiff_t>(at));
      auto first = stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + 4 * size_t{count});
      stream.erase(first, first + 4 * static_cast<std::ptrdiff_t>(exports - count));
      return stream;
    }
    at += 4 + 4 * size_t{exports};
  }
}

class ModuleRecords : public testing::Test {
 protected:
  std::string pack(const std::vector<uint8_t>& stream) {
    return dir_.write("demo.str", tools::gzip_compress(stream, 1)).string();
  }
  testing_support::TempDir dir_;
};

// One music module record loaded into the player's 14-slot table.
struct Loaded {
  std::optional<int> exit_code;  // nothing when the load returned
  std::string output;
  std::array<uint32_t, unchained::music_slot::count> table{};
  std::array<uint32_t, 2> image_words{};  // where slot 0 says the image is
};

Loaded load_music_record(const std::string& path, uint32_t first_export) {
  machine::MachineConfig config;
  config.arguments = {path};
  testing_support::TestPc t(config);
  Loaded loaded;
  loaded.exit_code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    h.loader.load_module(h.music.music_exports);
    loaded.table = h.music.music_exports;
    uint32_t image = loaded.table[0] - first_export;
    loaded.image_words = {h.platform.read32(image), h.platform.read32(image + 4)};
  });
  loaded.output = t.output();
  return loaded;
}

TEST_F(ModuleRecords, LoaderBoundsAtTheirEdges) {
  constexpr uint32_t s = 8;  // image size
  const std::vector<uint8_t> image = {1, 0, 0, 0, 2, 0, 0, 0};
  auto record = [&](std::vector<uint32_t> relocations, std::vector<uint32_t> exports) {
    std::vector<uint8_t> r = words({s});
    r.insert(r.end(), image.begin(), image.end());
    auto put = [&](const std::vector<uint32_t>& list) {
      std::vector<uint8_t> n = words({static_cast<uint32_t>(list.size())});
      r.insert(r.end(), n.begin(), n.end());
      for (uint32_t v : list) {
        std::vector<uint8_t> w = words({v});
        r.insert(r.end(), w.begin(), w.end());
      }
    };
    put(relocations);
    put(exports);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> relocations;
    std::vector<uint32_t> exports;
    bool accepted;
  } cases[] = {
      {"relocation at S - 4", {s - 4}, {}, true},
      {"relocation at S - 3", {s - 3}, {}, false},
      {"relocation far beyond", {0xFFFFFFFDu}, {}, false},
      {"export at S", {}, {s}, true},
      {"export at S + 1", {}, {s + 1}, false},
      {"14 exports fill the table", {}, std::vector<uint32_t>(14, 4), true},
      {"15 exports overflow it", {}, std::vector<uint32_t>(15, 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t first_export = c.exports.empty() ? 0 : c.exports[0];
    Loaded loaded = load_music_record(pack(record(c.relocations, c.exports)), first_export);
    if (!c.accepted) {
      EXPECT_EQ(loaded.exit_code, 1);
      EXPECT_TRUE(loaded.output.ends_with(report("Error in data stream"))) << loaded.output;
      continue;
    }
    ASSERT_EQ(loaded.exit_code, std::nullopt) << loaded.output;
    if (c.exports.empty()) continue;
    EXPECT_EQ(loaded.image_words, (std::array<uint32_t, 2>{1, 2})) << "slot 0 in the image";
    for (size_t slot = 0; slot < loaded.table.size(); ++slot) {
      uint32_t expected =
          slot < c.exports.size() ? loaded.table[0] - first_export + c.exports[slot] : 0;
      EXPECT_EQ(loaded.table[slot], expected) << "slot " << slot;
    }
  }
}

// A record may export fewer slots than its table has; the rest stay 0. The
// player checks each slot where it first needs it, so nothing is written to
// or called at flat address 0.
TEST_F(ModuleRecords, ASlotThePlayerNeedsLeftZeroIsABrokenStream) {
  const std::vector<uint8_t> probe = inflated(test_demos::probe);
  struct Case {
    const char* name;
    int record;
    uint32_t exports;
    const char* answers;
    std::vector<std::string> environment;
    uint32_t music_init_calls;  // what silent_music saw
    uint32_t music_start_calls;
    uint32_t render_init_calls;  // what probe_render saw
  } cases[] = {
      {"no device type", 0, unchained::music_slot::device_type, "00", {}, 0, 0, 0},
      {"no port for a card", 0, unchained::music_slot::port, "10", {"ULTRASND=240,1,1,5,5"}, 0,
       0, 0},
      {"no initialise", 0, unchained::music_slot::init, "00", {}, 0, 0, 0},
      {"no load song", 0, unchained::music_slot::load_song, "00", {}, 1, 0, 0},
      {"no gamma with GAMMA set", 1, unchained::render_slot::gamma, "00", {"GAMMA=1,2,3"}, 1, 1,
       0},
      {"no 3D initialise", 1, unchained::render_slot::init, "00", {}, 1, 1, 0},
      {"no render", 1, unchained::render_slot::render, "00", {}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string demo = pack(cut_exports(probe, c.record, c.exports));
    run_support::Run run = run_demo(demo.c_str(), c.answers, c.environment);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.output.ends_with(report("Error in data stream"))) << run.output;
    EXPECT_EQ(run.music.init_calls, c.music_init_calls);
    EXPECT_EQ(run.music.start_calls, c.music_start_calls);
    EXPECT_EQ(run.music.stop_calls, c.music_start_calls) << "stopped only when started";
    EXPECT_EQ(run.probe.init_calls, c.render_init_calls);
    EXPECT_EQ(run.probe.render_calls, 0u);
  }
}

// The music is never started when the stop routine it will need is missing,
// so the shutdown never calls address 0.
TEST(MusicSlots, NoStopRoutineNoStart) {
  testing_support::TestPc t;
  std::optional<int> code = t.run([](host::Host& h) {
    h.music.music_exports.fill(test_modules::unmapped_address);
    h.music.music_exports[unchained::music_slot::stop] = 0;
    h.music.start();
  });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(t.output().ends_with(report("Error in data stream"))) << t.output();
}

// The exit code follows the cause, never the message: a module that ends
// the run with ESC's own text has failed.
TEST_F(ModuleRecords, AModuleQuotingTheEscMessageStillFails) {
  std::vector<uint8_t> stream = inflated(test_demos::probe_exit);
  std::string quoted(test_modules::probe_exit_message);
  auto at = std::search(stream.begin(), stream.end(), quoted.begin(), quoted.end());
  ASSERT_NE(at, stream.end());
  std::fill(at, at + static_cast<std::ptrdiff_t>(quoted.size()), 0);
  std::copy(host::esc_message.begin(), host::esc_message.end(), at);
  run_support::Run run = run_demo(pack(stream).c_str(), "00");
  EXPECT_TRUE(run.output.ends_with(report(std::string(host::esc_message)))) << run.output;
  EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
