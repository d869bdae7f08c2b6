// Loading code without letting a planted DLL in: the search path is the system folder, and
// a package's DLLs are loaded by full path with their own folder searched for what they need.
#pragma once

#include <windows.h>

#include <string>

namespace sx {

// The program's first act: DLLs are then looked for in the system folder only.
void RestrictDllSearch();
// Loads the DLL at Path (a full path); nullptr on failure.
HMODULE LoadLibraryFromPath(const std::string& path);

}  // namespace sx
