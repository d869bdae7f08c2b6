/*
 * Defines the run's shared values with their defaults at start.
 */
#include "driver/run_state.h"

namespace sx {

std::string ModulePath;
TSetupSwitches Switches;
bool ExtractionCancelled = false;
bool RebootRequired = false;

}  // namespace sx
