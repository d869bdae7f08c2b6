#include "common/folder_helpers.h"

#include <windows.h>

#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/wide_text.h"

namespace sx {

std::string GetTempDir() {
  const std::string dir = SystemText([](wchar_t* b, unsigned long n, const void*) { return ::GetTempPathW(n, b); });
  if (dir.empty()) throw EInOutError(static_cast<int>(::GetLastError()));
  return WithTrailingBackslash(dir);
}

bool FolderExists(const std::string& path) {
  switch (path.size()) {
    case 0:
    case 1: return false;
    case 2: return path[1] == ':';
    case 3: return path[1] == ':' && path[2] == '\\';
    default: break;
  }
  DWORD attributes = ::GetFileAttributesW(TWidePath(StripTrailingBackslash(path)));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ForceFolders(const std::string& path) {
  if (path.empty()) return false;
  if (FolderExists(path)) return true;
  const std::string folder = StripTrailingBackslash(path);
  const size_t cut = folder.find_last_of("\\:");
  // The parent keeps its delimiter, so the parent of C:\a is the root C:\.
  const std::string parent = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
  // A parent no shorter than the folder (a name ending in a colon) would recurse forever.
  if (parent.size() >= folder.size()) return false;
  if (!FolderExists(parent) && !ForceFolders(parent)) return false;
  return ::CreateDirectoryW(TWidePath(folder), nullptr) != FALSE;
}

}  // namespace sx
