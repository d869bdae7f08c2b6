// The module from which dialog templates are loaded: the program, or the package's library.
#pragma once

#include <windows.h>

namespace sx {

extern HMODULE DialogModule;

}  // namespace sx
