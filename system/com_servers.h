// COM servers that a setup registered, unregistered again by the undo of its run or by the
// product's uninstaller before their files go.
#pragma once

#include <string>

namespace sx {

// Calls the unregistration of the server at Path (in the run's view, as it was registered) only
// while the file holds the bytes that were registered (Digest, as FileDigest gives it): its own
// code runs, with the rights of the caller, so a file changed since is left alone. The file is
// held against writes from the check to the call. Empty when it was unregistered; else why not.
std::string UnregisterRecordedServer(const std::string& path, const std::string& digest);

}  // namespace sx
