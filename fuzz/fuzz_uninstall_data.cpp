// The uninstaller's reader of data files on arbitrary text (anyone who can write the data
// file's folder can hand it anything): what it accepts names only what a setup can have made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uninstall/uninstall_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sx::TUninstallData parsed;
  try {
    parsed = sx::ParseUninstallData(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const sx::EUninstallDataError&) {
    return 0;
  }
  for (const auto* list : {&parsed.Files, &parsed.Folders})
    for (const std::string& path : *list)
      if (!sx::IsPlainDrivePath(path)) std::abort();
  for (const sx::TRegistryItem& item : parsed.Registry)
    if (item.Key.empty()) std::abort();
  sx::TUninstallScope user;
  user.PerUser = true;
  user.UserFolders = {"C:\\Users\\Ann"};
  sx::OutOfScope(parsed, user);
  sx::OutOfScope(parsed, sx::TUninstallScope());
  return 0;
}
