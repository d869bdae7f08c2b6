#include "driver/run_state.h"

namespace sx {

std::string ModulePath;
bool ExtractionCancelled = false;
bool RebootRequired = false;

}  // namespace sx
