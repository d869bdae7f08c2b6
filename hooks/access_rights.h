// Administrator rights, decided by trying what an installation does: create a file in the
// program-files, Windows and system folders, and write a value under three registry roots.
#pragma once

#include <windows.h>

#include <string>

namespace sx {

// All six tests in order, stopping at the first that fails.
bool HasAdminAccess();
// Folder may hold path macros. Leaves nothing behind: the test file and any folder it had to
// create are removed.
bool TestFolderWrite(const std::string& folder);
// Key is relative to Root; a key created for the test is deleted again.
bool TestRegistryWrite(HKEY root, const std::string& key);

}  // namespace sx
