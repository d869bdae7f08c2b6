// The shared files of a data file: counted under SharedDLLs by every product that installed
// them; the file goes with its last count.
#include "uninstall/uninstaller.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "common/run_state.h"
#include "rtl/registry.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/file_helpers.h"
#include "system/native_view.h"
#include "system/shared_files.h"
#include "ui/interaction.h"

namespace sx {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The count that SharedDLLs holds for Path, or 0 when it holds none that reads as a count.
uint32_t SharedCount(const std::string& path) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  uint32_t type = 0, count = 0;
  std::string bytes;
  if (registry.OpenKey(kSharedDllsKey, false) && registry.ReadRaw(path.c_str(), type, bytes) && type == REG_DWORD &&
      bytes.size() == 4)
    std::memcpy(&count, bytes.data(), 4);
  return count;
}

std::string CountName(const std::string& file) {
  return "HKEY_LOCAL_MACHINE\\" + std::string(kSharedDllsKey) + " (value \"" + file + "\")";
}

// Count 0 deletes the value.
bool SetSharedCount(const std::string& path, uint32_t count) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKey(kSharedDllsKey, false)) return count == 0;
  if (count == 0) return registry.DeleteValue(path.c_str()) || !registry.ValueExists(path.c_str());
  try {
    registry.WriteInteger(path.c_str(), static_cast<int32_t>(count));
    return true;
  } catch (const ERegistryException&) {
    return false;
  }
}

}  // namespace

void TUninstaller::RemoveSharedFiles(TRemovalReport& report) {
  for (const std::string& file : data_.SharedFiles) {
    // A server still registered keeps its file and its count for another try.
    if (keptServers_.contains(LowerCase(file))) continue;
    TNativeFileAccess native;
    const uint32_t count = SharedCount(file);
    if (count > 1) {
      // Others still use it: their count goes down once the rest of the uninstall has succeeded,
      // so that an uninstall run again after a failure does not take it down twice.
      stillShared_.push_back(file);
      continue;
    }
    if (count == 0) {
      if (!FileExists(file)) continue;
      // Not counted as this product's: someone removed or changed its count. Only the user can
      // tell whether another program needs it.
      if (CurrentRun().SilentMode ||
          !Ask(nullptr, "Remove Shared File?",
               "The shared file \"" + file +
                   "\" has no count of the programs that use it. Another program may need it. Remove it?",
               TUnattendedAnswer::Yes)) {
        report.Kept.Add(file + " (a shared file without a count of its users)");
        continue;
      }
    }
    if (BehindLink(file)) {
      report.Kept.Add(file + " (" + kBehindLinkReason + ")");
      continue;
    }
    const TRemoval removal = RemoveOrSchedule(file);
    if (removal == TRemoval::Failed) {
      report.Failed.Add(file);
      continue;
    }
    if (removal == TRemoval::Removed) ++report.Removed;
    if (removal == TRemoval::Scheduled) Scheduled(report, file);
    gone_.insert(LowerCase(file));
    if (!SetSharedCount(file, 0)) report.Failed.Add(CountName(file));
    if (removal == TRemoval::Removed) RemoveEmptyFoldersAbove(file);
  }
}

bool TUninstaller::SharedWithOthers(const std::string& file) const {
  return std::any_of(data_.SharedFiles.begin(), data_.SharedFiles.end(),
                     [&](const std::string& shared) { return SameText(shared, file); }) &&
         SharedCount(file) > 1;
}

void TUninstaller::ReleaseSharedFiles(TRemovalReport& report) {
  for (const std::string& file : stillShared_) {
    const uint32_t count = SharedCount(file);
    if (count > 1 && SetSharedCount(file, count - 1))
      report.Kept.Add(file + " (shared: other programs still use it)");
    else
      report.Failed.Add(CountName(file));
  }
}

void TUninstaller::RemoveEmptyFoldersAbove(const std::string& file) {
  // Only below a shared folder (the common files, the system folder), which itself stays: the
  // folders of a shared file may have been made by another product, the last of which goes now.
  std::string base;
  for (const auto* list : {&guard_.SharedFolders, &guard_.SystemFolders})
    for (const std::string& folder : *list)
      if (!folder.empty() && ContainsOrEquals(folder, file) && folder.size() > base.size()) base = folder;
  if (base.empty()) return;
  for (std::string folder = FolderOf(file); ContainsOrEquals(base, folder); folder = FolderOf(folder)) {
    bool guarded = false;
    for (const auto* list : {&guard_.SharedFolders, &guard_.SystemFolders})
      for (const std::string& each : *list) guarded = guarded || ContainsOrEquals(folder, each);
    if (guarded || !::RemoveDirectoryW(TWidePath(folder))) return;
  }
}

}  // namespace sx
