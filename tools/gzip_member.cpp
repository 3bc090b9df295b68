#include "tools/gzip_member.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace tools {

namespace {

constexpr int gzip_window_bits = 15 + 16;  // a 32 KB window, gzip wrapper
constexpr uInt max_chunk = 1u << 30;       // what one zlib call is handed at most

// Header fields (RFC 1952) the player looks at.
constexpr size_t header_size = 10;
constexpr uint8_t id1 = 0x1f;
constexpr uint8_t id2 = 0x8b;
constexpr uint8_t method_deflate = 8;
constexpr uint8_t flag_hcrc = 0x02;
constexpr uint8_t flag_extra = 0x04;
constexpr uint8_t flag_name = 0x08;
constexpr uint8_t flag_comment = 0x10;

void check_header(std::span<const uint8_t> file) {
  if (file.size() < 2 || file[0] != id1 || file[1] != id2) {
    throw ToolError("not a gzip file (it does not start with 1f 8b)");
  }
  if (file.size() < header_size) {
    throw ToolError("the file ends inside the gzip header (" + std::to_string(file.size()) +
                    " bytes)");
  }
  if (file[2] != method_deflate) {
    throw ToolError("gzip compression method " + std::to_string(file[2]) + " is not deflate (8)");
  }
  uint8_t flags = file[3];
  std::string refused;
  if (flags & flag_hcrc) refused += " FHCRC";
  if (flags & flag_extra) refused += " FEXTRA";
  if (flags & flag_name) refused += " FNAME";
  if (flags & flag_comment) refused += " FCOMMENT";
  if (!refused.empty()) {
    throw ToolError("the gzip header has" + refused +
                    " set; the player refuses a header with a header CRC, extra field, file name "
                    "or comment (make the file with unchained-pack, or gzip -n)");
  }
}

}  // namespace

std::vector<uint8_t> gzip_compress(std::span<const uint8_t> data, int level) {
  if (level < 0 || level > 9) throw ToolError("compression level must be 0 to 9");
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, gzip_window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw ToolError("zlib could not start compressing");
  }
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  size_t consumed = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    uInt in_chunk = static_cast<uInt>(std::min<size_t>(data.size() - consumed, max_chunk));
    z.next_in = const_cast<Bytef*>(data.data() + consumed);
    z.avail_in = in_chunk;
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    size_t out_room = out.size() - z.total_out;
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out_room, max_chunk));
    bool last = consumed + in_chunk == data.size();
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    consumed += in_chunk - z.avail_in;
    if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress this round; room or input follows
  }
  size_t size = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw ToolError("zlib failed while compressing");
  out.resize(size);
  return out;
}

struct GzipReader::Inflater {
  z_stream z{};
};

GzipReader::GzipReader(std::span<const uint8_t> file)
    : inflater_(std::make_unique<Inflater>()), file_(file) {
  check_header(file);
  if (inflateInit2(&inflater_->z, gzip_window_bits) != Z_OK) {
    throw ToolError("zlib could not start inflating");
  }
}

GzipReader::~GzipReader() {
  inflateEnd(&inflater_->z);
}

void GzipReader::feed() {
  z_stream& z = inflater_->z;
  uInt chunk = static_cast<uInt>(std::min<size_t>(file_.size() - fed_, max_chunk));
  z.next_in = const_cast<Bytef*>(file_.data() + fed_);
  z.avail_in = chunk;
  fed_ += chunk;
}

size_t GzipReader::read(std::span<uint8_t> out) {
  z_stream& z = inflater_->z;
  size_t done = 0;
  while (done < out.size() && !ended_) {
    if (z.avail_in == 0) feed();
    uInt room = static_cast<uInt>(std::min<size_t>(out.size() - done, max_chunk));
    z.next_out = out.data() + done;
    z.avail_out = room;
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t produced = room - z.avail_out;
    done += produced;
    position_ += produced;
    switch (rc) {
      case Z_STREAM_END:
        ended_ = true;
        bytes_after_ = z.avail_in + (file_.size() - fed_);
        break;
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        if (z.avail_in == 0 && fed_ == file_.size()) {
          throw ToolError("the file ends before its gzip member does (truncated after " +
                          std::to_string(position_) + " inflated bytes)");
        }
        break;
      case Z_DATA_ERROR:
        throw ToolError("corrupt gzip data after " + std::to_string(position_) +
                        " inflated bytes: " + (z.msg != nullptr ? z.msg : "zlib gave no reason"));
      case Z_NEED_DICT:
        throw ToolError("the deflate data asks for a preset dictionary");
      default:
        throw ToolError("zlib failed while inflating (code " + std::to_string(rc) + ")");
    }
  }
  return done;
}

}  // namespace tools
