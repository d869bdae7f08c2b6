// A program for the tests to run: writes its own path + ".ran" holding its command line, then
// waits SX_MARKER_SLEEP_MS milliseconds (if set), so that a test can watch what waits for it,
// shows SX_MARKER_WINDOW in a message box until it is answered (if set), and exits with
// SX_MARKER_EXIT (if set).
#include <windows.h>

#include <cstdlib>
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
  char wait[16] = {};
  if (::GetEnvironmentVariableA("SX_MARKER_SLEEP_MS", wait, sizeof wait) > 0) ::Sleep(static_cast<DWORD>(atoi(wait)));
  char window[256] = {};
  if (::GetEnvironmentVariableA("SX_MARKER_WINDOW", window, sizeof window) > 0)
    ::MessageBoxA(nullptr, window, "Marker", MB_OK);
  char code[16] = {};
  return ::GetEnvironmentVariableA("SX_MARKER_EXIT", code, sizeof code) > 0 ? atoi(code) : 0;
}
