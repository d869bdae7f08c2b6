// Starts a product's registered uninstall command exactly as the system's list of installed
// programs does: the value as it stands, handed to CreateProcess, and waits for it.
//   run_registered PRODUCT [UninstallString|SilentUninstall]  ->  prints "exit=CODE", ends with it
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string key = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + argv[1];
  const char* value = argc > 2 ? argv[2] : "UninstallString";
  char command[4096] = {};
  DWORD size = sizeof command - 1;
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, command, &size) != ERROR_SUCCESS)
    return 3;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 4;
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // The whole code: Wine hands Linux only its low byte.
  std::printf("exit=%lu\n", static_cast<unsigned long>(code));
  return static_cast<int>(code);
}
