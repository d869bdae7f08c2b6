// What the setup created, recorded for the uninstaller, and the registration that names it:
// a key under the system's list of installed programs and the uninstall data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/registry.h"
#include "rtl/string_list.h"

namespace sx {

// The registration's value that holds the SHA-256 digest of the data file it names.
inline constexpr const char* kDataDigestValue = "UninstallDataDigest";

// The uninstaller that every registration names: in the system folder, or for a per-user
// product in the user's own folder of programs.
std::string UninstallerPath(bool perUser = false);
// The shared file with the "Uninstall Icons" section.
std::string UninstallIconsFile();

class TUninstallINF {
 public:
  std::string ProgramName;
  // The registration's key: the product code when the package has one, else ProgramName.
  std::string RegistrationName;
  std::string AfterUninstall;
  std::string AfterUninstallParamString;
  std::string UninstallKey;
  std::string UninstallIcons;
  // Shown in the system's list of installed programs when set.
  std::string DisplayVersion;
  std::string Publisher;
  // More values, as the package keeps them: "sNAME=TEXT" a string, "dNAME=NUMBER" a DWORD.
  TStringList RegistrationValues;
  // The product's folder; empty: the folder of the first recorded file that is no link.
  std::string InstallLocation;
  // Installed for the user alone: registered under HKEY_CURRENT_USER, with the user's
  // uninstaller, and no entry in the machine's icons file.
  bool PerUser = false;
  TStringList Files;           // files the setup created, in creation order
  TStringList Folders;         // folders the setup created, parents before children
  TStringList RegistryKeys;    // root + "\" + key, deepest first
  TStringList RegistryValues;  // root + "\" + key + "=" + value name
  // Counted under SharedDLLs: the last product that uses one removes it. Not in Files, so that
  // an uninstaller that knows no counts leaves them.
  TStringList SharedFiles;
  // The texts that the uninstaller shows, in the language the setup showed: "Language=0407,de",
  // then "INDEX=TEXT" lines of the message table. Its section [Texts] is one that earlier
  // uninstallers skip.
  TStringList Texts;
  // Root + "\" + key + "\\" + value name (a doubled backslash, which no key path holds): every
  // value the setup INF wrote, so that a key it made is removed only while nothing else is in it.
  TStringList RegistryWritten;
  // A value that a line to undo overwrote: what it held before, and what the setup wrote.
  struct TValueBefore {
    std::string Value;  // as in RegistryWritten
    uint32_t Type = 0;
    std::string Data;
    uint32_t WrittenType = 0;
    std::string Written;
  };
  std::vector<TValueBefore> RegistryBefore;
  // An INI entry that the setup INF wrote: what it held before (Existed) and what was written.
  struct TIniEntry {
    std::string File, Section, Name;
    bool Existed = false;
    std::string Before, Written;
  };
  std::vector<TIniEntry> IniEntries;
  TStringList IniFilesMade;  // INI files that the setup INF created
  // COM servers that the setup INF registered: digest + "," + path, so that only the very file
  // that was registered is asked to unregister.
  TStringList ComServers;
  // Files written under a temporary name that take their target's place at the restart:
  // temporary + "|" + target. Kept in the registration, where the next setup of the product and
  // its uninstaller find them and take them back.
  TStringList RestartReplacements;
  // The package's tasks as this run chose them, comma-separated ([General] Tasks and
  // TasksNotChosen); both empty for a package without tasks, whose data file names none.
  std::string Tasks;
  std::string TasksNotChosen;

  // The registration under HKEY_LOCAL_MACHINE (HKEY_CURRENT_USER when PerUser), then the
  // "Uninstall Icons" entry. Nothing
  // without a ProgramName. Registry errors raise ERegistryException. Besides the commands it
  // holds the data file's digest and what the system's list shows: version, publisher, icon,
  // location, size, and no modify or repair buttons (the uninstaller offers neither). The data
  // file must be written first: a data file that cannot be read back raises Exception.
  void WriteRegistry(const std::string& dataFile);
  void WriteIcons();
  // The data file (its folder made when missing), then WriteRegistry: a product is never
  // registered with data that its uninstaller cannot find. A data file that cannot be written
  // raises Exception naming it, and nothing is registered.
  void SaveToFile(const std::string& dataFile);
  // The registered silent (else ordinary) uninstall command of Name, or empty: from the
  // machine's lists (both views) for a per-machine setup, which may run elevated and so must not
  // run what a user wrote; from the user's own list for a per-user setup.
  static std::string GetUninstallCommand(const std::string& name, bool perUser);
  // The tasks that the registered install of Name chose and did not choose, read from the data
  // file that its registration names while the file is as that setup wrote it (its digest).
  // False when there is none, or it records no tasks.
  static bool ReadEarlierTasks(const std::string& name, bool perUser, std::string& chosen, std::string& notChosen);
  // "Software\...\Uninstall\" + Name, below HKEY_LOCAL_MACHINE.
  static std::string RegistrationKey(const std::string& name);
  // The name of the registration's key: RegistrationName, else ProgramName.
  const std::string& KeyName() const;

 private:
  void WriteDataFile(const std::string& dataFile);
  // "HKEY_LOCAL_MACHINE\\" or "HKEY_CURRENT_USER\\".
  std::string RootName() const;
  void WriteDisplayValues(TRegistry& registry, const std::string& uninstaller);
};

}  // namespace sx
