// Folder helpers on the Windows file system.
#pragma once

#include <string>

namespace sx {

// The system's temporary folder, ending with a backslash.
std::string GetTempDir();
// A bare drive ("D:") or drive root ("D:\") counts as existing without looking at it.
bool FolderExists(const std::string& path);
// Creates the folder and its missing parents; true when the folder exists afterwards.
bool ForceFolders(const std::string& path);

}  // namespace sx
