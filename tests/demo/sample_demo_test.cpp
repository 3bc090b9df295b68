// The sample demo: its 3D module run natively over the data the build made
// (frames fixed by the tick, picture settings, broken data, extreme but
// valid data), and the packed demo's two modules on the emulated PC.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "demo/native/native_demo.h"
#include "demo/render/demo_data.h"
#include "tests/support/test_pc.h"

namespace {

using demo_native::DemoExit;
using demo_native::NativeDemo;
using demo_native::PictureSettings;

constexpr const char* broken = "ERROR: Sample demo data broken.";

const std::vector<uint8_t>& sample_data() {
  static const std::vector<uint8_t> data = demo_native::read_file(DEMO_DATA_FILE);
  return data;
}

uint64_t fnv1a(const std::vector<uint32_t>& frame) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t word : frame) {
    for (int i = 0; i < 4; ++i) {
      h ^= (word >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

uint32_t get32(const std::vector<uint8_t>& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
void put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  std::memcpy(d.data() + at, &v, 4);
}

// Where a chunk's header lies in the data; the payload follows it.
size_t chunk_at(const std::vector<uint8_t>& d, demo_data::ChunkType type, uint32_t index = 0) {
  size_t at = sizeof(demo_data::Header);
  for (uint32_t i = 0; i < get32(d, 12); ++i) {
    if (get32(d, at) == static_cast<uint32_t>(type) && get32(d, at + 4) == index) return at;
    at += sizeof(demo_data::ChunkHeader) + get32(d, at + 8);
  }
  ADD_FAILURE() << "no chunk of type " << static_cast<uint32_t>(type) << " index " << index;
  return 0;
}
constexpr size_t payload = sizeof(demo_data::ChunkHeader);

std::string init_failure(const std::vector<uint8_t>& data) {
  try {
    NativeDemo demo(data);
  } catch (const DemoExit& e) {
    return e.what();
  }
  return "init succeeded";
}

// A moment of each scene, clear of fades, and the FNV-1a hash of its frame
// (bytes in memory order). The data is made by demo-datagen and the frame by
// integer code only: a change here means the picture changed.
struct Moment {
  uint32_t tick;
  uint64_t hash;
};
constexpr Moment moments[] = {
    {300, 0x031a1f60752b1dd5ull},   // plasma and title
    {900, 0xced989a45e8ab625ull},   // tunnel
    {1500, 0x3775ff20a3bfac31ull},  // tiled torus
    {2200, 0x70c3ecaecfc0d242ull},  // chain mail
    {3000, 0x671cc6da7c20f4f1ull},  // chrome knot
};

TEST(SampleDemoNative, InitReadsAllItsDataAndReportsTheShow) {
  NativeDemo demo(sample_data());
  EXPECT_EQ(demo.end_tick(), 3600u);
  EXPECT_EQ(demo.width(), 320u);
  EXPECT_EQ(demo.height(), 240u);
  EXPECT_EQ(demo.bytes_read(), sample_data().size());
  EXPECT_TRUE(demo.debug_traps().empty());
}

TEST(SampleDemoNative, FramesDependOnTheTickAlone) {
  NativeDemo demo(sample_data());
  std::vector<std::vector<uint32_t>> first;
  for (const Moment& m : moments) first.push_back(demo.render(m.tick));
  for (size_t i = 0; i < std::size(moments); ++i) {
    size_t k = std::size(moments) - 1 - i;  // backwards, after every other scene
    EXPECT_EQ(demo.render(moments[k].tick), first[k]) << "tick " << moments[k].tick;
    EXPECT_EQ(fnv1a(first[k]), moments[k].hash)
        << "tick " << moments[k].tick << ": " << std::hex << fnv1a(first[k]);
  }
  for (size_t i = 1; i < first.size(); ++i) EXPECT_NE(first[i], first[i - 1]);
}

double mean_level(const std::vector<uint32_t>& frame) {
  double sum = 0;
  for (uint32_t p : frame) sum += (p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF);
  return sum / (3.0 * static_cast<double>(frame.size()));
}

std::vector<uint32_t> frame_with(const PictureSettings& settings, uint32_t tick) {
  NativeDemo demo(sample_data(), settings);
  return demo.render(tick);
}

TEST(SampleDemoNative, PictureSettingsChangeThePicture) {
  constexpr uint32_t tick = 2030;  // chain mail at full brightness, no text
  std::vector<uint32_t> neutral = frame_with({}, tick);
  double level = mean_level(neutral);
  EXPECT_GT(mean_level(frame_with({200, 100, 100}, tick)), level + 10) << "gamma 2.0 brightens";
  EXPECT_LT(mean_level(frame_with({50, 100, 100}, tick)), level - 10) << "gamma 0.5 darkens";
  EXPECT_LT(mean_level(frame_with({100, 100, 50}, tick)), level * 0.6) << "intensity 50%";
  for (uint32_t p : frame_with({100, 0, 100}, tick)) {
    ASSERT_EQ(p & 0xFFFFFF, 0x808080u) << "contrast 0 leaves the middle grey";
  }
  for (uint32_t p : frame_with({100, 100, 0}, tick)) {
    ASSERT_EQ(p & 0xFFFFFF, 0u) << "intensity 0 leaves black";
  }
}

TEST(SampleDemoNative, AbsurdSettingsAreTakenAsTheNearestSensibleOnes) {
  constexpr uint32_t tick = 2030;
  struct Case {
    PictureSettings absurd;
    PictureSettings sensible;
  } cases[] = {
      {{-5, 100, 100}, {10, 100, 100}},
      {{INT_MIN, 100, 100}, {10, 100, 100}},
      {{1000000000, 100, 100}, {1000, 100, 100}},
      {{100, -100, 100}, {100, 0, 100}},
      {{100, INT_MAX, 100}, {100, 1000, 100}},
      {{100, 100, INT_MAX}, {100, 100, 1000}},
      {{100, 100, -7}, {100, 100, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_with(c.absurd, tick), frame_with(c.sensible, tick))
        << c.absurd.gamma << "," << c.absurd.contrast << "," << c.absurd.intensity;
  }
}

TEST(SampleDemoNative, BrokenDataEndsTheRunWithTheModulesMessage) {
  using demo_data::ChunkType;
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const std::vector<uint8_t>& good = sample_data();
  size_t mesh = chunk_at(good, ChunkType::mesh, 0) + payload;
  size_t first_vertex = mesh + sizeof(demo_data::MeshHeader);
  size_t first_face = first_vertex + get32(good, mesh) * sizeof(demo_data::Vertex);
  size_t script = chunk_at(good, ChunkType::script) + payload + 4;  // the first scene
  size_t texts = chunk_at(good, ChunkType::texts) + payload + 4;    // the first text
  size_t texture = chunk_at(good, ChunkType::texture, 0);
  struct Case {
    const char* what;
    Edit edit;
  } cases[] = {
      {"no data at all", [](auto& d) { d.clear(); }},
      {"a short header", [](auto& d) { d.resize(10); }},
      {"bad magic", [](auto& d) { d[0] ^= 1; }},
      {"another version", [](auto& d) { put32(d, 4, 2); }},
      {"end tick 0", [](auto& d) { put32(d, 8, 0); }},
      {"too many chunks", [](auto& d) { put32(d, 12, demo_data::max_chunks + 1); }},
      {"one chunk more than there is", [](auto& d) { put32(d, 12, get32(d, 12) + 1); }},
      {"data cut in a texture", [=](auto& d) { d.resize(texture + payload + 1000); }},
      {"data cut in the last chunk", [](auto& d) { d.pop_back(); }},
      {"an unknown chunk type", [](auto& d) { put32(d, 16, 99); }},
      {"a texture of the wrong size", [=](auto& d) { put32(d, texture + 8, 65535); }},
      {"a texture index past the limit",
       [=](auto& d) { put32(d, texture + 4, demo_data::max_textures); }},
      {"a mesh with too many vertices", [=](auto& d) { put32(d, mesh, 5000); }},
      {"a mesh size that disagrees with its counts",
       [=](auto& d) { put32(d, mesh + 4, get32(d, mesh + 4) - 1); }},
      {"a vertex far out", [=](auto& d) { put32(d, first_vertex, demo_data::max_position + 1); }},
      {"a normal longer than 1",
       [=](auto& d) { put32(d, first_vertex + 12, static_cast<uint32_t>(-16385)); }},
      {"a face naming a vertex past the end",
       [=](auto& d) {
         uint16_t v = static_cast<uint16_t>(get32(d, mesh));
         std::memcpy(d.data() + first_face + 2, &v, 2);
       }},
      {"a scene with an unknown effect", [=](auto& d) { put32(d, script + 8, 9); }},
      {"a scene ending after the show", [=](auto& d) { put32(d, script + 4, 3601); }},
      {"a scene that ends before it starts", [=](auto& d) { put32(d, script + 4, 0); }},
      {"a scene fading longer than it lasts", [=](auto& d) { put32(d, script + 12, 601); }},
      {"a scene with a palette that is not there", [=](auto& d) { put32(d, script + 24, 7); }},
      {"a text without its NUL",
       [=](auto& d) { std::memset(d.data() + texts + 24, 'A', demo_data::text_chars); }},
      {"a text of scale 0", [=](auto& d) { put32(d, texts + 16, 0); }},
      {"a sine out of range",
       [](auto& d) { put32(d, chunk_at(d, ChunkType::sine) + payload, 16385); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = good;
    c.edit(data);
    EXPECT_EQ(init_failure(data), broken) << c.what;
  }
  EXPECT_EQ(init_failure(good), "init succeeded");
}

// Every moment of the show, and meshes of wild but valid coordinates, stay
// within the frame and the module's buffers (checked in the sanitizer build).
TEST(SampleDemoNative, RendersEveryMomentWithinItsBuffers) {
  NativeDemo demo(sample_data());
  std::vector<uint32_t> frame(320 * 240);
  for (uint32_t tick = 0; tick < demo.end_tick(); tick += 3) demo.render(tick, frame.data());
}

TEST(SampleDemoNative, WildMeshesStayWithinTheFrame) {
  std::vector<uint8_t> data = sample_data();
  for (uint32_t index : {0u, 1u}) {
    size_t mesh = chunk_at(data, demo_data::ChunkType::mesh, index) + payload;
    size_t vertex = mesh + sizeof(demo_data::MeshHeader);
    uint32_t seed = 12345 + index;
    for (uint32_t i = 0; i < get32(data, mesh); ++i, vertex += sizeof(demo_data::Vertex)) {
      const int32_t limits[8] = {demo_data::max_position, demo_data::max_position,
                                 demo_data::max_position, demo_data::max_normal,
                                 demo_data::max_normal,   demo_data::max_normal,
                                 demo_data::max_texel,    demo_data::max_texel};
      for (int k = 0; k < 8; ++k) {
        seed = seed * 1664525u + 1013904223u;
        int32_t range = 2 * limits[k] + 1;
        int32_t v = static_cast<int32_t>((seed >> 4) % static_cast<uint32_t>(range)) - limits[k];
        if (seed & 1) v = (seed & 2) ? limits[k] : -limits[k];  // the very ends, often
        put32(data, vertex + 4 * k, static_cast<uint32_t>(v));
      }
    }
  }
  NativeDemo demo(data);
  std::vector<uint32_t> frame(320 * 240);
  for (uint32_t tick = 1260; tick < 3600; tick += 7) demo.render(tick, frame.data());
}

// ---- The packed demo on the emulated PC ---------------------------------

struct EmulatedDemo {
  EmulatedDemo() : pc(config()) {
    std::optional<int> exit = pc.run([this](host::Host& h) {
      h.demo_file.open_demo_file();
      h.loader.load_module(h.music.music_exports);
      h.loader.load_module(h.render.render_exports);
      h.song_block = h.loader.read_data_block();
      h.music.set_variable(host::MusicModule::song_pointer, h.song_block);
      host::RenderInit init = h.render.init();
      end_tick = init.end_tick;
      width = init.width;
      height = init.height;
      frame = h.memory.alloc_any(init.width * init.height * 4);
    });
    EXPECT_FALSE(exit.has_value()) << pc.output();
  }
  static machine::MachineConfig config() {
    machine::MachineConfig c;
    c.arguments = {DEMO_SAMPLE_FILE};
    return c;
  }
  std::vector<uint32_t> render(uint32_t tick) {
    pc.pc.call_module(pc.host->render.render_exports[host::RenderModule::render_routine],
                      {.eax = tick, .ebx = frame});
    std::vector<uint32_t> pixels(320 * 240);
    pc.pc.read_block(frame,
                     std::span(reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4));
    return pixels;
  }
  testing_support::TestPc pc;
  uint32_t end_tick = 0, width = 0, height = 0, frame = 0;
};

TEST(SampleDemoEmulated, RendersTheSameFramesAsTheNativeBuild) {
  EmulatedDemo emulated;
  EXPECT_EQ(emulated.end_tick, 3600u);
  EXPECT_EQ(emulated.width, 320u);
  EXPECT_EQ(emulated.height, 240u);
  host::RenderModule& render = emulated.pc.host->render;
  for (size_t slot :
       {host::RenderModule::gamma, host::RenderModule::contrast, host::RenderModule::intensity}) {
    EXPECT_EQ(render.variable(slot), 100u) << "linked picture setting in slot " << slot;
  }
  NativeDemo native(sample_data());
  for (uint32_t tick : {300u, 1500u, 3000u}) {
    std::vector<uint32_t> e = emulated.render(tick);
    std::vector<uint32_t> n = native.render(tick);
    size_t differ = 0;
    for (size_t i = 0; i < e.size(); ++i) differ += e[i] != n[i];
    EXPECT_EQ(differ, 0u) << "pixels that differ at tick " << tick;
  }
}

// The music module's status block at export slot 1 (demo/music/music.cc).
struct MusicStatus {
  uint32_t initialised, song_loaded, playing, ticks, device, song_ticks, load_result;
  uint32_t memory_bytes, samples_placed, samples_skipped, voices, output_rate_hz, order, row;
};

struct MusicRun {
  uint32_t init = 99, load = 99, broken_load = 99;
  MusicStatus status{};
  platform::CpuRegisters kept{}, after{};
};

// Device 0 plays the song without a card: the module reads it, keeps the
// song's time from the timer's ticks, and keeps the registers the timer
// interrupt does not save.
MusicRun run_music(uint32_t device, uint32_t port, uint32_t timer_ticks) {
  testing_support::TestPc t(EmulatedDemo::config());
  MusicRun run;
  t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    h.loader.load_module(h.music.music_exports);
    h.loader.load_module(h.render.render_exports);
    h.song_block = h.loader.read_data_block();
    h.music.set_variable(host::MusicModule::song_pointer, h.song_block);
    h.music.set_variable(host::MusicModule::device_type, device);
    h.music.set_variable(host::MusicModule::port, port);
    run.init = h.music.init();
    if (run.init != 0) return;
    run.load = h.music.load_song(h.song_block);
    uint32_t tick = h.music.music_tick();
    t.pc.call_module(tick, {});  // not started yet: not counted
    h.music.start();
    run.kept = {.eax = 1,
                .ebx = 0x11111111,
                .ecx = 0x22222222,
                .edx = 3,
                .esi = 0x44444444,
                .edi = 0x55555555,
                .ebp = 0x66666666};
    for (uint32_t i = 0; i < timer_ticks; ++i) run.after = t.pc.call_module(tick, run.kept);
    h.music.stop();
    t.pc.call_module(tick, {});  // after stop: nothing
    t.pc.read_block(h.music.music_exports[1],
                    std::span(reinterpret_cast<uint8_t*>(&run.status), sizeof run.status));
    t.pc.write8(h.song_block + 4, 'X');  // not an XM song any more
    run.broken_load = h.music.load_song(h.song_block);
  });
  return run;
}

TEST(SampleDemoEmulated, MusicModuleKeepsTheSongsTimeAndTheRegisters) {
  const uint32_t timer_ticks = 1000;
  MusicRun run = run_music(0, 0x240, timer_ticks);
  EXPECT_EQ(run.init, 0u);
  EXPECT_EQ(run.load, 0u);
  EXPECT_EQ(run.broken_load, 1u) << "a song block that holds no XM song";
  EXPECT_EQ(run.status.initialised, 1u);
  EXPECT_EQ(run.status.playing, 0u);
  EXPECT_EQ(run.status.ticks, timer_ticks) << "ticks counted between start and stop";
  // 125 BPM: 50 song ticks a second, from 1193182 / 2210 timer ticks a second.
  EXPECT_EQ(run.status.song_ticks, timer_ticks * 125 * 2 * 2210 / (5 * 1193182));
  EXPECT_EQ(run.after.ebx, run.kept.ebx) << "the tick changed EBX";
  EXPECT_EQ(run.after.ecx, run.kept.ecx) << "the tick changed ECX";
  EXPECT_EQ(run.after.esi, run.kept.esi) << "the tick changed ESI";
  EXPECT_EQ(run.after.edi, run.kept.edi) << "the tick changed EDI";
  EXPECT_EQ(run.after.ebp, run.kept.ebp) << "the tick changed EBP";
}

TEST(SampleDemoEmulated, MusicModuleFailsWhereNoCardAnswers) {
  for (uint32_t device : {1u, 2u}) {
    EXPECT_NE(run_music(device, 0x260, 0).init, 0u) << "device " << device;
  }
  EXPECT_NE(run_music(3, 0x240, 0).init, 0u) << "a device the module does not know";
}

}  // namespace
