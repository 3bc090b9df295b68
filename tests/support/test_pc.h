// A PC for tests: the emulated machine with its console in a buffer, and a
// host on it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/board/machine.h"

namespace testing_support {

class TestPc {
 public:
  explicit TestPc(machine::MachineConfig config = {}, std::string input = {});

  // Runs `body` on a fresh host. The exit code when the host left through
  // DOS; nothing when `body` returned.
  std::optional<int> run(const std::function<void(host::Host&)>& body);
  // The whole program from its entry point.
  int run_program();

  const std::string& output() const { return console.output(); }

  machine::BufferConsole console;
  machine::Machine pc;
  std::unique_ptr<host::Host> host;
};

// A directory of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A shell command's standard output and exit code (-1 when it did not exit).
struct CommandResult {
  int exit_code = -1;
  std::string output;
};
CommandResult run_command(const std::string& command);

// The console text of a run that failed before the run loop.
std::string report(const std::string& message);

}  // namespace testing_support
