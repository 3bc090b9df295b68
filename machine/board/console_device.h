// DOS's standard input and output: a terminal in the player, the process's
// standard streams in the recorder, a buffer in tests.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

class ConsoleDevice {
 public:
  static constexpr int end_of_input = -1;

  virtual ~ConsoleDevice() = default;
  virtual void write(uint8_t byte) = 0;
  // One key or byte, waiting for it; end_of_input when there is none to come.
  virtual int read() = 0;
};

// Output collected in a string, input taken from a string.
class BufferConsole : public ConsoleDevice {
 public:
  explicit BufferConsole(std::string input = {}) : input_(std::move(input)) {}
  void write(uint8_t byte) override { output_.push_back(static_cast<char>(byte)); }
  int read() override {
    if (next_ >= input_.size()) return end_of_input;
    return static_cast<uint8_t>(input_[next_++]);
  }
  const std::string& output() const { return output_; }

 private:
  std::string input_;
  size_t next_ = 0;
  std::string output_;
};

}  // namespace machine
