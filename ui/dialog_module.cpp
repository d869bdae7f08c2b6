/*
 * Initially selects the running program, whose handle a null name returns.
 */
#include "ui/dialog_module.h"

namespace sx {

HMODULE DialogModule = ::GetModuleHandleA(nullptr);

}  // namespace sx
