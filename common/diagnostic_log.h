// Process-wide state of the diagnostic log.
#pragma once

namespace sx {

// Run without dialogs; every message goes to the diagnostic log. Set once, from the package's
// options, while the header is read.
extern bool SilentMode;

}  // namespace sx
