// The gzip reader: header, reads and their suspension, the end of the stream,
// stored blocks, the input from the file, and where the reader's blocks lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/stream/stream_fixture.h"

namespace {

using stream_test::Access;
using stream_test::BitWriter;
using stream_test::data_error_report;
using stream_test::gzip_member;
using stream_test::put_fixed_end;
using stream_test::put_fixed_literal;
using stream_test::read_stream;
using stream_test::Reads;
using testing_support::report;
using testing_support::TempDir;
using testing_support::TestPc;
using State = host::StreamReader::StreamState;

// A stored block holding `bytes`.
void put_stored(BitWriter& w, const std::vector<uint8_t>& bytes, bool final) {
  w.put_bits(final ? 1 : 0, 1);  // BFINAL
  w.put_bits(0, 2);              // BTYPE: stored
  w.align();
  uint32_t len = static_cast<uint32_t>(bytes.size());
  w.put_bits(len, 16);            // LEN
  w.put_bits(~len & 0xFFFF, 16);  // NLEN
  for (uint8_t b : bytes) w.put_byte(b);
}

std::vector<uint8_t> stored_block(const std::vector<uint8_t>& bytes, bool final = true) {
  BitWriter w;
  put_stored(w, bytes, final);
  return w.bytes();
}

// A final fixed block holding `text` as literals.
std::vector<uint8_t> fixed_literals(const std::string& text) {
  BitWriter w;
  w.put_bits(1, 1);  // BFINAL
  w.put_bits(1, 2);  // BTYPE: fixed
  for (char c : text) put_fixed_literal(w, static_cast<uint8_t>(c));
  put_fixed_end(w);
  return w.bytes();
}

std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// `file` as the demo file, in a directory of its own, and a machine
// configuration that names it.
struct OpenStream {
  explicit OpenStream(const std::vector<uint8_t>& file) {
    config.arguments = {dir.write("demo.str", file).string()};
  }
  TempDir dir;
  machine::MachineConfig config;
};

int dos_reads(TestPc& t) {
  int n = 0;
  for (const machine::DosCall& call : t.pc.dos().calls()) n += call.function() == 0x3F ? 1 : 0;
  return n;
}

TEST(GzipHeader, AcceptsOnlyADeflateMemberWithoutOptionalFields) {
  std::vector<uint8_t> body = stored_block(bytes_of("ok"));
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    bool accepted;
  } cases[] = {
      {"plain", {0x1F, 0x8B, 8, 0x00}, true},
      {"FTEXT", {0x1F, 0x8B, 8, 0x01}, true},
      {"reserved bits 5 to 7", {0x1F, 0x8B, 8, 0xE0}, true},
      {"FHCRC", {0x1F, 0x8B, 8, 0x02}, false},
      {"FEXTRA", {0x1F, 0x8B, 8, 0x04}, false},
      {"FNAME", {0x1F, 0x8B, 8, 0x08}, false},
      {"FCOMMENT", {0x1F, 0x8B, 8, 0x10}, false},
      {"ID1", {0x1E, 0x8B, 8, 0x00}, false},
      {"ID2", {0x1F, 0x8C, 8, 0x00}, false},
      {"CM", {0x1F, 0x8B, 7, 0x00}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = c.header;
    file.insert(file.end(), {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF});  // MTIME, XFL, OS: not looked at
    file.insert(file.end(), body.begin(), body.end());
    file.insert(file.end(), 8, 0);
    Reads run = read_stream(file, {10});
    if (c.accepted) {
      EXPECT_FALSE(run.exit_code) << c.what << "\n" << run.console;
      EXPECT_EQ(run.bytes, bytes_of("ok")) << c.what;
    } else {
      EXPECT_EQ(run.exit_code, 1) << c.what;
      EXPECT_EQ(run.console, data_error_report()) << c.what;
      EXPECT_TRUE(run.window.empty()) << c.what << ": no window before the header is good";
    }
  }
}

TEST(StreamRead, TakesItsThreeBlocksAtTheFirstNonEmptyReadInOrder) {
  OpenStream s(gzip_member(stored_block(bytes_of("abc"))));
  TestPc t(s.config);
  uint32_t low_start = t.pc.low_pool().next();
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    uint32_t destination = *h.platform.allocate_high(16);
    EXPECT_EQ(h.stream.stream_read(destination, 0), 0u);
    EXPECT_EQ(t.pc.low_pool().next(), low_start) << "a read of 0 bytes allocates nothing";
    EXPECT_EQ(dos_reads(t), 0) << "a read of 0 bytes reads no header";
    EXPECT_EQ(h.stream.stream_state(), State::not_started);

    EXPECT_EQ(h.stream.stream_read(destination, 1), 1u);
    EXPECT_EQ(h.stream.input_buffer(), low_start) << "the run's first block";
    EXPECT_LT(h.stream.input_buffer() + 32768 + t.pc.program_base(), 0x100000u);
    EXPECT_EQ(h.stream.window(), low_start + 32768);
    EXPECT_EQ(h.stream.node_pool(), low_start + 65536);
    EXPECT_EQ(t.pc.low_pool().next(), low_start + 81920);
    EXPECT_EQ(dos_reads(t), 1);
  });
  EXPECT_FALSE(code) << t.output();
  for (const machine::DosCall& call : t.pc.dos().calls()) {
    if (call.function() == 0x3F) {
      EXPECT_EQ(call.in.ecx, 32768u);
      EXPECT_EQ(call.in.ds * 16u + (call.in.edx & 0xFFFF), low_start + t.pc.program_base())
          << "DOS reads into the input buffer";
    }
  }
}

// The last byte, then 0 and the finished stream, then the end of the run;
// reads of 0 bytes do nothing in every state.
TEST(StreamRead, EndsTheStreamAfterTheFinalBlockThenRefusesToGoOn) {
  struct Case {
    const char* what;
    std::vector<uint8_t> deflate;
  } cases[] = {
      {"stored", stored_block(bytes_of("abc"))},
      {"fixed", fixed_literals("abc")},
  };
  for (const Case& c : cases) {
    OpenStream s(gzip_member(c.deflate));
    TestPc t(s.config);
    std::optional<int> code = t.run([&](host::Host& h) {
      h.demo_file.open_demo_file();
      uint32_t destination = *h.platform.allocate_high(16);
      EXPECT_EQ(h.stream.stream_read(destination, 2), 2u) << c.what;
      EXPECT_EQ(h.stream.stream_read(destination, 0), 0u) << c.what << ": running";
      EXPECT_EQ(h.stream.stream_read(destination + 2, 1), 1u) << c.what;
      EXPECT_EQ(h.stream.stream_state(), State::running) << c.what << ": the last byte read";
      EXPECT_EQ(t.pc.read32(destination) & 0xFFFFFF, 0x636261u) << c.what << ": abc";
      EXPECT_EQ(h.stream.stream_read(destination, 5), 0u) << c.what;
      EXPECT_EQ(h.stream.stream_state(), State::finished) << c.what;
      EXPECT_EQ(h.stream.stream_read(destination, 0), 0u) << c.what << ": finished";
      h.stream.stream_read(destination, 1);
      ADD_FAILURE() << c.what << ": a read past the end returned";
    });
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_EQ(t.output(), report("Input past end")) << c.what;
  }
}

TEST(StreamRead, AReadForMoreThanIsLeftLeavesTheRestOfTheDestinationAlone) {
  OpenStream s(gzip_member(fixed_literals("hello")));
  TestPc t(s.config);
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    uint32_t destination = *h.platform.allocate_high(16);
    for (uint32_t i = 0; i < 16; ++i) h.platform.write8(destination + i, 0xAA);
    EXPECT_EQ(h.stream.stream_read(destination, 16), 5u);
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(t.pc.read8(destination + i), i < 5 ? "hello"[i] : 0xAA) << "destination byte " << i;
    }
  });
  EXPECT_FALSE(code) << t.output();
}

TEST(StreamRead, AFirstBlockThatIsFinalAndEmptyGivesNothing) {
  BitWriter w;
  w.put_bits(1, 1);  // BFINAL
  w.put_bits(1, 2);  // BTYPE: fixed
  put_fixed_end(w);
  Reads run = read_stream(gzip_member(w.bytes()), {100}, std::nullopt, 1);
  EXPECT_EQ(run.results, std::vector<uint32_t>{0}) << "then the next read ends the run";
  EXPECT_EQ(run.console, report("Input past end"));
}

TEST(StoredBlock, DeliversItsBytesAndChecksItsLength) {
  BitWriter empty_then_x;
  put_stored(empty_then_x, {}, false);
  put_stored(empty_then_x, bytes_of("x"), true);

  // A non-final fixed block of three 9-bit literals ends on bit 37; the
  // stored block's 3 header bits then end on a byte boundary: nothing to skip.
  BitWriter aligned;
  aligned.put_bits(0, 1);  // BFINAL
  aligned.put_bits(1, 2);  // BTYPE: fixed
  for (uint8_t b : std::initializer_list<uint8_t>{0xC0, 0xC1, 0xC2}) put_fixed_literal(aligned, b);
  put_fixed_end(aligned);
  aligned.put_bits(1, 1);  // BFINAL
  aligned.put_bits(0, 2);  // BTYPE: stored
  EXPECT_EQ(aligned.bit_count(), 40u);
  aligned.put_bits(2, 16);       // LEN
  aligned.put_bits(0xFFFD, 16);  // NLEN
  aligned.put_byte('o');
  aligned.put_byte('k');

  BitWriter bad_nlen;
  bad_nlen.put_bits(1, 1);  // BFINAL
  bad_nlen.put_bits(0, 2);  // BTYPE: stored
  bad_nlen.align();
  bad_nlen.put_bits(2, 16);       // LEN
  bad_nlen.put_bits(0xFFFC, 16);  // NLEN, not the complement
  bad_nlen.put_byte('o');
  bad_nlen.put_byte('k');

  BitWriter reserved;
  reserved.put_bits(1, 1);  // BFINAL
  reserved.put_bits(3, 2);  // BTYPE: reserved

  struct Case {
    const char* what;
    std::vector<uint8_t> deflate;
    std::vector<uint8_t> bytes;  // empty: the data error
  } cases[] = {
      {"LEN 0, then a block", empty_then_x.bytes(), bytes_of("x")},
      {"stored at a byte boundary", aligned.bytes(), {0xC0, 0xC1, 0xC2, 'o', 'k'}},
      {"bad NLEN", bad_nlen.bytes(), {}},
      {"block type 3", reserved.bytes(), {}},
  };
  for (const Case& c : cases) {
    Reads run = read_stream(gzip_member(c.deflate), {1});
    if (c.bytes.empty()) {
      EXPECT_EQ(run.console, data_error_report()) << c.what;
    } else {
      EXPECT_FALSE(run.exit_code) << c.what << "\n" << run.console;
      EXPECT_EQ(run.bytes, c.bytes) << c.what;
    }
  }
}

// A read that ends on a stored byte leaves that byte's bits in the bit
// buffer: dropping them would fetch the byte that opens the file's second
// piece, and that waits for the next read.
TEST(StoredBlock, TheLastByteOfARead) {
  std::vector<uint8_t> bytes(32750);  // the last one at file offset 32764
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  std::vector<uint8_t> file = gzip_member(stored_block(bytes));
  ASSERT_EQ(file.size(), 32765u + 8u);
  OpenStream s(file);
  TestPc t(s.config);
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    uint32_t destination = *h.platform.allocate_high(32768);
    EXPECT_EQ(h.stream.stream_read(destination, 32750), 32750u);
    EXPECT_EQ(dos_reads(t), 1) << "the second piece is not needed yet";
    EXPECT_EQ(t.pc.read8(destination + 32749), bytes.back());
    EXPECT_EQ(h.stream.stream_read(destination, 1), 0u);
    EXPECT_EQ(dos_reads(t), 2);
  });
  EXPECT_FALSE(code) << t.output();
}

// The four bytes read ahead always stay inside the trailer's CRC; a file
// that ends anywhere before that has lost data.
TEST(StreamInput, AFileThatEndsTooEarlyIsADataError) {
  std::vector<uint8_t> text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("demo frames "[i % 12]));
  std::vector<uint8_t> random(40000);
  uint32_t x = 1;
  for (uint8_t& b : random) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);

  BitWriter w;
  w.put_bits(0, 1);  // BFINAL
  w.put_bits(1, 2);  // BTYPE: fixed
  for (uint8_t b : text) put_fixed_literal(w, b);
  put_fixed_end(w);
  put_stored(w, random, true);  // crosses into the file's second piece
  std::vector<uint8_t> file = gzip_member(w.bytes());
  std::vector<uint8_t> want = text;
  want.insert(want.end(), random.begin(), random.end());

  std::vector<size_t> cuts = {0,
                              5,
                              10,
                              13,
                              100,
                              2000,
                              file.size() - 40000,
                              32768,
                              32769,
                              file.size() - 9,
                              file.size() - 8,
                              file.size() - 5};
  for (size_t cut : cuts) {
    Reads run = read_stream({file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)}, {4096});
    EXPECT_EQ(run.console, data_error_report()) << "file cut to " << cut << " bytes";
    EXPECT_TRUE(std::equal(run.bytes.begin(), run.bytes.end(), want.begin()))
        << "file cut to " << cut << " bytes: what came before the end is right";
  }
  Reads crc_only = read_stream({file.begin(), file.end() - 4}, {4096});
  EXPECT_FALSE(crc_only.exit_code) << crc_only.console;
  EXPECT_EQ(crc_only.bytes, want);
}

// A destination that overlaps the window: the window's bytes are those the
// destination's writes left there, and back-references see them.
TEST(StreamRead, ADestinationInsideTheWindowChangesWhatLaterCopiesSee) {
  BitWriter w;
  w.put_bits(1, 1);  // BFINAL
  w.put_bits(1, 2);  // BTYPE: fixed
  for (char c : std::string("abcd")) put_fixed_literal(w, static_cast<uint8_t>(c));
  stream_test::put_fixed_copy(w, 3, 3);
  put_fixed_end(w);
  OpenStream s(gzip_member(w.bytes()));
  TestPc t(s.config);
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    uint32_t scratch = *h.platform.allocate_high(16);
    ASSERT_EQ(h.stream.stream_read(scratch, 1), 1u);  // the blocks now exist
    ASSERT_EQ(t.pc.read8(scratch), 'a');
    // Byte k of the rest goes to window[k - 1] through the destination and to
    // window[k + 1] through the window.
    uint32_t destination = h.stream.window() - 1;
    EXPECT_EQ(h.stream.stream_read(destination, 6), 6u);
    EXPECT_EQ(h.stream.memory_access(), Access::direct);
    std::string got;
    for (uint32_t i = 0; i < 6; ++i) got += static_cast<char>(t.pc.read8(destination + i));
    // b c d, then a copy from 3 back: window[1], where the destination's
    // write put d over b; the copy's own bytes follow it the same way.
    EXPECT_EQ(got, "bcdddd");
  });
  EXPECT_FALSE(code) << t.output();
}

}  // namespace
