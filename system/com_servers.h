// COM servers that a setup registered, unregistered again by the undo of its run or by the
// product's uninstaller before their files go.
#pragma once

#include <string>

namespace sx {

enum class TServerUndo {
  Unregistered,
  FileGone,     // nothing is left to ask: its classes stay
  FileChanged,  // not the bytes that were registered: not called, its classes stay
  Failed,       // cannot be opened, or its unregistration failed: may be tried again
};

// Calls the unregistration of the server at Path (in the run's view, as it was registered) only
// while the file holds the bytes that were registered (Digest, as FileDigest gives it): its own
// code runs, with the rights of the caller, so a file changed since is left alone. The file is
// held against writes from the check to the call.
TServerUndo UnregisterRecordedServer(const std::string& path, const std::string& digest);

// Why a server stays registered, for the log and the final notice.
const char* ServerUndoText(TServerUndo undo);

}  // namespace sx
