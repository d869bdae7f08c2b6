/*
 * Proves that the log can be written by resolving its full path, making its folder and creating
 * the file, and only then stores the name in DiagnosticLogFile.
 */
#include <windows.h>

#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "rtl/win_handles.h"

namespace sx {

bool UseLogFile(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  const DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, full.data(), nullptr);
  // For a buffer that is too small the call returns the size it needs, so n >= MAX_PATH means the
  // path did not fit.
  if (n == 0 || n >= MAX_PATH) return false;
  full.resize(n);
  const std::string folder = FolderPart(full);
  if (!folder.empty() && !ForceFolders(folder)) return false;
  THandle file(::CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  DiagnosticLogFile = full;
  return true;
}

}  // namespace sx
