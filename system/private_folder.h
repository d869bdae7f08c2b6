// A folder of the run's own under the temporary folder, for the code that the package unpacks:
// a fixed name in the shared temporary folder could be planted or taken by someone else.
#pragma once

#include <string>

namespace sx {

// Creates a new, empty folder under the temporary folder and returns it with a trailing
// backslash. Raises EInOutError when none can be made.
std::string MakePrivateTempFolder();
// Deletes the files in Folder and the folder itself; what cannot be deleted now goes at the
// next restart.
void RemovePrivateTempFolder(const std::string& folder);

}  // namespace sx
