// Starts a product's registered uninstall command exactly as a caller of the list of installed
// programs does, and waits for it. Wide throughout, as the system is: a product's name or paths
// may lie outside the code page.
//   run_registered [--user] [--cmd|--shell] PRODUCT [VALUE] [EXTRA]  ->  prints "exit=CODE",
//   ends with it. VALUE defaults to UninstallString; EXTRA is appended to the command line,
//   quoted (a /LOG= of the test's). --user reads the user's list (HKEY_CURRENT_USER) instead of
//   the machine's. How the value is started:
//   (default)  handed to CreateProcess as it stands, as the system's list does;
//   --cmd      as `cmd /c VALUE`, by the system's own cmd (the 64-bit one on 64-bit Windows,
//              which a 32-bit program reaches through Sysnative), as a management agent does;
//              prints "cmd=64-bit" or "cmd=32-bit", the kind of cmd that ran;
//   --shell    split by the shell's rule (the program up to the first blank outside quotes,
//              its quotes removed; the rest its parameters) and handed to ShellExecuteEx.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool IsWow64() {
  BOOL wow64 = FALSE;
  return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

// The process's exit code, once it has ended; the handle is closed.
DWORD WaitAndClose(HANDLE process) {
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  return code;
}

int StartDirectly(std::wstring line, DWORD& code) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 4;
  ::CloseHandle(info.hThread);
  code = WaitAndClose(info.hProcess);
  return 0;
}

int StartThroughCmd(const std::wstring& line, DWORD& code) {
  wchar_t windows[MAX_PATH] = {};
  if (::GetSystemWindowsDirectoryW(windows, MAX_PATH) == 0) return 5;
  const std::wstring cmd = std::wstring(windows) + (IsWow64() ? L"\\Sysnative\\cmd.exe" : L"\\System32\\cmd.exe");
  DWORD kind = 0;
  if (!::GetBinaryTypeW(cmd.c_str(), &kind)) return 5;
  std::printf("cmd=%s\n", kind == SCS_64BIT_BINARY ? "64-bit" : "32-bit");
  std::wstring command = L"\"" + cmd + L"\" /c " + line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return 4;
  ::CloseHandle(info.hThread);
  code = WaitAndClose(info.hProcess);
  return 0;
}

int StartThroughShell(const std::wstring& line, DWORD& code) {
  std::wstring program = line;
  const std::wstring params = ::PathGetArgsW(line.c_str());
  ::PathRemoveArgsW(program.data());
  program.resize(std::wcslen(program.c_str()));
  ::PathUnquoteSpacesW(program.data());
  program.resize(std::wcslen(program.c_str()));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = program.c_str();
  info.lpParameters = params.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return 4;
  code = WaitAndClose(info.hProcess);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  int next = 1;
  HKEY root = HKEY_LOCAL_MACHINE;
  enum { kDirect, kCmd, kShell } how = kDirect;
  for (; next < argc && argv[next][0] == L'-' && argv[next][1] == L'-'; ++next) {
    const std::wstring flag = argv[next];
    if (flag == L"--user")
      root = HKEY_CURRENT_USER;
    else if (flag == L"--cmd")
      how = kCmd;
    else if (flag == L"--shell")
      how = kShell;
    else
      return 2;
  }
  if (next >= argc) return 2;
  const std::wstring key = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + argv[next];
  const wchar_t* value = argc > next + 1 ? argv[next + 1] : L"UninstallString";
  wchar_t command[4096] = {};
  DWORD size = sizeof command - sizeof(wchar_t);
  if (::RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, command, &size) != ERROR_SUCCESS) return 3;
  std::wstring line = command;
  if (argc > next + 2) line += std::wstring(L" \"") + argv[next + 2] + L"\"";
  DWORD code = 0;
  const int failed = how == kCmd     ? StartThroughCmd(line, code)
                     : how == kShell ? StartThroughShell(line, code)
                                     : StartDirectly(line, code);
  if (failed) return failed;
  // The whole code: Wine hands Linux only its low byte.
  std::printf("exit=%lu\n", static_cast<unsigned long>(code));
  return static_cast<int>(code);
}
