// A folder past the classic limit inside a test's temporary folder, made in the long form and
// removed with the files named through it before the temporary folder goes (its clean-up takes
// no such path).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace sx::test {

class TLongFolder {
 public:
  explicit TLongFolder(const TTempDir& dir) : path_(dir.Path()) {
    for (const char letter : {'a', 'b', 'c'}) {
      path_.append("\\").append(100, letter);
      made_.push_back(Long(path_));
      ::CreateDirectoryW(made_.back().c_str(), nullptr);
    }
  }
  TLongFolder(const TLongFolder&) = delete;
  TLongFolder& operator=(const TLongFolder&) = delete;
  ~TLongFolder() {
    for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
    for (auto at = made_.rbegin(); at != made_.rend(); ++at) ::RemoveDirectoryW(at->c_str());
  }
  const std::string& Path() const { return path_; }
  // Path of Name inside the folder; the file goes with the folder.
  std::string File(const std::string& name) {
    const std::string path = path_ + "\\" + name;
    files_.push_back(Long(path));
    return path;
  }

 private:
  // ASCII paths only: the tests' temporary folders have such names.
  static std::wstring Long(const std::string& path) { return L"\\\\?\\" + std::wstring(path.begin(), path.end()); }
  std::string path_;
  std::vector<std::wstring> made_, files_;
};

}  // namespace sx::test
