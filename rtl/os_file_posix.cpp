// POSIX side of the file seam: sharing modes have no equivalent and are ignored; the
// read-only attribute is the owner's write permission.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rtl/exceptions.h"
#include "rtl/os_file.h"

namespace sx {

namespace {

// Several errno values share one Windows number. A missing parent directory also gives ENOENT and
// so reports kFileNotFound; kPathNotFound means that a component of the path is not a directory.
int WindowsError(int err) {
  switch (err) {
    case ENOENT: return oserr::kFileNotFound;
    case ENOTDIR: return oserr::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return oserr::kAccessDenied;
    case EBUSY:
    case ETXTBSY: return oserr::kSharingViolation;
    case ENOSPC: return 112;  // disk full
    case EMFILE: return 4;    // too many open files
    default: return 31;       // general failure
  }
}

}  // namespace

int TOsFile::Open(const std::string& name, uint16_t mode, bool create) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  // The access bits are cleared first because they form a number, not flags: on Linux O_WRONLY (1)
  // combined with O_RDWR (2) would give 3, which is neither.
  if (create) flags = (flags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_TRUNC;
  fd_ = ::open(name.c_str(), flags, 0666);
  lastError_ = fd_ < 0 ? WindowsError(errno) : 0;
  return lastError_;
}

bool TOsFile::IsOpen() const { return fd_ >= 0; }

// A call interrupted by a signal before it moved data starts over. The result may be less than
// count, and 0 for a positive count means end of file.
int32_t TOsFile::Read(void* buffer, int32_t count) {
  if (count < 0) return -1;
  ssize_t n;
  do n = ::read(fd_, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  if (n < 0) lastError_ = WindowsError(errno);
  return static_cast<int32_t>(n);
}

int32_t TOsFile::Write(const void* buffer, int32_t count) {
  if (count < 0) return -1;
  ssize_t n;
  do n = ::write(fd_, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  if (n < 0) lastError_ = WindowsError(errno);
  return static_cast<int32_t>(n);
}

int64_t TOsFile::Seek(int64_t offset, int origin) {
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) lastError_ = WindowsError(errno);
  return static_cast<int64_t>(r);
}

// ftruncate takes a length, so a seek by 0 first fetches the current position, which itself stays
// put.
bool TOsFile::Truncate() {
  off_t here = ::lseek(fd_, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(fd_, here) != 0) {
    lastError_ = WindowsError(errno);
    return false;
  }
  return true;
}

bool TOsFile::Close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  // Forgotten even if close failed, so that a second Close or the destructor cannot close a number
  // the system has since given to another file.
  fd_ = -1;
  if (r != 0) lastError_ = WindowsError(errno);
  return r == 0;
}

int32_t FileGetAttr(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return -1;
  int32_t attributes = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= faReadOnly;
  return attributes;
}

bool FileSetAttr(const std::string& name, int32_t attributes) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only drops the write bits of owner, group and others; clearing it gives back the
  // owner's alone: 0664 becomes 0444, then 0644.
  mode = (attributes & faReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  return ::chmod(name.c_str(), mode) == 0;
}

bool DeleteFileAt(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool ReplaceFileWith(const std::string& source, const std::string& target) {
  return ::rename(source.c_str(), target.c_str()) == 0;
}

}  // namespace sx
