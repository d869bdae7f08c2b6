// Writing extracted files under one folder and nowhere else. Every folder on a file's way is
// opened relative to its parent without following symbolic links, and a file is written
// under a temporary name beside its place and renamed into it when it is whole: a link
// planted inside the folder cannot lead a write outside it, and no half-written file is left.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "rtl/stream.h"

namespace sx::tools {

// A file descriptor, closed with the object.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  TFd(TFd&& other) noexcept : fd_(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd();
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// A file on its way into the output folder. Write raises EBadInput naming the file; a file
// that is not committed is removed with the object.
class TOutputFile : public TStream {
 public:
  TOutputFile(TFd folder, std::string name, std::string temporary, TFd file, std::string shownPath);
  ~TOutputFile() override;
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  // Puts the whole file in its place. Without Overwrite an entry already there is refused;
  // with it a regular file is replaced (the entry, never the file's data through a link).
  void Commit(bool overwrite);
  // Gives the file Seconds (since 1970, UTC) as its modification and access time.
  void SetTime(int64_t seconds);
  const std::string& ShownPath() const { return shownPath_; }

 private:
  TFd folder_;
  std::string name_, temporary_;
  TFd file_;
  std::string shownPath_;
  int64_t written_ = 0;
  bool committed_ = false;
};

class TOutputFolder {
 public:
  // The folder that the user named: symbolic links in Root itself are followed.
  explicit TOutputFolder(std::filesystem::path root);

  // What stands in the way of writing Relative, for a check of every file before anything is
  // written: a symbolic link at any level, something that is not a folder on the way, or an
  // entry at the place itself (a regular file is fine with Overwrite). Empty when nothing.
  std::string Obstacle(const std::filesystem::path& relative, bool overwrite) const;

  // Creates the folders on the way (the root too) and a new file to become Relative. Raises
  // EBadInput naming the path when a link or a file is on the way or the system refuses.
  std::unique_ptr<TOutputFile> Create(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path root_;
};

}  // namespace sx::tools
