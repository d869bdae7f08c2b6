// Loads a DLL by bare name, as code asks the system for a DLL, and tells where it came from:
// exit 0 when it is the one beside this program, 1 when it came from elsewhere, 2 when none
// loaded. With "restrict" the program first restricts its DLL search as the stub does.
#include <windows.h>

#include <cstring>
#include <string>

#include "system/safe_library.h"

static std::string FolderOf(const char* path) {
  std::string s = path;
  return s.substr(0, s.find_last_of('\\'));
}

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  if (argc > 2 && std::strcmp(argv[2], "restrict") == 0) sx::RestrictDllSearch();
  HMODULE module = ::LoadLibraryA(argv[1]);
  if (!module) return 2;
  char self[MAX_PATH], loaded[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  ::GetModuleFileNameA(module, loaded, MAX_PATH);
  return _stricmp(FolderOf(self).c_str(), FolderOf(loaded).c_str()) == 0 ? 0 : 1;
}
