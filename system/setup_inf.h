// The package's setup INF: the changes to make to the system once the files are extracted,
// performed section by section, with what it creates recorded for the uninstaller.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "rtl/ini_text.h"
#include "rtl/registry.h"
#include "rtl/string_list.h"
#include "system/setup_inf_names.h"
#include "system/uninstall_inf.h"

namespace sx {

inline constexpr const char* kSetupInfLabel = "Setup INF Code 269";

// What a setup INF did, kind by kind, for the run's summary.
struct TSetupInfActions {
  TStringList Keys;        // registry keys written to or deleted ("HKEY_CURRENT_USER\\Software\\App")
  TStringList Values;      // registry values written or deleted (key + "\\" + name)
  TStringList Links;       // shortcuts made
  TStringList IniEntries;  // INI entries written or deleted ("file: [section] name=value")
  TStringList ComServers;  // COM servers registered or unregistered, or tried

  // One line per kind with its count, each item after it.
  std::string Text() const;
};

class TSetupInfFile {
 public:
  TSetupInfFile() { SetAllUsers(false); }

  int32_t DesktopFolder = 0;
  int32_t StartMenuFolder = 0;
  int32_t ProgramsFolder = 0;
  int32_t StartUpFolder = 0;
  std::array<uint8_t, 2049> BinaryBuffer{};
  bool AllUsers = false;
  // Not owned; nothing is recorded without one.
  TUninstallINF* Uninstall = nullptr;
  // What Execute did so far.
  TSetupInfActions Done;
  // The package's tasks, and those chosen: a section "Name:TASK" is applied after "Name" when
  // TASK is chosen. A package without tasks knows no such section.
  TStringList Tasks;
  TStringList Chosen;

  // All-users folders only on the NT family.
  void SetAllUsers(bool flag);
  // True when every section was performed; false when the INF cannot be read or at the first
  // line that is malformed or cannot be carried out, with Failure naming it. Sections that the
  // setup does not know are logged as skipped.
  bool Execute(const std::string& infPath);
  // The sections of one kind after another; of Task ("Name:TASK") when given.
  bool ExecuteSections(const std::string& infPath, const char* task);
  std::string Failure;
  bool ProcessRegistrySection(TRegistry& registry, const std::string& infPath, const char* sectionName, HKEY root);
  bool ProcessLinkSection(const std::string& infPath, const char* sectionName, int32_t folderId);
  // False when the shortcut cannot be made (its folder cannot be written, a path is longer than
  // a shortcut holds).
  bool ProcessLinkEntry(int32_t folderId, const std::string& linkName, std::string value);
  bool CreateLinkEntry(int32_t folderId, std::string linkName, const std::string& arguments, std::string value);
  bool ProcessActiveXSection(const std::string& infPath, const char* section = kInfActiveXSection);
  // Calls the server's (un)registration export with OLE set up on the thread. True when it
  // returned S_OK; any failure is logged as a notice ("Register ActiveX Code 266").
  static bool RegisterServer(const std::string& path, bool registering);
  // A server about to be registered, noted for the undo; gives its digest (empty when it cannot
  // be read), by which the uninstaller knows the file that was registered.
  static std::string NoteServer(const std::string& path);
  bool ProcessAttributesSection(const std::string& infPath, const char* section = kInfAttributesSection);
  bool ProcessIniSection(const std::string& infPath, const char* section = kInfIniSection);
  // Applies the INF's section to the INI file, written once; false (Failure set) when the file
  // cannot be read or written.
  bool ProcessIniTarget(const std::string& infPath, const std::string& sectionName, const std::string& targetPath);
  bool ProcessDeleteSection(const std::string& infPath, const char* section = kInfDeleteSection);

 private:
  void RecordMissingKeys(TRegistry& registry, const char* sectionName, std::string key);
  void LogSkippedSections(const TIniText& inf);
  void Fail(const std::string& line, const char* section, const char* why);
  // Why the last shortcut could not be made.
  std::string linkProblem_;
};

// How ReadIniSectionLines gives a section's lines.
enum class TSectionLines {
  Values,    // name + "=" + value, the value as the profile functions read it (trimmed,
             // enclosing quotes removed); a line without "=" is a name with an empty value
  Registry,  // each line trimmed and otherwise as written: registry data keeps its quotes
};

// The lines of an INI section, in file order.
TStringList ReadIniSectionLines(const std::string& file, const char* section,
                                TSectionLines form = TSectionLines::Values);

}  // namespace sx
