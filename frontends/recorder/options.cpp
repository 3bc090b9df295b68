#include "frontends/recorder/options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "frontends/common/sound_options.h"

namespace recorder {

const std::string usage_text =
    "Usage: unchained-record [OPTIONS] [--] DEMO.STR [ARGS...]\n"
    "Runs a demo on the emulated PC in virtual time: the same inputs give the\n"
    "same output, byte for byte. Standard input answers the prompts (the end of\n"
    "input reads as 1Ah); standard output is the DOS console; the exit code is\n"
    "the program's.\n"
    "\n"
    "Options:\n"
    "  --keys LIST          keys, comma-separated SECONDS:KEY; SECONDS in virtual\n"
    "                       seconds since the machine started, KEY set-1\n"
    "                       scan-code bytes joined by +, each 0x00 to 0xff, esc\n"
    "                       (0x01) or scroll (0x46), sent in order as given:\n"
    "                       0x1c, 0xe0+0x46. A KEY whose last byte is a press\n"
    "                       (below 0x80) is released 50 ms later by the same\n"
    "                       bytes with bit 7 set, the prefixes 0xe0 and 0xe1\n"
    "                       kept (0xe0+0x46: then 0xe0,0xc6); a release code\n"
    "                       such as 0x81 is sent alone\n"
    "  --trace FILE         machine events as JSON lines\n"
    "  --frames DIR         the picture on the screen as a PNG file at every\n"
    "                       vertical refresh of the VGA while a graphics mode is\n"
    "                       set: DIR/000000.png, 000001.png, ... (DIR is made if\n"
    "                       missing); 320 x 480 RGB, one row per scan line\n"
    "  --frame-times LIST   only the pictures on the screen at these moments,\n"
    "                       comma-separated virtual seconds (as in --keys): file\n"
    "                       N (6 digits) is the N-th moment in ascending order,\n"
    "                       written in the --frames DIR or else the current\n"
    "                       directory; a moment in text mode writes no file\n"
    "  --rtc \"YYYY-MM-DD HH:MM:SS\"\n"
    "                       the CMOS clock at start (default 2026-01-01 00:00:00)\n"
    "  --cmos REG=VALUE,... raw CMOS register values (hex)\n"
    "  --system-type raw|xms|vcpi|dpmi\n"
    "                       what the DOS extender reports (default raw)\n"
    "  --wav FILE           the sound as a WAV file: 44,100 Hz, 16-bit stereo,\n"
    "                       from machine time 0 to the end of the run\n"
    "  --wav-voices PREFIX  each of the card's 32 voices on its own, as --wav\n"
    "                       hears it before the voices are added up, in\n"
    "                       PREFIX00.wav to PREFIX31.wav\n" +
    std::string(frontends::sound_options_help) +
    "  --time-limit SECONDS end the run when virtual time reaches SECONDS (as in\n"
    "                       --keys): a message on standard error, exit code 1;\n"
    "                       the WAV files hold the sound up to there\n"
    "  --help               this text\n";
const char* const usage = usage_text.c_str();

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

template <typename T>
bool parse_whole(const std::string& text, T& value, int base = 10) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
  }
  auto [end, error] = std::from_chars(first, last, value, base);
  return error == std::errc() && end == last && first != last;
}

// Decimal seconds to nanoseconds, exactly: "1.25" is 1250000000.
bool parse_seconds(const std::string& text, uint64_t& t_ns) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  uint64_t seconds = 0;
  if (!whole.empty() && !parse_whole(whole, seconds)) return false;
  if (fraction.size() > 9) return false;
  uint64_t nanos = 0;
  if (!fraction.empty()) {
    if (!parse_whole(fraction, nanos)) return false;
    for (size_t i = fraction.size(); i < 9; ++i) nanos *= 10;
  }
  if (seconds > 1000000000) return false;
  t_ns = seconds * 1000000000 + nanos;
  return true;
}

// KEY of --keys: bytes joined by '+', each esc, scroll or 0xNN. An error
// message, empty when the key is good.
std::string parse_key(const std::string& text, std::vector<uint8_t>& bytes) {
  for (const std::string& part : split(text, '+')) {
    unsigned value = 0;
    if (part == "esc") {
      value = 0x01;
    } else if (part == "scroll") {
      value = 0x46;
    } else if (part.rfind("0x", 0) != 0 || !parse_whole(part, value, 16)) {
      return "'" + part + "' is not esc, scroll or a byte 0xNN";
    } else if (value > 0xFF) {
      return "'" + part + "' is not a byte (0x00 to 0xff)";
    }
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return {};
}

// The bytes that let go of the key `press` sends: each code with bit 7 set,
// the extended prefixes as they are.
std::vector<uint8_t> release_of(const std::vector<uint8_t>& press) {
  std::vector<uint8_t> release;
  for (uint8_t b : press) release.push_back(b == 0xE0 || b == 0xE1 ? b : (b | 0x80));
  return release;
}

bool parse_rtc(const std::string& text, CalendarTime& t) {
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) != 6) {
    return false;
  }
  return t.year >= 1900 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

}  // namespace

Parsed parse_options(const std::vector<std::string>& words) {
  Parsed p;
  Options& o = p.options;
  size_t i = 0;
  auto value_of = [&](const std::string& option, std::string& value) {
    if (i + 1 >= words.size()) {
      p.error = option + " needs a value";
      return false;
    }
    value = words[++i];
    return true;
  };
  // A file or directory name: refused when empty.
  auto name_of = [&](const std::string& option, const char* what, std::string& value) {
    if (!value_of(option, value)) return false;
    if (!value.empty()) return true;
    p.error = option + ": the " + what + " is empty";
    return false;
  };
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string value;
    if (w == "--") {
      ++i;
      break;
    }
    if (w.rfind("--", 0) != 0) break;
    if (w == "--help") {
      o.help = true;
    } else if (w == "--keys") {
      if (!value_of(w, value)) return p;
      for (const std::string& item : split(value, ',')) {
        size_t colon = item.find(':');
        KeyBytes key;
        if (colon == std::string::npos || !parse_seconds(item.substr(0, colon), key.t_ns)) {
          p.error = "--keys: bad item '" + item +
                    "' (expected SECONDS:KEY, KEY esc, scroll or 0xNN, bytes joined by +)";
          return p;
        }
        std::string key_error = parse_key(item.substr(colon + 1), key.bytes);
        if (!key_error.empty()) {
          p.error = "--keys: bad item '" + item + "': " + key_error;
          return p;
        }
        o.keys.push_back(key);
        if (key.bytes.back() < 0x80) {
          o.keys.push_back({key.t_ns + key_release_after_ns, release_of(key.bytes)});
        }
      }
      std::stable_sort(o.keys.begin(), o.keys.end(),
                       [](const KeyBytes& a, const KeyBytes& b) { return a.t_ns < b.t_ns; });
    } else if (w == "--trace") {
      if (!value_of(w, value)) return p;
      o.trace_file = value;
    } else if (w == "--frames") {
      if (!name_of(w, "directory name", value)) return p;
      o.frames_dir = value;
    } else if (w == "--frame-times") {
      if (!value_of(w, value)) return p;
      o.frame_times_ns.clear();
      for (const std::string& item : split(value, ',')) {
        uint64_t t_ns = 0;
        if (!parse_seconds(item, t_ns)) {
          p.error = "--frame-times: bad item '" + item + "' (expected virtual SECONDS)";
          return p;
        }
        o.frame_times_ns.push_back(t_ns);
      }
      std::sort(o.frame_times_ns.begin(), o.frame_times_ns.end());
    } else if (w == "--time-limit") {
      if (!value_of(w, value)) return p;
      uint64_t t_ns = 0;
      if (!parse_seconds(value, t_ns)) {
        p.error = "--time-limit: expected virtual SECONDS, got '" + value + "'";
        return p;
      }
      o.time_limit_ns = t_ns;
    } else if (w == "--rtc") {
      if (!value_of(w, value)) return p;
      CalendarTime t;
      if (!parse_rtc(value, t)) {
        p.error = "--rtc: expected \"YYYY-MM-DD HH:MM:SS\", got '" + value + "'";
        return p;
      }
      o.rtc = t;
    } else if (w == "--cmos") {
      if (!value_of(w, value)) return p;
      for (const std::string& item : split(value, ',')) {
        size_t equals = item.find('=');
        unsigned reg = 0, raw = 0;
        if (equals == std::string::npos || !parse_whole(item.substr(0, equals), reg, 16) ||
            !parse_whole(item.substr(equals + 1), raw, 16) || reg > 0x7F || raw > 0xFF) {
          p.error = "--cmos: bad item '" + item + "' (expected REG=VALUE in hex, REG up to 7F)";
          return p;
        }
        o.cmos.emplace_back(static_cast<uint8_t>(reg), static_cast<uint8_t>(raw));
      }
    } else if (w == "--system-type") {
      if (!value_of(w, value)) return p;
      const char* names[] = {"raw", "xms", "vcpi", "dpmi"};
      auto found = std::find(std::begin(names), std::end(names), value);
      if (found == std::end(names)) {
        p.error = "--system-type: expected raw, xms, vcpi or dpmi, got '" + value + "'";
        return p;
      }
      o.system_type = static_cast<uint32_t>(found - std::begin(names));
    } else if (w == "--wav") {
      if (!name_of(w, "file name", value)) return p;
      o.wav_file = value;
    } else if (w == "--wav-voices") {
      if (!name_of(w, "prefix", value)) return p;
      o.wav_voices_prefix = value;
    } else if (frontends::parse_sound_option(words, i, o.sound, p.error)) {
      if (!p.error.empty()) return p;
    } else {
      p.error = "unknown option " + w;
      return p;
    }
  }
  o.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                     words.end());
  return p;
}

}  // namespace recorder
