// A COM server for the tests: its registration exports write PATH.registered or
// PATH.unregistered beside the DLL, holding "COM" when the caller had initialised COM, and
// report success; a copy whose name holds "failing" reports failure instead.
#include <windows.h>

#include <string>

static HMODULE g_self = nullptr;

static HRESULT Mark(const char* suffix) {
  char path[MAX_PATH];
  ::GetModuleFileNameA(g_self, path, MAX_PATH);
  if (std::string(path).find("failing") != std::string::npos) return E_FAIL;
  // S_OK means nobody had: the call is undone at once.
  const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (initialised == S_OK) ::CoUninitialize();
  const char* state = initialised == S_OK ? "no COM" : "COM";
  HANDLE file =
      ::CreateFileA((std::string(path) + suffix).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ::WriteFile(file, state, static_cast<DWORD>(lstrlenA(state)), &written, nullptr);
  ::CloseHandle(file);
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return Mark(".registered"); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return Mark(".unregistered"); }

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD, LPVOID) {
  g_self = self;
  return TRUE;
}
