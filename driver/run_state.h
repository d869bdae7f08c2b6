// Process-wide values of the run, each with one writer.
#pragma once

#include <string>

#include "common/setup_switches.h"

namespace sx {

// The module named on the command line; empty when none.
extern std::string ModulePath;
// The switches of the command line, as the administrator gave them.
extern TSetupSwitches Switches;
// The extraction loop was left early (the user's cancel or an error answer).
extern bool ExtractionCancelled;
// Some files replace locked files at the next restart.
extern bool RebootRequired;

}  // namespace sx
