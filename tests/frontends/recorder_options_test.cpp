#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/recorder/options.h"

namespace {

using recorder::parse_options;

TEST(RecorderOptions, ReadsEveryOption) {
  recorder::Parsed p = parse_options({"--keys", "2.5:esc,0.05:scroll,1:0x1c", "--trace", "t.jsonl",
                                      "--rtc", "2026-12-12 15:30:05", "--cmos", "9=24,0B=06",
                                      "--system-type", "dpmi", "--", "--demo.str", "x"});
  ASSERT_EQ(p.error, "");
  const recorder::Options& o = p.options;
  ASSERT_EQ(o.keys.size(), 6u) << "three presses, each with its release";
  EXPECT_EQ(o.keys[0].t_ns, 50'000'000u) << "keys are taken in time order";
  EXPECT_EQ(o.keys[0].bytes, std::vector<uint8_t>{0x46});
  EXPECT_EQ(o.keys[1].t_ns, 100'000'000u);
  EXPECT_EQ(o.keys[1].bytes, std::vector<uint8_t>{0xC6});
  EXPECT_EQ(o.keys[2].t_ns, 1'000'000'000u);
  EXPECT_EQ(o.keys[2].bytes, std::vector<uint8_t>{0x1C});
  EXPECT_EQ(o.keys[4].t_ns, 2'500'000'000u);
  EXPECT_EQ(o.keys[4].bytes, std::vector<uint8_t>{0x01});
  EXPECT_EQ(o.trace_file, "t.jsonl");
  ASSERT_TRUE(o.rtc);
  EXPECT_EQ(o.rtc->year, 2026);
  EXPECT_EQ(o.rtc->second, 5);
  EXPECT_EQ(o.cmos, (std::vector<std::pair<uint8_t, uint8_t>>{{0x09, 0x24}, {0x0B, 0x06}}));
  EXPECT_EQ(o.system_type, 3u);
  EXPECT_EQ(o.arguments, (std::vector<std::string>{"--demo.str", "x"}));
}

// A key is sent as given: a release code is a release and nothing more; a
// sequence goes out in order, and a press is let go 50 ms later.
TEST(RecorderOptions, KeysAreTheBytesGivenWithTheReleaseOfAPress) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* key;
    Bytes sent;
    Bytes released;  // empty: no release follows
  } cases[] = {
      {"esc", {0x01}, {0x81}},
      {"0x81", {0x81}, {}},
      {"0xC6", {0xC6}, {}},
      {"0xe0+0x46", {0xE0, 0x46}, {0xE0, 0xC6}},
      {"0xe0+0xc6", {0xE0, 0xC6}, {}},
      {"0x2a+0x1e", {0x2A, 0x1E}, {0xAA, 0x9E}},
      {"0xe1+0x1d+0x45", {0xE1, 0x1D, 0x45}, {0xE1, 0x9D, 0xC5}},
      {"0x00", {0x00}, {0x80}},
      {"0xe0+scroll", {0xE0, 0x46}, {0xE0, 0xC6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    recorder::Parsed p = parse_options({"--keys", std::string("1:") + c.key});
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.options.keys.size(), c.released.empty() ? 1u : 2u);
    EXPECT_EQ(p.options.keys[0].t_ns, 1'000'000'000u);
    EXPECT_EQ(p.options.keys[0].bytes, c.sent);
    if (c.released.empty()) continue;
    EXPECT_EQ(p.options.keys[1].t_ns, 1'050'000'000u);
    EXPECT_EQ(p.options.keys[1].bytes, c.released);
  }

  struct Refusal {
    const char* keys;
    const char* message;
  } refusals[] = {
      {"1:0x100", "--keys: bad item '1:0x100': '0x100' is not a byte (0x00 to 0xff)"},
      {"1:0xe0+0x146", "--keys: bad item '1:0xe0+0x146': '0x146' is not a byte (0x00 to 0xff)"},
      {"1:0xe0+", "--keys: bad item '1:0xe0+': '' is not esc, scroll or a byte 0xNN"},
      {"1:1c", "--keys: bad item '1:1c': '1c' is not esc, scroll or a byte 0xNN"},
      {"1:0x-1", "--keys: bad item '1:0x-1': '0x-1' is not esc, scroll or a byte 0xNN"},
      {"1:enter", "--keys: bad item '1:enter': 'enter' is not esc, scroll or a byte 0xNN"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(parse_options({"--keys", r.keys}).error, r.message);
  }
}

TEST(RecorderOptions, TheFirstWordThatIsNoOptionStartsTheCommandTail) {
  recorder::Parsed p = parse_options({"--system-type", "xms", "demo.str", "--keys", "1:esc"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.system_type, 1u);
  EXPECT_TRUE(p.options.keys.empty());
  EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"demo.str", "--keys", "1:esc"}));
}

TEST(RecorderOptions, RefusesWhatItCannotRead) {
  std::vector<std::vector<std::string>> bad = {
      {"--keys"},
      {"--keys", "1:enter"},
      {"--keys", "1:1c"},
      {"--keys", "1:0x100"},
      {"--keys", "-1:esc"},
      {"--keys", "1.0000000001:esc"},
      {"--keys", "esc"},
      {"--rtc", "2026-13-01 00:00:00"},
      {"--rtc", "2026-01-01"},
      {"--cmos", "80=1"},
      {"--cmos", "9"},
      {"--system-type", "ems"},
      {"--frames"},
      {"--frames", ""},
      {"--frame-times", ""},
      {"--frame-times", "0.5,"},
      {"--frame-times", "1:0.5"},
      {"--frame-times", "-0.5"},
      {"--frobnicate"},
      {"--wav"},
      {"--wav", ""},
      {"--sound-card", "sb16"},
      {"--sound-card-port", "220h"},
      {"--sound-card-port", "300"},
      {"--sound-card-port", "225"},
      {"--sound-card-irq", "4"},
      {"--sound-card-irq", "x"},
      {"--sound-card-dma", "2"},
      {"--sound-card-dma"},
      {"--sound-card-memory", "300"},
      {"--sound-card-memory", "2048"},
      {"--sound-card-memory", "0"},
      {"--sound-card-memory", "512k"},
      {"--sound-filter", "yes"},
      {"--sound-filter"},
      {"--wav-voices"},
      {"--wav-voices", ""},
  };
  for (const std::vector<std::string>& words : bad) {
    EXPECT_NE(parse_options(words).error, "") << words[0] << " " << words.back();
  }
}

TEST(RecorderOptions, ReadsFrameCaptureOptions) {
  recorder::Parsed p =
      parse_options({"--frame-times", "2,0.5,1.000000001", "--frames", "out/frames", "d.str"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.frames_dir, "out/frames");
  EXPECT_EQ(p.options.frame_times_ns,
            (std::vector<uint64_t>{500'000'000, 1'000'000'001, 2'000'000'000}))
      << "moments are taken in time order";

  recorder::Parsed none = parse_options({"d.str"});
  EXPECT_FALSE(none.options.frames_dir);
  EXPECT_TRUE(none.options.frame_times_ns.empty());
}

TEST(RecorderOptions, ReadsSoundOptions) {
  recorder::Parsed p = parse_options({"--wav", "show.wav", "--sound-card", "gf1",
                                      "--sound-card-port", "240", "--sound-card-irq", "11",
                                      "--sound-card-dma", "5", "--sound-card-memory", "256",
                                      "--sound-filter", "off", "--wav-voices", "v/", "d.str"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.wav_file, "show.wav");
  EXPECT_EQ(p.options.wav_voices_prefix, "v/");
  EXPECT_EQ(p.options.sound.dram_kb, 256u);
  EXPECT_EQ(p.options.sound.low_pass, false);
  EXPECT_EQ(p.options.sound.model, machine::SoundCardModel::gf1);
  EXPECT_EQ(p.options.sound.port, 0x240);
  EXPECT_EQ(p.options.sound.irq, 11);
  EXPECT_EQ(p.options.sound.dma, 5);
  EXPECT_EQ(p.options.arguments, std::vector<std::string>{"d.str"});

  recorder::Parsed none = parse_options({"--sound-card", "none", "d.str"});
  EXPECT_EQ(none.options.sound.model, machine::SoundCardModel::none);
  EXPECT_FALSE(none.options.sound.port);
  EXPECT_FALSE(none.options.sound.dram_kb);
  EXPECT_FALSE(none.options.sound.low_pass);
  EXPECT_FALSE(none.options.wav_file);
  EXPECT_FALSE(none.options.wav_voices_prefix);
  EXPECT_EQ(parse_options({"--sound-filter", "on", "d.str"}).options.sound.low_pass, true);
}

}  // namespace
