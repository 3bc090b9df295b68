#include "tests/support/test_pc.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace testing_support {

TestPc::TestPc(machine::MachineConfig config, std::string input)
    : console(std::move(input)), pc(config, console) {}

std::optional<int> TestPc::run(const std::function<void(host::Host&)>& body) {
  host = std::make_unique<host::Host>(pc);
  bool returned = false;
  int code = 0;
  try {
    code = pc.run([&] {
      body(*host);
      returned = true;
      throw machine::ReturnToDos{0};
    });
  } catch (const std::logic_error&) {
    throw;
  }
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

std::string report(const std::string& message) {
  std::string text = "\r\n\r\n";
  for (char c : message) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text + "\r\n\r\nAverage frames per second: N/A\r\nTotal frames drawn:        0\r\n\r\n";
}

}  // namespace testing_support
