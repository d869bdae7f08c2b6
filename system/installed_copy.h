// A product that is registered already: the copy that a setup of the same product installs
// over, moves, or stops before (a later version).
#pragma once

#include <string>

#include "rtl/string_list.h"

namespace sx {

struct TInstalledCopy {
  std::string Name;      // DisplayName: the product's name when it was installed
  std::string Folder;    // InstallLocation, without its backslash
  std::string Version;   // DisplayVersion
  std::string DataFile;  // the data file that its commands name
  // What its data file recorded, only when that file is byte for byte what the registration's
  // digest says: otherwise nothing of it is trusted, and both lists stay empty.
  bool Recorded = false;
  TStringList Files;
  TStringList Folders;  // parents before children
};

// The copy registered under Key (the registration's name) in the list that a setup of this
// scope writes: the user's for a per-user product, else the machine's in the product's view.
// False when there is none.
bool FindInstalledCopy(const std::string& key, bool perUser, TInstalledCopy& copy);

}  // namespace sx
