#include "system/safe_library.h"
#include "rtl/wide_text.h"

namespace sx {

namespace {

bool g_defaultDirectoriesSet = false;

template <typename T>
T KernelFunction(const char* name) {
  // Looked up at run time, since a static import would keep the program from starting where the
  // function does not exist.
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(kernel, name))) : nullptr;
}

}  // namespace

void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  if (auto setDefault = KernelFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories"))
    g_defaultDirectoriesSet = setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
  // Older systems: at least the current folder leaves the search order.
  if (auto setDllDirectory = KernelFunction<SetDllDirectoryFn>("SetDllDirectoryW")) setDllDirectory(L"");
}

HMODULE LoadLibraryFromPath(const std::string& path) {
  if (g_defaultDirectoriesSet)
    return ::LoadLibraryExW(TWidePath(path), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return ::LoadLibraryExW(TWidePath(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace sx
