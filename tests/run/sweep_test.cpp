// Sweeps over whole runs (label "long"): ESC at hundreds of moments of a
// run, and the sample demo cut short at every kilobyte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/run/recording.h"
#include "tests/run/run_support.h"

namespace {

namespace fs = std::filesystem;
using recording::has;
using recording::record;
using recording::Recording;
using recording::t_ns;
using testing_support::report;

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string seconds(uint64_t t_ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(t_ns / 1'000'000'000),
                static_cast<unsigned long long>(t_ns % 1'000'000'000));
  return text;
}

// Runs `count` jobs, two at a time (one per core of a small machine).
template <typename Result, typename Job>
std::vector<Result> run_pairwise(size_t count, Job job) {
  std::vector<Result> results(count);
  for (size_t i = 0; i < count; i += 2) {
    std::future<Result> second;
    if (i + 1 < count) second = std::async(std::launch::async, job, i + 1);
    results[i] = job(i);
    if (i + 1 < count) results[i + 1] = second.get();
  }
  return results;
}

// ---- ESC at every moment ---------------------------------------------------

constexpr const char* esc_report = "\r\n\r\nESC key press detected.\r\n\r\nAverage frames per second: ";
constexpr const char* end_report = "\r\n\r\nYou watched it all! Now quitting.\r\n\r\nAverage";

// The moments of one run without keys that the sweep needs.
struct Moments {
  uint64_t keyboard_installed = 0;  // the BIOS catch-up that follows it at once
  uint64_t keyboard_removed = 0;    // the report's first character, after the text mode
  uint64_t exit = 0;
  std::vector<uint64_t> extra;      // inside DOS calls and music ticks, during the report
};

Moments moments_of(const Recording& r) {
  Moments m;
  bool text_mode = false;
  std::vector<uint64_t> dos_calls, show_irqs, report_calls;
  for (const std::string& line : r.trace) {
    uint64_t t = t_ns(line);
    if (m.keyboard_installed == 0 && has(line, "\"event\":\"int\",\"vector\":8,")) {
      m.keyboard_installed = t;
    }
    if (has(line, "\"event\":\"int\",\"vector\":16,\"eax\":3,")) text_mode = true;
    bool dos = has(line, "\"event\":\"int\",\"vector\":33,");
    if (text_mode && dos) {
      if (m.keyboard_removed == 0) m.keyboard_removed = t;
      report_calls.push_back(t);
    } else if (dos) {
      dos_calls.push_back(t);
    }
    if (m.keyboard_installed != 0 && !text_mode && has(line, "\"event\":\"irq\",\"irq\":0,")) {
      show_irqs.push_back(t);
    }
    if (has(line, "\"event\":\"exit\"")) m.exit = t;
  }
  // Into a DOS call (each lasts some microseconds), into the music tick
  // that an IRQ 0 starts, and between and into the report's characters.
  auto some = [&m](const std::vector<uint64_t>& times, uint64_t offset, size_t count) {
    for (size_t k = 0; k < count && !times.empty(); ++k) {
      m.extra.push_back(times[k * times.size() / count] + offset);
    }
  };
  some(dos_calls, 2'000, 10);
  some(show_irqs, 1'500, 10);
  some(report_calls, 3'000, 10);
  some(report_calls, 9'000, 10);
  return m;
}

// ESC pressed at 520 evenly spread moments of a whole run of the probe demo
// (and 40 more inside DOS calls, music ticks and the report): before the
// keyboard service the run goes on to its end; from then until the service
// is removed it ends with the ESC report; during the report either report
// may come last. Every run exits with 0 and leaves the machine restored.
TEST(EscSweep, EscAtAnyMomentEndsTheRunCleanly) {
  const std::string answers = "01";  // no sound (the tick still runs), 64 grays
  Recording plain = record("", test_demos::probe, answers);
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  Moments m = moments_of(plain);
  ASSERT_GT(m.keyboard_installed, 0u);
  ASSERT_GT(m.keyboard_removed, m.keyboard_installed);
  constexpr size_t even_points = 520;
  std::vector<uint64_t> times;
  for (size_t k = 0; k < even_points; ++k) times.push_back(m.exit * k / (even_points - 1));
  times.insert(times.end(), m.extra.begin(), m.extra.end());
  auto runs = run_pairwise<Recording>(times.size(), [&](size_t i) {
    return record("--keys " + seconds(times[i]) + ":esc", test_demos::probe, answers);
  });
  size_t before = 0, during = 0, report = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    const Recording& r = runs[i];
    uint64_t t = times[i];
    SCOPED_TRACE("ESC at " + seconds(t));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    recording::expect_machine_restored(r);
    size_t last_esc = r.output.rfind(esc_report);
    size_t last_end = r.output.rfind(end_report);
    if (t < m.keyboard_installed) {
      ++before;
      EXPECT_EQ(last_esc, std::string::npos) << r.output;
      EXPECT_NE(last_end, std::string::npos) << r.output;
    } else if (t > m.keyboard_installed && t < m.keyboard_removed) {
      ++during;
      EXPECT_NE(last_esc, std::string::npos) << r.output;
      EXPECT_TRUE(last_end == std::string::npos || last_end < last_esc) << r.output;
    } else {
      ++report;
      EXPECT_TRUE(last_esc != std::string::npos || last_end != std::string::npos) << r.output;
    }
  }
  std::printf("%zu runs: %zu before the keyboard service, %zu during the show, %zu in the report\n",
              times.size(), before, during, report);
  EXPECT_GT(before, 10u);
  EXPECT_GT(during, 400u);
  EXPECT_GT(report, 10u);
}

// ---- The sample demo cut short -------------------------------------------

// The cuts: every kilobyte, and each of the last 64 bytes.
std::vector<size_t> cuts_of(size_t size) {
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut < size - 64; cut += 1024) cuts.push_back(cut);
  for (size_t cut = size - 64; cut < size; ++cut) cuts.push_back(cut);
  return cuts;
}

// The whole inflated stream of `file` in one read: the exit code when the
// run ended (nothing when every byte came), and the console.
std::pair<std::optional<int>, std::string> read_whole_stream(const fs::path& file,
                                                             uint32_t inflated_size) {
  machine::MachineConfig config;
  config.arguments = {file.string()};
  testing_support::TestPc t(config);
  std::optional<int> code = t.run([&](host::Host& h) {
    h.demo_file.open_demo_file();
    h.stream.stream_read(h.memory.alloc_any(inflated_size), inflated_size);
  });
  return {code, t.output()};
}

// Every cut that leaves out part of the DEFLATE data ends the run as a
// broken stream; a cut inside the 8-byte trailer, which is never read, may
// leave all the data, and from the first such cut on every longer file
// reads to the end.
TEST(Truncation, TheSampleDemoCutShortIsABrokenStream) {
  std::vector<uint8_t> whole = read_file(UNCHAINED_SAMPLE_DEMO);
  ASSERT_GT(whole.size(), 2048u);
  size_t n = whole.size();
  uint32_t inflated = whole[n - 4] | whole[n - 3] << 8 | whole[n - 2] << 16 |
                      static_cast<uint32_t>(whole[n - 1]) << 24;  // ISIZE
  testing_support::TempDir dir;
  std::vector<size_t> cuts = cuts_of(n);
  size_t first_whole = n;
  for (size_t cut : cuts) {
    fs::path file = dir.write("cut.str", {whole.begin(), whole.begin() + static_cast<long>(cut)});
    auto [code, output] = read_whole_stream(file, inflated);
    if (!code) {
      first_whole = std::min(first_whole, cut);
      continue;
    }
    EXPECT_LT(cut, first_whole) << "a cut at " << cut << " failed after a shorter one read all";
    EXPECT_EQ(*code, 1) << "cut at " << cut;
    EXPECT_TRUE(output.ends_with(report("Error in data stream"))) << "cut at " << cut << "\n" << output;
  }
  EXPECT_GE(first_whole, n - 8) << "a cut before the trailer read all the data";
  EXPECT_LE(first_whole, n - 4) << "the reader needs no more than four bytes past the data";
  std::printf("%zu cuts of %zu bytes; from %zu bytes on the stream reads to its end\n", cuts.size(),
              n, first_whole);
}

// The whole program, in the recorder, on every one of those cuts: the same
// message and exit code 1; a cut in the trailer that leaves all the data
// plays on (until the time limit here, which ends it with exit code 1 too).
TEST(Truncation, ThePlayerEndsACutDemoWithTheStreamsMessage) {
  std::vector<uint8_t> whole = read_file(UNCHAINED_SAMPLE_DEMO);
  testing_support::TempDir dir;
  std::vector<size_t> cuts = cuts_of(whole.size());
  auto results = run_pairwise<testing_support::CommandResult>(cuts.size(), [&](size_t i) {
    std::string name = "cut" + std::to_string(cuts[i]) + ".str";
    fs::path file = dir.write(name, {whole.begin(), whole.begin() + static_cast<long>(cuts[i])});
    testing_support::CommandResult result = testing_support::run_command(
        "printf 00 | " + std::string(UNCHAINED_RECORDER) + " --time-limit 3 " + file.string() +
        " 2>&1");
    fs::remove(file);
    return result;
  });
  size_t played_on = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const testing_support::CommandResult& r = results[i];
    EXPECT_EQ(r.exit_code, 1) << "cut at " << cuts[i];
    if (r.output.ends_with(report("Error in data stream"))) continue;
    ++played_on;
    EXPECT_GE(cuts[i], whole.size() - 8) << "cut at " << cuts[i] << "\n" << r.output;
    EXPECT_NE(r.output.find("Initializing 3D subsystem...done."), std::string::npos)
        << "cut at " << cuts[i] << "\n" << r.output;
    EXPECT_NE(r.output.find("the time limit was reached"), std::string::npos)
        << "cut at " << cuts[i] << "\n" << r.output;
  }
  EXPECT_LE(played_on, 8u);
}

}  // namespace
