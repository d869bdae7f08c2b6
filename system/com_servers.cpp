#include "system/com_servers.h"

#include <windows.h>

#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/file_digest.h"
#include "system/native_view.h"
#include "system/setup_inf.h"

namespace sx {

TServerUndo UnregisterRecordedServer(const std::string& path, const std::string& digest) {
  THandle held;
  {
    TNativeFileAccess native;
    // Others may read (and load) it, no one may change or rename it until the call is done.
    held.Attach(::CreateFileW(TWidePath(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD error = ::GetLastError();
    if (!held.Valid())
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TServerUndo::FileGone
                                                                            : TServerUndo::Failed;
    if (digest.empty() || !SameText(FileDigest(path), digest)) return TServerUndo::FileChanged;
  }
  return TSetupInfFile::RegisterServer(path, false) ? TServerUndo::Unregistered : TServerUndo::Failed;
}

const char* ServerUndoText(TServerUndo undo) {
  switch (undo) {
    case TServerUndo::Unregistered: break;
    case TServerUndo::FileGone: return "its file is gone";
    case TServerUndo::FileChanged: return "its file was changed since it was registered";
    case TServerUndo::Failed: return "it could not be unregistered";
  }
  return "";
}

}  // namespace sx
