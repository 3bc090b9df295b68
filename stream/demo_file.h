// The demo file on disk: opened once by the name on the command line, read
// front to back in pieces, closed once.
#pragma once

#include <cstdint>

namespace host {

class Host;

class DemoFile {
 public:
  explicit DemoFile(Host& host) : host_(host) {}

  void open_demo_file();
  // `buffer`: a flat address below 1 MB. DOS's count of bytes delivered is
  // not looked at; `last_read_count` keeps it for the stream reader's check
  // of a file that ends too early.
  void read_file_chunk(uint32_t buffer, uint16_t count);
  void close_demo_file();

  uint16_t demo_file_handle() const { return demo_file_handle_; }
  uint16_t last_read_count() const { return last_read_count_; }

 private:
  Host& host_;
  uint16_t demo_file_handle_ = 0;
  uint16_t last_read_count_ = 0;
};

}  // namespace host
