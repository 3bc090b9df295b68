// A WAV file of 16-bit stereo at 44,100 frames a second, written as the
// sound comes; the header's sizes are filled in when it is finished.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace recorder {

class WavFile {
 public:
  static constexpr uint32_t rate_hz = 44'100;

  explicit WavFile(const std::string& path);
  bool ok() const { return static_cast<bool>(file_); }
  const std::string& path() const { return path_; }
  void write(std::span<const int16_t> stereo);
  void write_silence(uint64_t frames);
  uint64_t frames() const { return samples_ / 2; }
  // Fills in the sizes; false when the file could not be written.
  bool finish();

 private:
  std::string path_;
  std::ofstream file_;
  uint64_t samples_ = 0;  // 16-bit samples written, both channels
};

}  // namespace recorder
