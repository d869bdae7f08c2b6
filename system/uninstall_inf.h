// What the setup created, recorded for the uninstaller, and the registration that names it:
// a key under the system's list of installed programs and the uninstall data file.
#pragma once

#include <string>

#include "rtl/string_list.h"

namespace sx {

class TUninstallINF {
 public:
  std::string ProgramName;
  std::string AfterUninstall;
  std::string AfterUninstallParamString;
  std::string UninstallKey;
  std::string UninstallIcons;
  TStringList Files;           // files the setup created, in creation order
  TStringList Folders;         // folders the setup created, parents before children
  TStringList RegistryKeys;    // root + "\" + key, deepest first
  TStringList RegistryValues;  // root + "\" + key + "=" + value name

  // The registration under HKEY_LOCAL_MACHINE, then the "Uninstall Icons" entry. Nothing
  // without a ProgramName. Registry errors raise ERegistryException.
  void WriteRegistry(const std::string& dataFile);
  void WriteIcons();
  // The data file (its folder made when missing), then WriteRegistry: a product is never
  // registered with data that its uninstaller cannot find. A data file that cannot be written
  // raises Exception naming it, and nothing is registered.
  void SaveToFile(const std::string& dataFile);
  // The registered silent (else ordinary) uninstall command of Name, or empty.
  static std::string GetUninstallCommand(const std::string& name);

 private:
  void WriteDataFile(const std::string& dataFile);
};

}  // namespace sx
