#include "common/diagnostic_log.h"

namespace sx {

bool SilentMode = false;

}  // namespace sx
