// Removes what one setup made, as its uninstall data file names it, and nothing else.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rtl/string_list.h"
#include "uninstall/uninstall_data.h"

namespace sx {

inline constexpr const char* kBehindLinkReason = "behind a folder that is now a link to another place";

// Folders and files that no uninstall touches.
struct TFolderGuard {
  // No setup creates these: a data file that names one (or a folder above one) is damaged.
  std::vector<std::string> SystemFolders;
  // The shell's and the system's shared folders: kept, even when empty.
  std::vector<std::string> SharedFolders;
  // Shared by every product: the uninstaller, the shared data file, the signature list.
  std::vector<std::string> SharedFiles;
};

// The guard of this machine: the Windows and system folders, the shell's folders, and the
// files every product shares.
TFolderGuard MachineFolderGuard();

// The scope of this program: per-user when its manifest asks for no elevation (the copy that
// a per-user product ships), else the machine's.
TUninstallScope ScopeOfThisProgram();

// For a data file that is gone: removes the registrations of this uninstaller's hive (both
// views) whose commands start the uninstaller with DataFile, and gives their names. Only the
// installing account can write a registration, so none that someone else made is removed.
std::vector<std::string> RemoveRegistrationsNaming(const std::string& dataFile, const TUninstallScope& scope);

// What an uninstall did; each list holds paths and keys as the user reads them.
struct TRemovalReport {
  int Removed = 0;
  int Gone = 0;           // recorded files that were gone already
  TStringList Kept;       // named, but left in place, with the reason
  TStringList Scheduled;  // in use: removed at the next restart
  TStringList Failed;     // could not be removed
};

class TUninstaller {
 public:
  // Reads and checks the data file. A missing or unreadable one raises Exception; a damaged
  // one, or one that is not byte for byte what a registration of the setup names with its
  // digest, or one outside Scope, EUninstallDataError. The message names the file.
  TUninstaller(const std::string& dataFile, TFolderGuard guard, const TUninstallScope& scope);

  const TUninstallData& Data() const { return data_; }
  const std::string& DataFile() const { return dataFile_; }

  // Removes files, then folders (deepest first, only when empty), registry values, then keys
  // (deepest first, only those without keys of their own), the "Uninstall Icons" entry, the
  // entries of the signature list; then, when nothing failed, the registration and the data
  // file. Progress gets 0 to 100.
  TRemovalReport Run(const std::function<void(int)>& progress);

 private:
  // What an earlier run left to replace at the restart would bring its files back.
  void CancelReplacements(TRemovalReport& report);
  // Before their files go; a shared server stays registered while others still count it.
  void UnregisterComServers(TRemovalReport& report);
  // Entries the setup INF wrote go, or get their earlier value back, while they hold what it
  // wrote; an INI file that it made goes once no one else's entry is left in it.
  void RemoveIniEntries(TRemovalReport& report);
  bool SharedWithOthers(const std::string& file) const;
  void RemoveFiles(TRemovalReport& report);
  // Shared files whose count is this product's last go; the others wait for ReleaseSharedFiles,
  // which takes this product's count off them once nothing else failed.
  void RemoveSharedFiles(TRemovalReport& report);
  void ReleaseSharedFiles(TRemovalReport& report);
  void RemoveEmptyFoldersAbove(const std::string& file);
  // Values the setup overwrote get their earlier data back while they hold what it wrote.
  void RestoreRegistryValues(TRemovalReport& report);
  bool RestoresValue(const TRegistryItem& item) const;
  bool WroteValue(const TRegistryItem& key, const std::string& name) const;
  // Final: the last pass, which tells what stays and schedules what waits for the restart.
  void RemoveFolders(TRemovalReport& report, bool final);
  void RemoveRegistryValues(TRemovalReport& report);
  void RemoveRegistryKeys(TRemovalReport& report);
  void RemoveIconEntry();
  void RemoveSignatures();
  void RemoveRegistrations(TRemovalReport& report);
  void RemoveDataFile(TRemovalReport& report);
  void Scheduled(TRemovalReport& report, const std::string& path);
  bool OnlyScheduledInside(const std::string& folder) const;
  // Whether a folder on Path's way is a link now (asked of the system once per folder).
  bool BehindLink(const std::string& path);

  std::string dataFile_;
  TFolderGuard guard_;
  TUninstallData data_;
  // Lower-cased files that are gone or go at the restart: their signatures go too.
  std::unordered_set<std::string> gone_;
  // Lower-cased paths that the system deletes at the restart.
  std::unordered_set<std::string> scheduled_;
  // Lower-cased folders, and whether each is a link.
  std::unordered_map<std::string, bool> links_;
  std::vector<std::string> stillShared_;
  // Lower-cased COM servers that could not be unregistered: their files stay for another try.
  std::unordered_set<std::string> keptServers_;
};

}  // namespace sx
