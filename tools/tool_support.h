// What the demo maker's tools share: their one error type, whole-file input
// and output, numbers on the command line, and bounds-checked reading of
// little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// A problem with the input or the command line. The tool prints the message
// and exits with code 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, std::span<const uint8_t> bytes);

// "0x0000012c"
std::string hex32(uint32_t value);

void put_u32(std::vector<uint8_t>& out, uint32_t value);

// A 32-bit unsigned number, decimal or 0x-prefixed hexadecimal; `what` names
// it in the error message.
uint32_t parse_u32(const std::string& text, const std::string& what);

// "a,b,,c" -> {"a", "b", "", "c"}
std::vector<std::string> split_list(const std::string& text);

// A window on bytes in memory. Every read is checked against its end; a read
// past it throws ToolError naming `what` the bytes are.
class ByteView {
 public:
  ByteView(std::span<const uint8_t> bytes, std::string what)
      : bytes_(bytes), what_(std::move(what)) {}

  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> bytes() const { return bytes_; }
  const std::string& what() const { return what_; }

  uint8_t u8(uint64_t offset) const;
  uint16_t u16(uint64_t offset) const;  // little-endian
  uint32_t u32(uint64_t offset) const;  // little-endian
  // `size` bytes from `offset`, as a view named `part`.
  ByteView sub(uint64_t offset, uint64_t size, const std::string& part) const;
  // The NUL-terminated string at `offset`; the NUL must lie inside the view.
  std::string c_string(uint64_t offset) const;

 private:
  void check(uint64_t offset, uint64_t size, const std::string& part) const;

  std::span<const uint8_t> bytes_;
  std::string what_;  // "ELF file", "section header 3", ...
};

// A stream of bytes read front to back: a file in memory or an inflated
// gzip member.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` as far as the source goes; fewer bytes only at its end.
  virtual size_t read(std::span<uint8_t> out) = 0;
  // Bytes delivered so far.
  virtual uint64_t position() const = 0;
};

class SpanSource : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t read(std::span<uint8_t> out) override;
  uint64_t position() const override { return next_; }
  size_t remaining() const { return bytes_.size() - next_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t next_ = 0;  // index of the next byte to deliver
};

// Drops up to `count` bytes of `source`; returns how many there were.
uint64_t skip(ByteSource& source, uint64_t count);

// The arguments of a tool, walked front to back. An option's value is the
// next argument, or follows '=' in the same one ("--output=x.mod").
class CommandLine {
 public:
  CommandLine(int argc, char** argv) : args_(argv + 1, argv + argc) {}

  bool done() const { return next_ == args_.size(); }
  // True, and steps past it, when the next argument is one of `names`.
  bool flag(std::initializer_list<std::string_view> names);
  // True, with its value, when the next argument is one of `names`.
  bool value(std::initializer_list<std::string_view> names, std::string& value);
  // The next argument when it is not an option; a ToolError for an unknown option.
  std::string operand();

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;  // index of the next argument
};

// Runs a tool's body: a ToolError (or any other failure) is printed as
// "NAME: error: message" and gives exit code 1.
int run_tool(const char* name, const std::function<void()>& body);

}  // namespace tools
