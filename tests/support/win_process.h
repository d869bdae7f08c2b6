// Helpers of the Win32 tests: build paths as Wine sees them, and run a program to its end.
#pragma once

#include <windows.h>

#include <string>

#include "rtl/win_handles.h"

namespace sx::test {

// The build passes Unix paths; under Wine the root is drive Z.
inline std::string WinPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The program's exit code, or -1 when it did not start or end within the time.
inline long RunToEnd(const std::string& program, DWORD timeoutMs = 30000) {
  std::string command = "\"" + program + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  THandle process(pi.hProcess), thread(pi.hThread);
  if (::WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process.Get(), &code);
  return static_cast<long>(code);
}

}  // namespace sx::test
