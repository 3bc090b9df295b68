// unchained-pack and unchained-inspect: a round trip from ELF files to a
// demo and its listing, the checks of a malformed demo, and the test demos
// that the build packs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "tests/modules/test_demos.h"
#include "tests/support/test_pc.h"
#include "tests/tools/tools_fixture.h"
#include "tools/gzip_member.h"
#include "tools/module_record.h"

namespace {

using tools_test::run;
using tools_test::RunResult;

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) tools::put_u32(out, v);
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The whole inflated content of a gzip file, by zlib alone.
std::vector<uint8_t> gunzip(const std::vector<uint8_t>& file) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::vector<uint8_t> out(1 << 20);
  z.next_in = const_cast<Bytef*>(file.data());
  z.avail_in = static_cast<uInt>(file.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

class PackInspect : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return dir_.write(name, bytes).string();
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Two module records linked from the sample ELF file, every slot the
  // player uses filled: variables at `counter` (18h) or `buffer` (1Ch),
  // routines at `entry` (0) and `helper` (8).
  void link_modules() {
    std::string elf = write("sample.elf", tools_test::build_elf(tools_test::sample_elf()));
    RunResult music = run(UNCHAINED_LINK_TOOL,
                          {"-i", "music", "-e",
                           "counter,-,-,counter,counter,counter,counter,counter,counter,"
                           "entry,entry,helper,entry,helper",
                           "-o", path("music.mod"), elf});
    ASSERT_EQ(music.exit_code, 0);
    ASSERT_EQ(music.output, "");
    RunResult render =
        run(UNCHAINED_LINK_TOOL, {"-i", "render", "-e", "-,buffer,buffer,buffer,entry,helper", "-o",
                                  path("render.mod"), elf});
    ASSERT_EQ(render.exit_code, 0);
    ASSERT_EQ(render.output, "");
    elf_ = elf;
  }
  std::string elf_;  // the sample ELF file both modules were linked from

  testing_support::TempDir dir_;
};

TEST_F(PackInspect, RoundTripListsWhatWentIn) {
  link_modules();
  std::string song = write("song.bin", {'s', 'o', 'n', 'g', '!'});
  std::string scene = write("scene.bin", {1, 2, 3, 4, 5, 6, 7});
  std::string demo = path("demo.str");
  RunResult pack =
      run(UNCHAINED_PACK_TOOL, {"-o", demo, "--module", path("music.mod"), "-m", path("render.mod"),
                                "--block", song, "--raw", scene, "--words", "1,0x10"});
  ASSERT_EQ(pack.exit_code, 0) << pack.output;
  EXPECT_EQ(pack.output, "") << "a demo the player can load draws no warning";

  std::vector<uint8_t> file = tools_test::read_bytes(demo);
  ASSERT_GE(file.size(), 10u);
  EXPECT_EQ(file[0], 0x1f);
  EXPECT_EQ(file[1], 0x8b);
  EXPECT_EQ(file[2], 8) << "deflate";
  EXPECT_EQ(file[3], 0) << "FLG: no name, comment, extra field or header CRC";
  EXPECT_EQ(gunzip(file), concat({tools_test::read_bytes(path("music.mod")),
                                  tools_test::read_bytes(path("render.mod")),
                                  words({5}),
                                  {'s', 'o', 'n', 'g', '!'},
                                  {1, 2, 3, 4, 5, 6, 7},
                                  words({1, 0x10})}));

  RunResult inspect = run(UNCHAINED_INSPECT_TOOL, {demo});
  EXPECT_EQ(inspect.exit_code, 0);
  EXPECT_EQ(inspect.output,
            "music module: image 60 bytes, 2 relocations, 14 exports\n"
            "  slot 0 song_pointer (variable): offset 0x00000018\n"
            "  slot 1 unused_1 (unused): offset 0x00000000\n"
            "  slot 2 unused_2 (unused): offset 0x00000000\n"
            "  slot 3 device_type (variable): offset 0x00000018\n"
            "  slot 4 port (variable): offset 0x00000018\n"
            "  slot 5 dma1 (variable): offset 0x00000018\n"
            "  slot 6 dma2 (variable): offset 0x00000018\n"
            "  slot 7 irq1 (variable): offset 0x00000018\n"
            "  slot 8 irq2 (variable): offset 0x00000018\n"
            "  slot 9 start (routine): offset 0x00000000\n"
            "  slot 10 stop (routine): offset 0x00000000\n"
            "  slot 11 tick (routine): offset 0x00000008\n"
            "  slot 12 init (routine): offset 0x00000000\n"
            "  slot 13 load_song (routine): offset 0x00000008\n"
            "3D module: image 60 bytes, 2 relocations, 6 exports\n"
            "  slot 0 unused_0 (unused): offset 0x00000000\n"
            "  slot 1 gamma (variable): offset 0x0000001c\n"
            "  slot 2 contrast (variable): offset 0x0000001c\n"
            "  slot 3 intensity (variable): offset 0x0000001c\n"
            "  slot 4 init (routine): offset 0x00000000\n"
            "  slot 5 render (routine): offset 0x00000008\n"
            "song block: 5 bytes\n"
            "3D module data: 15 bytes\n");

  // With the ELF file, each slot names its symbol (the music module's and
  // the 3D module's images are the same here: the first match is taken).
  RunResult named = run(UNCHAINED_INSPECT_TOOL, {"--elf", elf_, demo});
  EXPECT_EQ(named.exit_code, 0) << named.output;
  EXPECT_NE(named.output.find("  slot 0 song_pointer (variable): offset 0x00000018 counter\n"
                              "  slot 1 unused_1 (unused): offset 0x00000000 entry\n"),
            std::string::npos)
      << named.output;
  EXPECT_NE(named.output.find("  slot 11 tick (routine): offset 0x00000008 helper\n"),
            std::string::npos)
      << named.output;
  RunResult stranger = run(UNCHAINED_INSPECT_TOOL, {"--elf", write("other.elf", tools_test::build_elf([] {
    tools_test::ElfLayout other = tools_test::sample_elf();
    other.data[0] ^= 1;
    return other;
  }())), demo});
  EXPECT_EQ(stranger.exit_code, 1);
  EXPECT_NE(stranger.output.find("its image is not the image of either module of the demo"),
            std::string::npos)
      << stranger.output;

  RunResult listing = run(UNCHAINED_INSPECT_TOOL, {"--relocations", demo});
  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_NE(listing.output.find("image 60 bytes, 2 relocations, 14 exports\n"
                                "  relocation 0x00000001\n"
                                "  relocation 0x00000010\n"
                                "  slot 0 song_pointer (variable): offset 0x00000018\n"),
            std::string::npos)
      << listing.output;
}

TEST_F(PackInspect, LevelZeroPacksStoredBlocks) {
  link_modules();
  std::string demo = path("stored.str");
  ASSERT_EQ(run(UNCHAINED_PACK_TOOL, {"--level", "0", "-o", demo, "-m", path("music.mod"), "-m",
                                      path("render.mod"), "--block-words", "7,8"})
                .exit_code,
            0);
  std::vector<uint8_t> file = tools_test::read_bytes(demo);
  ASSERT_GT(file.size(), 10u);
  EXPECT_EQ((file[10] >> 1) & 3, 0) << "BTYPE of the first block";
  EXPECT_EQ(run(UNCHAINED_INSPECT_TOOL, {demo}).exit_code, 0);
}

struct InspectCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* message;
};

TEST_F(PackInspect, InspectRefusesWhatThePlayerCouldNotLoad) {
  const std::vector<uint8_t> image = {0x90, 0x90, 0x90, 0xc3};
  const std::vector<uint8_t> music = concat({words({4}), image, words({1, 0}), words({1, 3})});
  const std::vector<uint8_t> render = concat({words({4}), image, words({0}), words({1, 0})});
  const std::vector<uint8_t> demo = concat({music, render, words({2}), {9, 9}, {1, 2, 3}});
  auto gz = [](const std::vector<uint8_t>& stream) { return tools::gzip_compress(stream, 9); };
  std::vector<uint8_t> good = gz(demo);

  std::vector<uint8_t> named = good;
  named[3] = 0x08;  // FNAME
  std::vector<uint8_t> bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::vector<uint8_t> cut(good.begin(),
                           good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));

  const InspectCase cases[] = {
      {"not gzip", {'h', 'e', 'l', 'l', 'o'}, "not a gzip file (it does not start with 1f 8b)"},
      {"empty file", {}, "not a gzip file"},
      {"header cut short", {0x1f, 0x8b, 8, 0}, "the file ends inside the gzip header"},
      {"file name in the header", named, "the gzip header has FNAME set"},
      {"truncated member", cut, "the file ends before its gzip member does"},
      {"wrong CRC", bad_crc, "corrupt gzip data after 53 inflated bytes: incorrect data check"},
      {"stream ends inside the music image", gz({4, 0, 0, 0, 0x90}),
       "music module: the stream ends inside its image (4 bytes from byte 4, only 1 there)"},
      {"relocation count beyond the data", gz(concat({words({4}), image, words({1000, 0, 0})})),
       "music module: the stream ends inside its relocation offsets (at byte 20)"},
      {"relocation outside the image", gz(concat({words({4}), image, words({1, 1})})),
       "music module: relocation 0 at offset 0x00000001 would change bytes outside the 4-byte "
       "image"},
      {"relocation in an image of 3 bytes", gz(concat({words({3}), {1, 2, 3}, words({1, 0})})),
       "music module: relocation 0 at offset 0x00000000 would change bytes outside the 3-byte "
       "image"},
      {"export beyond the image's end", gz(concat({words({4}), image, words({0, 1, 5})})),
       "music module: export 0 at offset 0x00000005 lies beyond the end of the 4-byte image"},
      {"more exports than the 3D table holds",
       gz(concat({music, words({4}), image, words({0, 7, 0, 0, 0, 0, 0, 0, 0})})),
       "3D module: 7 exports, but the player's table has 6 slots"},
      {"no song block", gz(concat({music, render})), "song block: the stream ends inside its size"},
      {"song block longer than the stream", gz(concat({music, render, words({100}), {1, 2}})),
       "song block: the stream ends inside its data (100 bytes from byte 48, only 2 there)"},
  };
  for (const InspectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = write("case.str", c.file);
    RunResult result = run(UNCHAINED_INSPECT_TOOL, {file});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("unchained-inspect: error: " + file + ": " + c.message),
              std::string::npos)
        << result.output;
  }

  // A demo the player can run: every slot it uses inside an 8-byte image.
  const std::vector<uint8_t> full_music = concat(
      {words({8}), image, image, words({0, 14}), words({4, 0, 0, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0})});
  const std::vector<uint8_t> full_render =
      concat({words({8}), image, image, words({0, 6}), words({0, 4, 4, 4, 0, 0})});
  std::vector<uint8_t> trailing =
      concat({gz(concat({full_music, full_render, words({0}), {1, 2, 3}})), {'x', 'y', 'z'}});
  RunResult result = run(UNCHAINED_INSPECT_TOOL, {write("trailing.str", trailing)});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find("3D module data: 3 bytes\n"
                               "after the gzip member: 3 bytes (the player never reads them)\n"),
            std::string::npos)
      << result.output;
}

// The bounds the player's loader keeps, at their edges: a relocated word at
// S - 4, an export at S, and full tables load; one more export does not.
TEST_F(PackInspect, InspectAcceptsRecordsAtTheirBounds) {
  const std::vector<uint8_t> image = {0x90, 0x90, 0x90, 0x90, 0xc3};
  // The export at S lies in a slot the player never uses (music 1, 3D 0).
  auto record = [&](uint32_t exports, uint32_t at_end_slot) {
    std::vector<uint8_t> r = concat({words({5}), image, words({1, 1}), words({exports})});
    for (uint32_t i = 0; i < exports; ++i) r = concat({r, words({i == at_end_slot ? 5u : 1u})});
    return r;
  };
  auto demo = [&](uint32_t music_exports, uint32_t render_exports) {
    return write("bounds.str", tools::gzip_compress(concat({record(music_exports, 1),
                                                            record(render_exports, 0), words({0})}),
                                                    9));
  };
  RunResult full = run(UNCHAINED_INSPECT_TOOL, {demo(14, 6)});
  EXPECT_EQ(full.exit_code, 0) << full.output;
  EXPECT_NE(full.output.find("music module: image 5 bytes, 1 relocations, 14 exports\n"
                             "  slot 0 song_pointer (variable): offset 0x00000001\n"
                             "  slot 1 unused_1 (unused): offset 0x00000005\n"),
            std::string::npos)
      << full.output;
  RunResult over = run(UNCHAINED_INSPECT_TOOL, {demo(15, 6)});
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_NE(over.output.find("music module: 15 exports, but the player's table has 14 slots"),
            std::string::npos)
      << over.output;
}

// A slot the player writes or calls must be exported and lie inside the
// image: inspect fails on such a demo, pack warns, both naming the slot.
TEST_F(PackInspect, SlotsThePlayerUsesMustBeExportedAndInsideTheImage) {
  const std::vector<uint8_t> image = {0x90, 0x90, 0x90, 0xc3, 0, 0, 0, 0};
  auto module = [&](std::vector<uint32_t> exports) {
    std::vector<uint8_t> r = concat({words({8}), image, words({0}), words({static_cast<uint32_t>(exports.size())})});
    for (uint32_t e : exports) r = concat({r, words({e})});
    return r;
  };
  const std::vector<uint32_t> music = {4, 0, 0, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0};
  const std::vector<uint32_t> render = {0, 4, 4, 4, 0, 0};
  auto with = [](std::vector<uint32_t> exports, size_t slot, uint32_t offset) {
    exports[slot] = offset;
    return exports;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> music, render;
    std::string problem;
  } cases[] = {
      {"a routine missing", std::vector<uint32_t>(music.begin(), music.end() - 1), render,
       "music module: slot 13 (load_song) is missing: the record has 13 exports, and the player "
       "calls it"},
      {"a variable partly past the end", with(music, 3, 6), render,
       "music module: slot 3 (device_type) at offset 0x00000006 is not inside the 8-byte image, "
       "and the player writes it"},
      {"a routine at the end", music, with(render, 5, 8),
       "3D module: slot 5 (render) at offset 0x00000008 is not inside the 8-byte image, and the "
       "player calls it"},
      {"a variable where - points", music, with(render, 1, 0),
       "3D module: slot 1 (gamma) is at offset 0, the image's first byte, where \"-\" points, and "
       "the player writes it: export a 32-bit variable there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string music_mod = write("music.mod", module(c.music));
    std::string render_mod = write("render.mod", module(c.render));
    std::string demo = path("slots.str");
    RunResult pack =
        run(UNCHAINED_PACK_TOOL, {"-o", demo, "-m", music_mod, "-m", render_mod, "--block-words", "0"});
    EXPECT_EQ(pack.exit_code, 0);
    EXPECT_EQ(pack.output, "unchained-pack: warning: " + demo + ": " + c.problem + "\n");
    RunResult inspect = run(UNCHAINED_INSPECT_TOOL, {demo});
    EXPECT_EQ(inspect.exit_code, 1);
    EXPECT_NE(inspect.output.find("unchained-inspect: error: " + demo +
                                  ": the player cannot run this demo:\n  " + c.problem + "\n"),
              std::string::npos)
        << inspect.output;
  }
  // Every slot in place: silence.
  std::string music_mod = write("music.mod", module(music));
  std::string render_mod = write("render.mod", module(render));
  RunResult fine = run(UNCHAINED_PACK_TOOL, {"-o", path("fine.str"), "-m", music_mod, "-m",
                                             render_mod, "--block-words", "0"});
  EXPECT_EQ(fine.output, "");
  EXPECT_EQ(run(UNCHAINED_INSPECT_TOOL, {path("fine.str")}).exit_code, 0);
}

TEST_F(PackInspect, PackChecksModulesAndWarnsOfALayoutThePlayerCannotLoad) {
  link_modules();
  std::vector<uint8_t> record = tools_test::read_bytes(path("music.mod"));
  std::string longer = write("longer.mod", concat({record, {0}}));
  std::string shorter =
      write("shorter.mod", std::vector<uint8_t>(record.begin(), record.end() - 1));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"bytes after a module record", {"-m", longer}, "1 bytes follow the module record"},
      {"module record cut short", {"-m", shorter}, "the stream ends inside its export offsets"},
      {"missing file", {"--raw", path("none.bin")}, "cannot open "},
      {"word too large", {"--words", "1,0x100000000"}, "does not fit in 32 bits"},
      {"not a number", {"--words", "12x"}, "is not a number"},
      {"level out of range", {"--level", "10", "--words", "1"}, "--level must be 0 to 9"},
      {"piece of no kind", {path("music.mod")}, "say what each piece is"},
      {"unknown option", {"--frobnicate"}, "unknown option --frobnicate"},
      {"nothing to pack", {}, "nothing to pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-o", path("out.str")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = run(UNCHAINED_PACK_TOOL, args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("unchained-pack: error: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }

  RunResult odd = run(UNCHAINED_PACK_TOOL, {"-o", path("odd.str"), "--block-words", "1,2"});
  EXPECT_EQ(odd.exit_code, 0) << "a stream of any layout can be packed";
  EXPECT_NE(odd.output.find("unchained-pack: warning: " + path("odd.str") +
                            " is not a demo the player can load: music module: "),
            std::string::npos)
      << odd.output;
  EXPECT_TRUE(std::filesystem::exists(path("odd.str")));
}

TEST_F(PackInspect, SongIsTheXmFilesLengthThenTheFileInADataBlock) {
  std::vector<uint8_t> xm(100, 0);
  const std::string signature = "Extended Module: ";
  std::copy(signature.begin(), signature.end(), xm.begin());
  std::string song = write("song.xm", xm);
  ASSERT_EQ(run(UNCHAINED_PACK_TOOL, {"-o", path("song.str"), "--song", song}).exit_code, 0);
  EXPECT_EQ(gunzip(tools_test::read_bytes(path("song.str"))), concat({words({104, 100}), xm}));

  xm[0] = 'X';
  RunResult other = run(UNCHAINED_PACK_TOOL,
                        {"-o", path("other.str"), "--song", write("other.xm", xm)});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.output.find("not an XM song"), std::string::npos) << other.output;
}

TEST(Tools, HelpSaysHowAndExitsZero) {
  for (const char* tool : {UNCHAINED_LINK_TOOL, UNCHAINED_PACK_TOOL, UNCHAINED_INSPECT_TOOL}) {
    RunResult result = run(tool, {"--help"});
    EXPECT_EQ(result.exit_code, 0) << tool;
    EXPECT_EQ(result.output.rfind("usage: unchained-", 0), 0u) << result.output;
  }
}

// The test demos that the build made with add_demo_module() and add_demo():
// each one loads, with the slot counts of the player's tables.
TEST(TestDemos, EachIsADemoThePlayerCanLoad) {
  for (const char* path : test_demos::all_demos) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> file = tools_test::read_bytes(path);
    tools::GzipReader stream(file);
    tools::DemoSummary demo = tools::read_demo(stream, false);
    EXPECT_EQ(demo.music.exports.size(), unchained::music_slot::count);
    EXPECT_EQ(demo.render.exports.size(), unchained::render_slot::count);
    EXPECT_EQ(demo.music.exports[2], 0u) << "silent_music leaves slot 2 empty";
    EXPECT_EQ(tools::slot_problems(demo), std::vector<std::string>{});
    EXPECT_EQ(demo.song_size, 20u) << "a MusicScript";
    EXPECT_GT(demo.music.relocation_count, 0u);
    EXPECT_GT(demo.render.relocation_count, 0u);
  }
}

TEST(TestDemos, ProbeDataIsItsConfigThenThePayload) {
  std::vector<uint8_t> stream = gunzip(tools_test::read_bytes(test_demos::probe));
  std::vector<uint8_t> payload;
  for (const char* file : test_demos::probe_payload) {
    std::vector<uint8_t> bytes = tools_test::read_bytes(file);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> config = words({30, 320, 240, 65536, 0, 0, 0, 0});
  std::vector<uint8_t> tail = concat({config, payload});
  ASSERT_GE(stream.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(),
                         stream.end() - static_cast<std::ptrdiff_t>(tail.size())));
}

}  // namespace
