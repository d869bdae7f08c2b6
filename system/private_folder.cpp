#include "system/private_folder.h"

#include <windows.h>

#include "common/folder_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"

namespace sx {

std::string MakePrivateTempFolder() {
  const std::string temp = GetTempDir();
  // CreateDirectory fails on a name that exists, so the folder that is made is new and ours.
  DWORD seed = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    const std::string folder = temp + Format("sx%08X", static_cast<unsigned>(seed)) + "\\";
    if (::CreateDirectoryW(TWidePath(folder), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw EInOutError(static_cast<int>(::GetLastError()));
}

void RemovePrivateTempFolder(const std::string& folder) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW found;
  {
    TFindHandle find(::FindFirstFileW(TWidePath(folder + "*"), &found));
    if (find.Valid()) {
      do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const TWidePath path(folder + Utf8Of(found.cFileName));
        if (!::DeleteFileW(path)) ::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      } while (::FindNextFileW(find.Get(), &found));
    }
  }
  const TWidePath bare(folder.substr(0, folder.size() - 1));
  if (!::RemoveDirectoryW(bare)) ::MoveFileExW(bare, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace sx
