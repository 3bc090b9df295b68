// One gzip member, as the player accepts it: no file name, comment, extra
// field or header CRC. Made and read with zlib, which only the tools use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tools/tool_support.h"

namespace tools {

// A gzip member of `data` with FLG = 0 and MTIME = 0; `level` 0 (stored
// blocks only) to 9.
std::vector<uint8_t> gzip_compress(std::span<const uint8_t> data, int level);

// The inflated bytes of the gzip member at the start of `file`, delivered on
// demand. The header is checked first, the way the player checks it;
// corrupt or truncated data and a wrong CRC or length in the trailer give a
// ToolError.
class GzipReader : public ByteSource {
 public:
  explicit GzipReader(std::span<const uint8_t> file);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  size_t read(std::span<uint8_t> out) override;
  uint64_t position() const override { return position_; }

  // After the member has ended: how many bytes of the file follow it.
  uint64_t bytes_after_member() const { return bytes_after_; }

 private:
  struct Inflater;
  void feed();

  std::unique_ptr<Inflater> inflater_;
  std::span<const uint8_t> file_;
  size_t fed_ = 0;            // bytes of the file handed to zlib so far
  uint64_t position_ = 0;     // inflated bytes delivered so far
  bool ended_ = false;        // the member's trailer has been read
  uint64_t bytes_after_ = 0;  // file bytes after the member
};

}  // namespace tools
