/*
 * Keeps one unshared Win32 handle from creation to rename: the constructor creates the file, the
 * stream calls move bytes through the handle, and TakeName renames the file while it is still
 * open. Callers check Created first, since a taken name leaves no handle to work on.
 */
#include "driver/target_file.h"

#include <cstddef>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/wide_text.h"

namespace sx {

TTargetFile::TTargetFile(const std::string& path) {
  // DELETE access is what lets TakeName rename through this handle.
  const HANDLE made = ::CreateFileW(TWidePath(path), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // Taken before Attach, because a later system call may overwrite the last error.
  const DWORD error = ::GetLastError();
  file_.Attach(made);
  if (!file_ && error != ERROR_FILE_EXISTS) throw EFCreateError(path, static_cast<int>(error));
}

bool TTargetFile::TakeName(const std::string& path, bool replace) {
  const TWidePath name(path);
  const size_t head = offsetof(FILE_RENAME_INFO, FileName) / sizeof(wchar_t);
  TWide room = TWide::Room(head + static_cast<size_t>(name.Length()) + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.Data());
  info->ReplaceIfExists = replace;
  // In bytes, without the terminator: "a.txt" gives 10.
  info->FileNameLength = static_cast<DWORD>(name.Length() * sizeof(wchar_t));
  std::memcpy(info->FileName, static_cast<const wchar_t*>(name), info->FileNameLength);
  return ::SetFileInformationByHandle(file_.Get(), FileRenameInfo, info,
                                      static_cast<DWORD>(room.Length() * sizeof(wchar_t))) != FALSE;
}

int32_t TTargetFile::Read(void* buffer, int32_t count) {
  DWORD n = 0;
  // A failed read and the end of the file both come back as 0.
  if (count <= 0 || !::ReadFile(file_.Get(), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return static_cast<int32_t>(n);
}

int32_t TTargetFile::Write(const void* buffer, int32_t count) {
  DWORD n = 0;
  if (count <= 0 || !::WriteFile(file_.Get(), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return static_cast<int32_t>(n);
}

int64_t TTargetFile::Seek(int64_t offset, uint16_t origin) {
  LONG high = static_cast<LONG>(offset >> 32);
  const DWORD method = origin == soFromCurrent ? FILE_CURRENT : origin == soFromEnd ? FILE_END : FILE_BEGIN;
  const DWORD low = ::SetFilePointer(file_.Get(), static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
  // 0xFFFFFFFF is also a valid low half, as at position 4294967295, so only the last error tells a
  // failure from that position.
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

}  // namespace sx
