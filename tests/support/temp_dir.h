// A fresh folder for one test, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace sx::test {

class TTempDir {
 public:
  TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  ~TTempDir();
  const std::string& Path() const { return path_; }
  // Path of Name inside the folder, with the platform's separator.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Whole file contents, or empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace sx::test
