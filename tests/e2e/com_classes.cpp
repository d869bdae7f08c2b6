// A COM server for the tests that registers as servers do: its class under
// HKEY_CLASSES_ROOT\CLSID, whose InprocServer32 names the DLL; unregistering removes the class
// (and fails while DLL.refuse exists).
// Built for 32-bit programs by the toolchain, and for 64-bit ones freestanding (no runtime: it
// calls the system alone).
#include <windows.h>

static HMODULE g_self = nullptr;
static const wchar_t kClass[] = L"CLSID\\{6F1C2B9E-3D4A-4E5F-9A8B-7C6D5E4F3A2B}";
static const wchar_t kServer[] = L"CLSID\\{6F1C2B9E-3D4A-4E5F-9A8B-7C6D5E4F3A2B}\\InprocServer32";

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(g_self, path, MAX_PATH);
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, kServer, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  const LONG written = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                        static_cast<DWORD>((::lstrlenW(path) + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return written == ERROR_SUCCESS ? S_OK : E_FAIL;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  // A test makes it fail by a file beside it, named as the DLL with ".refuse" added.
  wchar_t refuse[MAX_PATH + 8];
  ::GetModuleFileNameW(g_self, refuse, MAX_PATH);
  ::lstrcatW(refuse, L".refuse");
  if (::GetFileAttributesW(refuse) != INVALID_FILE_ATTRIBUTES) return E_FAIL;
  const LONG removed = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kClass);
  return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD, LPVOID) {
  g_self = self;
  return TRUE;
}
