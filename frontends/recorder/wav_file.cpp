#include "frontends/recorder/wav_file.h"

#include <algorithm>
#include <vector>

namespace recorder {

namespace {
constexpr uint32_t header_bytes = 44;
constexpr uint16_t channels = 2;
constexpr uint16_t bits = 16;

void put16(std::ofstream& f, uint16_t v) {
  char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  f.write(b, 2);
}
void put32(std::ofstream& f, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  f.write(b, 4);
}
void header(std::ofstream& f, uint32_t data_bytes) {
  f.write("RIFF", 4);
  put32(f, header_bytes - 8 + data_bytes);
  f.write("WAVEfmt ", 8);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, channels);
  put32(f, WavFile::rate_hz);
  put32(f, WavFile::rate_hz * channels * bits / 8);
  put16(f, channels * bits / 8);
  put16(f, bits);
  f.write("data", 4);
  put32(f, data_bytes);
}
}  // namespace

WavFile::WavFile(const std::string& path)
    : path_(path), file_(path, std::ios::binary | std::ios::trunc) {
  if (file_) header(file_, 0);
}

void WavFile::write(std::span<const int16_t> stereo) {
  std::vector<char> bytes(stereo.size() * 2);
  for (size_t i = 0; i < stereo.size(); ++i) {
    auto sample = static_cast<uint16_t>(stereo[i]);
    bytes[2 * i] = static_cast<char>(sample);  // little-endian
    bytes[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  samples_ += stereo.size();
}

void WavFile::write_silence(uint64_t frames) {
  std::vector<int16_t> zeros(4096, 0);
  for (uint64_t left = frames * 2; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    write(std::span(zeros.data(), n));
    left -= n;
  }
}

bool WavFile::finish() {
  // A RIFF size is 32 bits: a longer recording keeps its samples but the
  // sizes say the most they can.
  uint64_t data_bytes = std::min<uint64_t>(samples_ * 2, 0xFFFFFFFFu - header_bytes);
  file_.seekp(0);
  header(file_, static_cast<uint32_t>(data_bytes));
  file_.flush();
  return static_cast<bool>(file_);
}

}  // namespace recorder
