/*
 * Gives a test its own folder below the system's temporary folder and reads or writes whole files
 * as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace sx::test {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  std::random_device seed;
  // The random number keeps test programs running side by side apart, the counter keeps the
  // objects of one process apart.
  fs::path p = fs::temp_directory_path() / ("sxtest-" + std::to_string(seed()) + "-" + std::to_string(counter++));
  fs::create_directories(p);
  path_ = p.string();
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // Read-only files made by a test would otherwise stop the removal on Windows.
  for (auto& entry : fs::recursive_directory_iterator(path_, ignored))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  // With an error code the removal does not throw from the destructor; a file still held open
  // stays behind.
  fs::remove_all(path_, ignored);
}

std::string TTempDir::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

std::string ReadWholeFile(const std::string& path) {
  // Binary mode keeps CR LF pairs as they are.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace sx::test
