#include "tests/support/test_pc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace testing_support {

TestPc::TestPc(machine::MachineConfig config, std::string input)
    : console(std::move(input)), pc(config, console) {}

std::optional<int> TestPc::run(const std::function<void(host::Host&)>& body) {
  host = std::make_unique<host::Host>(pc);
  bool returned = false;
  int code = pc.run([&] {
    body(*host);
    returned = true;
    throw machine::ReturnToDos{0};  // back through the machine's one way out
  });
  if (returned) return std::nullopt;
  return code;
}

int TestPc::run_program() {
  host = std::make_unique<host::Host>(pc);
  return pc.run([this] { host->host_main(); });
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "unchained-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name,
                                     const std::vector<uint8_t>& bytes) const {
  std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return file;
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string report(const std::string& message) {
  std::string text = "\r\n\r\n";
  for (char c : message) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text + "\r\n\r\nAverage frames per second: N/A\r\nTotal frames drawn:        0\r\n\r\n";
}

}  // namespace testing_support
