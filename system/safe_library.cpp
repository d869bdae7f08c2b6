/*
 * Narrows the process's DLL search order and keeps in one flag whether the newer search API took
 * effect, which decides how later loads by path are done.
 */
#include "system/safe_library.h"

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
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR);
  if (auto setDefault = KernelFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories"))
    g_defaultDirectoriesSet = setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
  // Older systems: at least the current folder leaves the search order.
  if (auto setDllDirectory = KernelFunction<SetDllDirectoryFn>("SetDllDirectoryA")) setDllDirectory("");
}

HMODULE LoadLibraryFromPath(const std::string& path) {
  // The LOAD_LIBRARY_SEARCH flags need the same system support as SetDefaultDllDirectories, so its
  // success decides whether they are used.
  if (g_defaultDirectoriesSet)
    return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace sx
