// Unpacks a compressed RCDATA resource of a module into a file.
#pragma once

#include <windows.h>

#include <string>

#include "storage/sx_header.h"

namespace sx {

// A missing resource raises EResNotFound; decode and file errors are raised as they come.
bool ExtractResource(HMODULE module, const char* resourceName, const std::string& targetPath, const TFileInfo& file,
                     const std::string& password);

}  // namespace sx
