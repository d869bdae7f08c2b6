// Starts a product's registered uninstall command exactly as the system's list of installed
// programs does: the value as it stands, handed to CreateProcess, and waits for it. Wide
// throughout, as the system is: a product's name or paths may lie outside the code page.
//   run_registered PRODUCT [UninstallString|SilentUninstall] [EXTRA]  ->  prints "exit=CODE",
//   ends with it; EXTRA is appended to the command line (a /LOG= of the test's).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  const std::wstring key = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + argv[1];
  const wchar_t* value = argc > 2 ? argv[2] : L"UninstallString";
  wchar_t command[4096] = {};
  DWORD size = sizeof command - sizeof(wchar_t);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, command, &size) != ERROR_SUCCESS)
    return 3;
  std::wstring line = command;
  if (argc > 3) line += std::wstring(L" \"") + argv[3] + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 4;
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // The whole code: Wine hands Linux only its low byte.
  std::printf("exit=%lu\n", static_cast<unsigned long>(code));
  return static_cast<int>(code);
}
