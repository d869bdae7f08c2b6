// A COM server for the tests: its registration exports write PATH.registered or
// PATH.unregistered beside the DLL and report success.
#include <windows.h>

#include <string>

static HMODULE g_self = nullptr;

static void Mark(const char* suffix) {
  char path[MAX_PATH];
  ::GetModuleFileNameA(g_self, path, MAX_PATH);
  HANDLE file = ::CreateFileA((std::string(path) + suffix).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ::CloseHandle(file);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  Mark(".registered");
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  Mark(".unregistered");
  return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD, LPVOID) {
  g_self = self;
  return TRUE;
}
