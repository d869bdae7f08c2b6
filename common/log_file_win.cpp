#include <windows.h>

#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"

namespace sx {

bool UseLogFile(const std::string& path) {
  const std::string full = FullPathName(path);
  if (full.empty()) return false;
  const std::string folder = FolderPart(full);
  if (!folder.empty() && !ForceFolders(folder)) return false;
  {
    THandle file(::CreateFileW(TWidePath(full), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return false;
  }
  CurrentRun().DiagnosticLogFile = full;
  // What was logged before it was named is in it from now on too.
  WriteLogSoFar();
  return true;
}

}  // namespace sx
