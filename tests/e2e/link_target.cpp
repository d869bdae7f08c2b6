// Reads a shortcut back the way the shell does: prints "target=" the path it stores, in UTF-8,
// and with a second argument "same=yes" when that path leads to the file the argument names (in
// any form: a short name and the long form of one file are the same file), else "same=no".
// Exit code 1 when the link cannot be loaded or holds no path.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

bool Identity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE file = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(file, &info) != FALSE;
  ::CloseHandle(file);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  ::CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  wchar_t target[MAX_PATH + 1] = {};
  bool ok = SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
            SUCCEEDED(file->Load(argv[1], STGM_READ)) &&
            link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK && target[0] != L'\0';
  if (ok) std::printf("target=%s\n", Utf8(target).c_str());
  if (ok && argc == 3) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = Identity(target, a) && Identity((std::wstring(L"\\\\?\\") + argv[2]).c_str(), b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    std::printf("same=%s\n", same ? "yes" : "no");
  }
  if (file) file->Release();
  if (link) link->Release();
  ::CoUninitialize();
  return ok ? 0 : 1;
}
