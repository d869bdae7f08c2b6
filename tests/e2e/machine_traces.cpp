// Lists the places of the registry where a setup or a test leaves traces, in both hives and
// both views, one line each, so that the harness can tell what a test left behind:
//   machine_traces OUT      writes UTF-8 lines "VIEW\KEY" for a key, "VIEW\KEY<tab>NAME" for a value
// VIEW is HKLM32, HKLM64, HKCU32 or HKCU64. Exit code 0, or 2 when OUT cannot be written.
#include <windows.h>

#include <string>
#include <vector>

#include "rtl/win_handles.h"

namespace {

enum class TWhat { Keys, Values };

struct TPlace {
  const wchar_t* Key;
  TWhat What;
};

// The roots of what a package writes (its own keys, its classes, its registration, the
// programs started at logon) and of what a test of the rename at restart changes.
constexpr TPlace kPlaces[] = {
    {L"", TWhat::Values},
    {L"Software", TWhat::Keys},
    {L"Software", TWhat::Values},
    {L"Software\\Classes", TWhat::Keys},
    {L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", TWhat::Keys},
    {L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", TWhat::Values},
    {L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", TWhat::Values},
    {L"System\\CurrentControlSet\\Control\\Session Manager", TWhat::Values},
};

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void List(HKEY root, REGSAM view, const TPlace& place, const std::wstring& prefix, std::string& out) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, place.Key, 0, KEY_READ | view, &raw) != ERROR_SUCCESS) return;
  sx::TRegKey key(raw);
  const std::wstring base = prefix + (*place.Key ? L"\\" + std::wstring(place.Key) : std::wstring());
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD size = 16384;
    const LONG got = place.What == TWhat::Keys
                         ? ::RegEnumKeyExW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr)
                         : ::RegEnumValueW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (got == ERROR_MORE_DATA) continue;
    if (got != ERROR_SUCCESS) break;
    out += Utf8(base + (place.What == TWhat::Keys ? L"\\" : L"\t") + std::wstring(name, size)) + "\n";
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc != 2) return 2;
  std::string out;
  const struct {
    HKEY Root;
    REGSAM View;
    const wchar_t* Name;
  } hives[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"HKLM32"},
               {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"HKLM64"},
               {HKEY_CURRENT_USER, KEY_WOW64_32KEY, L"HKCU32"},
               {HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"HKCU64"}};
  for (const auto& hive : hives)
    for (const auto& place : kPlaces) List(hive.Root, hive.View, place, hive.Name, out);
  sx::THandle file(::CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  ::LocalFree(argv);
  if (!file || !::WriteFile(file.Get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr)) return 2;
  return 0;
}
