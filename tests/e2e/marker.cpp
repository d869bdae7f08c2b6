// A program for the tests to run: writes its own path + ".ran" holding its command line.
#include <windows.h>

#include <string>

int main() {
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string marker = std::string(self) + ".ran";
  HANDLE file = ::CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  const char* line = ::GetCommandLineA();
  DWORD written = 0;
  ::WriteFile(file, line, static_cast<DWORD>(lstrlenA(line)), &written, nullptr);
  ::CloseHandle(file);
  return 0;
}
