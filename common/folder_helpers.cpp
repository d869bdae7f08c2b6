#include "common/folder_helpers.h"

#include <windows.h>

#include "common/text_helpers.h"
#include "rtl/exceptions.h"

namespace sx {

std::string GetTempDir() {
  std::string dir(255, '\0');
  DWORD n = ::GetTempPathA(255, dir.data());
  if (n >= 255) {
    // Longer than the classic buffer: ask again with the room it needs.
    dir.assign(n + 1, '\0');
    n = ::GetTempPathA(n + 1, dir.data());
  }
  if (n == 0 || n >= dir.size()) throw EInOutError(static_cast<int>(::GetLastError()));
  dir.resize(n);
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
  DWORD attributes = ::GetFileAttributesA(StripTrailingBackslash(path).c_str());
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
  return ::CreateDirectoryA(folder.c_str(), nullptr) != FALSE;
}

}  // namespace sx
