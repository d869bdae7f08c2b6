// What the setup created, recorded for the uninstaller.
#pragma once

#include <string>

#include "rtl/string_list.h"

namespace sx {

class TUninstallINF {
 public:
  std::string ProgramName;
  std::string UninstallIcons;
  std::string AfterUninstall;
  std::string AfterUninstallParamString;
  TStringList Files;           // files the setup created, in creation order
  TStringList Folders;         // folders the setup created, parents before children
  TStringList RegistryKeys;    // root + "\" + key, deepest first
  TStringList RegistryValues;  // root + "\" + key + "=" + value name
};

}  // namespace sx
