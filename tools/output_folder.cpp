/*
 * Writes files below a root folder through directory descriptors. Create walks from the root one
 * name at a time, each folder opened from its parent's descriptor, and returns a TOutputFile that
 * holds the last folder and a new temporary file. The caller writes, may set the time, and then
 * calls Commit, which closes the file and renames it within that folder; without a successful
 * Commit the destructor removes the temporary. Obstacle makes the same walk without creating
 * anything, and Commit still decides about the final name, since the folder may change in between.
 */
#include "tools/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/manifest.h"

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Splits a path into plain names for the walk: "a/./b/" gives a and b. A "/" part, as an absolute
// path has, or ".." is refused, because either would leave the folder that openat starts from.
std::vector<std::string> Parts(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative)
    if (!part.empty() && part != ".") parts.push_back(part.string());
  if (parts.empty()) throw EBadInput("empty path refused");
  for (const std::string& part : parts)
    if (part == ".." || part == "/") throw EBadInput(relative.string() + ": path leaving the folder refused");
  return parts;
}

// The kind of entry Name in Folder is, without following a link; 0 when there is none.
mode_t EntryType(int folder, const std::string& name) {
  struct stat st {};
  // A failure of any kind reads as no entry; in Commit the rename that follows then reports what
  // is wrong.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// Opens the folder Name inside Folder, creating it when Create is set. ENOENT without Create.
TFd OpenFolder(int folder, const std::string& name, bool create, const std::string& shown) {
  // The first pass may find nothing and make the folder, and the second opens it. EEXIST from
  // mkdirat is accepted because another process may have made the entry meanwhile; the second open
  // then judges what it is.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW guards only the last name of a path, which is why each call gets a single name.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return TFd(fd);
    const int error = errno;
    if (error == ELOOP) throw EBadInput(shown + ": is a symbolic link: not followed");
    if (error == ENOTDIR) throw EBadInput(shown + ": is in the way: it is not a folder");
    if (error != ENOENT || !create) throw EBadInput(shown + ": cannot be opened: " + Reason(error));
    if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST)
      throw EBadInput(shown + ": cannot be created: " + Reason(errno));
  }
  throw EBadInput(shown + ": cannot be opened: it changed while it was made");
}

// Shared by the whole process, and atomic so that files created at once in several threads draw
// different numbers.
std::atomic<unsigned> temporaryCount{0};

}  // namespace

// The old descriptor is closed only after the right-hand side was evaluated, so the walks can open
// a child from folder and assign it to folder. Without the self check, the object would keep a
// number it had just closed.
TFd& TFd::operator=(TFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

TFd::~TFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller now owns the descriptor; -1 keeps the destructor from closing it too.
int TFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

TOutputFile::TOutputFile(TFd folder, std::string name, std::string temporary, TFd file, std::string shownPath)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      file_(std::move(file)),
      shownPath_(std::move(shownPath)) {}

TOutputFile::~TOutputFile() {
  // folder_ is still open here, as members are destroyed after this body.
  if (!committed_) ::unlinkat(folder_.Get(), temporary_.c_str(), 0);
}

int32_t TOutputFile::Write(const void* buffer, int32_t count) {
  const char* at = static_cast<const char*>(buffer);
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
  // 0 sets no errno and is reported as a full disk.
  for (int32_t left = count; left > 0;) {
    const ssize_t n = ::write(file_.Get(), at, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EBadInput(shownPath_ + ": cannot be written: " + Reason(n < 0 ? errno : ENOSPC));
    at += n;
    left -= static_cast<int32_t>(n);
  }
  written_ += count;
  return count;
}

// Answers position queries without moving the descriptor: a zero offset from the current place
// gives the bytes written so far.
int64_t TOutputFile::Seek(int64_t offset, uint16_t origin) {
  if (offset != 0 || origin == soFromEnd) throw EBadInput(shownPath_ + ": is written from its start to its end");
  return origin == soFromCurrent ? written_ : 0;
}

void TOutputFile::SetTime(int64_t seconds) {
  // Needs the open descriptor, so it must come before Commit, and after the last Write, which
  // would set the modification time anew.
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::futimens(file_.Get(), times) != 0) throw EBadInput(shownPath_ + ": cannot be given its time: " + Reason(errno));
}

void TOutputFile::Commit(bool overwrite) {
  // Some file systems report a failed write only at close, so the file is closed before it takes
  // its final name. Release comes first so that file_ does not close the number again.
  if (::close(file_.Release()) != 0) throw EBadInput(shownPath_ + ": cannot be written: " + Reason(errno));
  const char* from = temporary_.c_str();
  const char* to = name_.c_str();
  if (overwrite) {
    // rename would replace a symbolic link or a fifo as readily as a file, so the type is looked
    // up first.
    const mode_t type = EntryType(folder_.Get(), name_);
    if (type != 0 && type != S_IFREG)
      throw EBadInput(shownPath_ + ": is in the way and not a regular file: not replaced");
    if (::renameat(folder_.Get(), from, folder_.Get(), to) != 0)
      throw EBadInput(shownPath_ + ": cannot be put in place: " + Reason(errno));
  } else if (::renameat2(folder_.Get(), from, folder_.Get(), to, RENAME_NOREPLACE) != 0) {
    int error = errno;
    // File systems without the flag still refuse to link over an existing entry.
    if (error == EINVAL || error == ENOSYS) {
      // The link leaves the file under both names, so the temporary one is then removed.
      error = ::linkat(folder_.Get(), from, folder_.Get(), to, 0) == 0 ? 0 : errno;
      if (error == 0) ::unlinkat(folder_.Get(), from, 0);
    }
    if (error == EEXIST) throw EBadInput(shownPath_ + ": exists: give --overwrite to replace it");
    if (error != 0) throw EBadInput(shownPath_ + ": cannot be put in place: " + Reason(error));
  }
  committed_ = true;
}

TOutputFolder::TOutputFolder(fs::path root) : root_(std::move(root)) {}

std::string TOutputFolder::Obstacle(const fs::path& relative, bool overwrite) const {
  const std::vector<std::string> parts = Parts(relative);
  TFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A missing root is no obstacle, as Create makes it.
  if (!folder.IsOpen()) return errno == ENOENT ? "" : root_.string() + ": cannot be opened: " + Reason(errno);
  fs::path shown = root_;
  for (size_t i = 0; i < parts.size(); ++i) {
    shown /= parts[i];
    const mode_t type = EntryType(folder.Get(), parts[i]);
    // Nothing can lie below a missing entry, so the walk ends here.
    if (type == 0) return "";
    if (type == S_IFLNK) return shown.string() + ": is a symbolic link: neither followed nor replaced";
    if (i + 1 == parts.size()) {
      if (type != S_IFREG) return shown.string() + ": is in the way and not a regular file";
      return overwrite ? "" : shown.string() + ": exists: give --overwrite to replace it";
    }
    if (type != S_IFDIR) return shown.string() + ": is in the way: it is not a folder";
    folder = OpenFolder(folder.Get(), parts[i], false, shown.string());
  }
  return "";
}

std::unique_ptr<TOutputFile> TOutputFolder::Create(const fs::path& relative) const {
  const std::vector<std::string> parts = Parts(relative);
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) throw EBadInput(root_.string() + ": cannot be created: " + ec.message());
  TFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen()) throw EBadInput(root_.string() + ": cannot be opened: " + Reason(errno));
  fs::path shown = root_;
  // Stops before the last part, which is the file's own name; an entry already there is left for
  // Commit to judge.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    shown /= parts[i];
    folder = OpenFolder(folder.Get(), parts[i], true, shown.string());
  }
  shown /= parts.back();
  // A name that says what it is, should the tool be killed before it is renamed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary =
        ".sxpack-" + std::to_string(::getpid()) + "-" + std::to_string(temporaryCount++) + ".partial";
    // O_EXCL makes a taken name fail with EEXIST, and the next round tries the next number. The
    // file lies in its final folder because rename cannot cross file systems.
    const int fd =
        ::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
      return std::make_unique<TOutputFile>(std::move(folder), parts.back(), temporary, TFd(fd), shown.string());
    if (errno != EEXIST) throw EBadInput(shown.string() + ": cannot be created: " + Reason(errno));
  }
  throw EBadInput(shown.string() + ": cannot be created: no free temporary name beside it");
}

}  // namespace sx::tools
