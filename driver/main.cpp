// Entry point of the setup stub.
#include <windows.h>

namespace {

// Takes the current folder out of the DLL search order before anything is loaded, so that
// a DLL planted beside a downloaded setup.exe is never picked up.
void RestrictDllSearch() {
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR);
  auto setDllDirectory = reinterpret_cast<SetDllDirectoryFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDllDirectoryA")));
  if (setDllDirectory) setDllDirectory("");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  return 0;
}
