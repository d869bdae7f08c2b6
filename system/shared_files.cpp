#include "system/shared_files.h"

#include <windows.h>

#include <cstring>

#include "rtl/registry.h"
#include "rtl/string_list.h"
#include "system/path_macros.h"

namespace sx {

bool InSharedFolder(const std::string& path) {
  const std::string lower = LowerCase(path);
  auto inside = [&lower](const std::string& folder) {
    std::string prefix = LowerCase(folder);
    prefix += '\\';
    return lower.compare(0, prefix.size(), prefix) == 0;
  };
  return inside(GetCommonFilesDir()) || inside(GetSystemDir());
}

void CountSharedFile(const std::string& path, bool existed) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKey(kSharedDllsKey, true))
    throw ERegistryException(std::string("Cannot create HKEY_LOCAL_MACHINE\\") + kSharedDllsKey);
  uint32_t type = 0, count = existed ? 1 : 0;
  std::string bytes;
  if (registry.ReadRaw(path.c_str(), type, bytes) && type == REG_DWORD && bytes.size() == 4)
    std::memcpy(&count, bytes.data(), 4);
  registry.WriteInteger(path.c_str(), static_cast<int32_t>(count + 1));
}

}  // namespace sx
