// Windows side of the file seam.
#include <windows.h>

#include "rtl/os_file.h"
#include "rtl/wide_text.h"

namespace sx {

namespace {

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

// The mode says what to deny while Windows wants what to allow, so the cases are inverted: 0x0042
// gives 4 here and shares both reading and writing.
DWORD ShareFlags(uint16_t mode) {
  switch ((mode & 0xF0) >> 4) {
    case 2: return FILE_SHARE_READ;   // deny write
    case 3: return FILE_SHARE_WRITE;  // deny read
    case 4: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return 0;  // compatible, exclusive
  }
}

}  // namespace

int TOsFile::Open(const std::string& name, uint16_t mode, bool create) {
  Close();
  static const DWORD kAccess[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  DWORD access = create ? (GENERIC_READ | GENERIC_WRITE) : kAccess[(mode & 3) < 3 ? (mode & 3) : 0];
  HANDLE h = ::CreateFileW(TWidePath(name), access, ShareFlags(mode), nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  handle_ = h;
  lastError_ = h == INVALID_HANDLE_VALUE ? static_cast<int>(::GetLastError()) : 0;
  return lastError_;
}

bool TOsFile::IsOpen() const { return AsHandle(handle_) != INVALID_HANDLE_VALUE; }

// Reading at the end of a file succeeds with n at 0, so 0 means end of file and -1 a failure.
int32_t TOsFile::Read(void* buffer, int32_t count) {
  DWORD n = 0;
  if (count < 0 || !::ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(count), &n, nullptr)) {
    lastError_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t TOsFile::Write(const void* buffer, int32_t count) {
  DWORD n = 0;
  if (count < 0 || !::WriteFile(AsHandle(handle_), buffer, static_cast<DWORD>(count), &n, nullptr)) {
    lastError_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return static_cast<int32_t>(n);
}

int64_t TOsFile::Seek(int64_t offset, int origin) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
  if (!::SetFilePointerEx(AsHandle(handle_), distance, &result, method)) {
    lastError_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return result.QuadPart;
}

// SetEndOfFile cuts at the handle's own position, so the caller seeks to the wanted length first.
bool TOsFile::Truncate() {
  if (!::SetEndOfFile(AsHandle(handle_))) {
    lastError_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

bool TOsFile::Close() {
  if (!IsOpen()) return true;
  BOOL ok = ::CloseHandle(AsHandle(handle_));
  handle_ = INVALID_HANDLE_VALUE;
  if (!ok) lastError_ = static_cast<int>(::GetLastError());
  return ok != FALSE;
}

int32_t FileGetAttr(const std::string& name) {
  DWORD a = ::GetFileAttributesW(TWidePath(name));
  return a == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int32_t>(a);
}

bool FileSetAttr(const std::string& name, int32_t attributes) {
  return ::SetFileAttributesW(TWidePath(name), static_cast<DWORD>(attributes)) != FALSE;
}

bool DeleteFileAt(const std::string& name) { return ::DeleteFileW(TWidePath(name)) != FALSE; }

bool ReplaceFileWith(const std::string& source, const std::string& target) {
  return ::MoveFileExW(TWidePath(source), TWidePath(target), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace sx
