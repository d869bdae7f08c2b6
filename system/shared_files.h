// Files that several products install: each full path is counted under the system's
// SharedDLLs key, so that only the last product to go removes the file.
#pragma once

#include <string>

namespace sx {

// Below HKEY_LOCAL_MACHINE, in the product's registry view; one REG_DWORD per full path.
inline constexpr const char* kSharedDllsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Whether Path lies in a folder that products share by convention: the common files folder or
// the system folder.
bool InSharedFolder(const std::string& path);

// One more product uses Path. A file that was there before (Existed) without a count starts at
// 2: whoever installed it counts too. Written through the registry object, so that the run's
// journal puts the count back when the run fails.
void CountSharedFile(const std::string& path, bool existed);

}  // namespace sx
