#include "tools/tool_support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace tools {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError("cannot read " + path);
  return bytes;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot create " + path + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw ToolError("cannot write " + path);
}

std::string hex32(uint32_t value) {
  std::array<char, 11> text{};
  std::snprintf(text.data(), text.size(), "0x%08x", value);
  return text.data();
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t parse_u32(const std::string& text, const std::string& what) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  size_t first = hex ? 2 : 0;
  uint32_t base = hex ? 16 : 10;
  if (text.size() == first) throw ToolError(what + ": '" + text + "' is not a number");
  uint64_t value = 0;
  for (size_t i = first; i < text.size(); ++i) {
    char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      throw ToolError(what + ": '" + text + "' is not a number");
    }
    value = value * base + digit;
    if (value > UINT32_MAX) throw ToolError(what + ": '" + text + "' does not fit in 32 bits");
  }
  return static_cast<uint32_t>(value);
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

void ByteView::check(uint64_t offset, uint64_t size, const std::string& part) const {
  if (offset > bytes_.size() || size > bytes_.size() - offset) {
    throw ToolError(what_ + " is too short for " + part + ": it needs bytes " +
                    std::to_string(offset) + " to " + std::to_string(offset + size) + ", it has " +
                    std::to_string(bytes_.size()));
  }
}

uint8_t ByteView::u8(uint64_t offset) const {
  check(offset, 1, "a byte at " + std::to_string(offset));
  return bytes_[offset];
}

uint16_t ByteView::u16(uint64_t offset) const {
  check(offset, 2, "a 16-bit field at " + std::to_string(offset));
  return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t ByteView::u32(uint64_t offset) const {
  check(offset, 4, "a 32-bit field at " + std::to_string(offset));
  return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes_[offset + 3]) << 24;
}

ByteView ByteView::sub(uint64_t offset, uint64_t size, const std::string& part) const {
  check(offset, size, part);
  return ByteView(bytes_.subspan(offset, size), part);
}

std::string ByteView::c_string(uint64_t offset) const {
  check(offset, 0, "a string at " + std::to_string(offset));
  for (size_t end = offset; end < bytes_.size(); ++end) {
    if (bytes_[end] == 0) return std::string(bytes_.begin() + offset, bytes_.begin() + end);
  }
  throw ToolError(what_ + ": the string at " + std::to_string(offset) + " has no terminating NUL");
}

size_t SpanSource::read(std::span<uint8_t> out) {
  size_t count = std::min(out.size(), remaining());
  if (count > 0) std::memcpy(out.data(), bytes_.data() + next_, count);
  next_ += count;
  return count;
}

uint64_t skip(ByteSource& source, uint64_t count) {
  std::array<uint8_t, 65536> scratch{};
  uint64_t skipped = 0;
  while (skipped < count) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count - skipped, scratch.size()));
    size_t got = source.read(std::span<uint8_t>(scratch.data(), want));
    skipped += got;
    if (got < want) break;
  }
  return skipped;
}

bool CommandLine::flag(std::initializer_list<std::string_view> names) {
  if (done()) return false;
  for (std::string_view name : names) {
    if (args_[next_] == name) {
      ++next_;
      return true;
    }
  }
  return false;
}

bool CommandLine::value(std::initializer_list<std::string_view> names, std::string& value) {
  if (done()) return false;
  const std::string& arg = args_[next_];
  for (std::string_view name : names) {
    if (arg == name) {
      if (next_ + 1 == args_.size()) throw ToolError("option " + arg + " needs a value");
      value = args_[next_ + 1];
      next_ += 2;
      return true;
    }
    if (name.starts_with("--") && arg.size() > name.size() && arg.starts_with(name) &&
        arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
      ++next_;
      return true;
    }
  }
  return false;
}

std::string CommandLine::operand() {
  const std::string& arg = args_[next_];
  if (arg.size() > 1 && arg[0] == '-') {
    throw ToolError("unknown option " + arg + " (see --help)");
  }
  ++next_;
  return arg;
}

int run_tool(const char* name, const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& e) {  // ToolError, or running out of memory
    std::cerr << name << ": error: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace tools
