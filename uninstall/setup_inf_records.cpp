// What the setup INF made beyond files and keys: the COM servers it registered and the INI
// entries and files it wrote.
#include "uninstall/uninstaller.h"

#include <windows.h>

#include <algorithm>

#include "rtl/string_list.h"
#include "system/com_servers.h"
#include "system/file_helpers.h"
#include "system/native_view.h"

namespace sx {

namespace {

// Whether the lines of an INI file hold nothing but section names, blanks and comments.
bool HoldsNoEntry(const std::string& file) {
  TStringList lines;
  if (!LoadExistingLines(file, lines)) return false;
  return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '[';
  });
}

}  // namespace

void TUninstaller::UnregisterComServers(TRemovalReport& report) {
  for (const TComServer& server : data_.ComServers) {
    // Its count says that other products still use it, and so its classes.
    if (SharedWithOthers(server.Path)) continue;
    const TServerUndo undo = UnregisterRecordedServer(server.Path, server.Digest);
    if (undo == TServerUndo::Unregistered) {
      ++report.Removed;
    } else if (undo == TServerUndo::Failed) {
      // Kept with the product's registration, so that the uninstall run again can try again.
      report.Failed.Add(server.Path + " (a COM server: " + ServerUndoText(undo) + ")");
      keptServers_.insert(LowerCase(server.Path));
    } else {
      report.Kept.Add(server.Path + " (registered as a COM server, which stays: " + ServerUndoText(undo) + ")");
    }
  }
}

void TUninstaller::RemoveIniEntries(TRemovalReport& report) {
  TNativeFileAccess native;
  TStringList touched;
  // Newest first: an entry that an earlier line of the setup wrote gets the value before it.
  for (auto entry = data_.IniEntries.rbegin(); entry != data_.IniEntries.rend(); ++entry) {
    const std::string shown = entry->File + ": [" + entry->Section + "] " + entry->Name;
    std::string now;
    if (!FileExists(entry->File) || !ReadProfileEntry(entry->File, entry->Section.c_str(), entry->Name.c_str(), now))
      continue;
    // Whoever changed it since meant it: it stays as they left it.
    if (now != entry->Written) {
      report.Kept.Add(shown + " (changed since the setup wrote it)");
      continue;
    }
    if (WriteProfileText(entry->File, entry->Section.c_str(), entry->Name.c_str(),
                         entry->Existed ? entry->Before.c_str() : nullptr))
      ++report.Removed;
    else
      report.Failed.Add(shown);
    if (touched.IndexOf(entry->File) < 0) touched.Add(entry->File);
  }
  for (const std::string& file : touched) FlushIniFile(file);
  for (const std::string& file : data_.IniFilesMade) {
    if (!FileExists(file)) continue;
    if (BehindLink(file)) {
      report.Kept.Add(file + " (" + kBehindLinkReason + ")");
      continue;
    }
    if (std::any_of(guard_.SharedFiles.begin(), guard_.SharedFiles.end(),
                    [&](const std::string& shared) { return SameText(shared, file); }) ||
        !HoldsNoEntry(file)) {
      report.Kept.Add(file + " (holds entries that the setup did not write)");
      continue;
    }
    switch (RemoveOrSchedule(file)) {
      case TRemoval::Removed: ++report.Removed; break;
      case TRemoval::Missing: break;
      case TRemoval::Scheduled: Scheduled(report, file); break;
      case TRemoval::Failed: report.Failed.Add(file); break;
    }
  }
}

}  // namespace sx
