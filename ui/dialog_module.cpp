/*
 * Defines the shared template module handle, initially the running executable's own.
 */
#include "ui/dialog_module.h"

namespace sx {

HMODULE DialogModule = ::GetModuleHandleW(nullptr);

}  // namespace sx
