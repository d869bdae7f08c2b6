// What a setup changes, written down before (or, for a file it creates, right after) each
// change, so that a run that fails or is cancelled undoes it, and a run that was killed is
// undone by the next setup or uninstaller.
#pragma once

#include <windows.h>

#include <string>

#include "rtl/win_handles.h"

namespace sx {

// What an undo did, for the final notice and the log.
struct TUndoCount {
  int Removed = 0;   // files and folders that the run had made
  int Restored = 0;  // files and registry values put back as they were
};

class TJournal {
 public:
  TJournal() = default;
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;
  ~TJournal();

  // Starts the journal in Folder (the run's private folder, with its backslash) and makes it
  // the one that folders, registry values and files changed from now on are written to. It is
  // held without sharing for the whole run: a journal that nobody holds was left by a killed
  // run. Raises EFCreateError when it cannot be made.
  void Start(const std::string& folder);

  // File was made by this run where nothing was: it goes on undo.
  void MadeFile(const std::string& path);
  // Folder is about to be made.
  void MadeFolder(const std::string& folder);
  // Keeps Target's bytes under a name of their own beside it (a second link to the file, else a
  // copy), so that a new file may replace it or it may be deleted; gives that name, empty when
  // none could be made. It comes back on undo and goes at the commit.
  std::string KeepAside(const std::string& target);
  // Target is about to be changed in place: a copy comes back on undo (a file that does not
  // exist goes instead). Once per file and run.
  void KeepCopy(const std::string& target);
  // Value Name (null: the key itself, about to be made) of Key under Root, in View, is about
  // to change: its data now, or that it is absent, comes back on undo.
  void RegistryChange(HKEY root, REGSAM view, const std::string& key, const char* name);

  // The run succeeded: what was kept aside goes, and the journal says so first, so that a
  // kill half-way is finished by the next run rather than undone.
  void Commit();
  // Undoes every change, newest first; a journal that says its run succeeded is committed
  // instead (a kill came half-way through the commit).
  TUndoCount Undo();
  // Closes and deletes the journal.
  void Close();

  // Opens the journal at Path (Disposition: OPEN_EXISTING for one that a killed run left,
  // which nobody holds); false when it cannot, as when a running setup holds it.
  bool Open(const std::string& path, DWORD disposition);

 private:
  void Add(const std::string& line);
  TUndoCount Replay(bool undo);

  THandle file_;
  std::string path_;
  // Lower-case names of the files that KeepCopy saved already, one per line.
  std::string kept_;
};

// The journal that the changes of this run go to; null when none was started.
TJournal* ActiveJournal();

// Finishes what killed runs left under the temporary folder: a run's changes undone (or, when
// it had succeeded, what it kept aside removed) and its private folder removed.
void RecoverAbandonedRuns();

}  // namespace sx
