#include "system/native_view.h"

#include <windows.h>

#include "rtl/registry.h"

namespace sx {

namespace {

bool Native = false;

// Not on 32-bit Windows of every version: looked up.
template <typename TFn>
TFn Kernel32(const char* name) {
  return reinterpret_cast<TFn>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), name)));
}

}  // namespace

bool Is64BitWindows() {
  wchar_t folder[MAX_PATH];
  // SysWOW64 exists exactly where 32-bit programs run beside 64-bit ones.
  return ::GetSystemWow64DirectoryW(folder, MAX_PATH) - 1u < MAX_PATH - 1u;
}

void SetNativeView(bool native) {
  Native = native;
  TRegistry::SetView(native ? KEY_WOW64_64KEY : 0);
}

bool NativeView() { return Native; }

TNativeFileAccess::TNativeFileAccess() {
  if (!Native) return;
  using TDisable = BOOL(WINAPI*)(PVOID*);
  if (auto disable = Kernel32<TDisable>("Wow64DisableWow64FsRedirection")) off_ = disable(&old_) != FALSE;
}

TNativeFileAccess::~TNativeFileAccess() {
  if (!off_) return;
  using TRevert = BOOL(WINAPI*)(PVOID);
  if (auto revert = Kernel32<TRevert>("Wow64RevertWow64FsRedirection")) revert(old_);
}

}  // namespace sx
