// Shell links (".lnk" shortcuts) made through the system's shell-link COM object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/string_list.h"

namespace sx {

struct TShellLinkInfo {
  std::string Path;
  std::string Arguments;
  std::string WorkingDirectory;
  std::string Description;
  std::string IconLocation;
  int32_t IconIndex = 0;
  uint16_t HotKey = 0;
};

// Name with ".lnk" appended unless it ends in ".lnk" already (any case): a name such as
// "App 2.0" is not taken to have an extension of its own. An empty name stays empty.
std::string LinkFileName(const std::string& name);

// LinkName is relative to Folder, or to the shell folder FolderId (a CSIDL) when Folder is
// empty; it is used as it is (see LinkFileName). Folders made for the link go to Created
// (when given). LinkPath is the full path of the link file, in the form the system resolves
// it to, once that is known. True when the link file was saved; else Why (when given) says what
// failed. A target or icon past the classic limit is stored by its short name.
bool CreateShellLink(const std::string& linkName, std::string_view folder, int32_t folderId, TStringList* created,
                     std::string& linkPath, const TShellLinkInfo& info, const char** why = nullptr);

}  // namespace sx
