// What a setup changes, written down before each change (every name it makes noted before the
// call that makes it), so that a run that fails or is cancelled undoes it, and a run that was killed is
// undone by the next setup or uninstaller. A journal is only taken up from a folder that no
// one but the runs of its scope can change, and each of its lines is checked before anything
// is done for it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/win_handles.h"
#include "system/private_folder.h"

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

  // Starts the journal in Folder (the run's own folder, with its backslash) for Product and
  // makes it the one that folders, registry values and files changed from now on are written
  // to. It is held without sharing for the whole run: a journal that nobody holds was left by
  // a killed run. Raises EFCreateError when it cannot be made.
  void Start(const std::string& folder, const std::string& product);

  // File was made by this run where nothing was: it goes on undo.
  void MadeFile(const std::string& path);
  // Temporary (a name of the run's scheme beside Target) is about to be made for Target's new
  // bytes, which take Target's name once whole: it goes on undo, and so does Target when New
  // (nothing was there; an earlier file is kept aside before it is replaced).
  void WritingBeside(const std::string& temporary, const std::string& target, bool isNew);
  // Takes back the line noted last: the name that it gave proved taken, by no file of this run.
  void Forget();
  // Folder is about to be made.
  void MadeFolder(const std::string& folder);
  // Keeps Target's bytes under a name of their own beside it (a second link to the file, else a
  // copy; the name noted before either is made), so that a new file may replace it or it may be deleted; gives that
  // name, empty when none could be made. It comes back on undo and goes at the commit.
  std::string KeepAside(const std::string& target);
  // Target is about to be changed in place: a copy comes back on undo (a file that does not
  // exist goes instead). Once per file and run.
  void KeepCopy(const std::string& target);
  // The COM server at Path (its bytes' digest given) was registered: unregistered on undo, before
  // its file goes.
  void RegisteredServer(const std::string& path, const std::string& digest);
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
  // Reads an opened journal that a killed run of Scope left, each line checked: empty when it
  // can be finished, else why it cannot (it is then never replayed). The product it names and
  // whether it was committed are known after it.
  std::string Load(TRunScope scope);
  const std::string& Product() const { return product_; }
  bool Committed() const { return committed_; }
  // Closes a journal that cannot be finished and renames it so that no run takes it up again.
  void SetAside();

  // Limits that keep a damaged or planted journal from exhausting the memory of a run.
  static constexpr size_t kMaxBytes = 64u << 20;
  static constexpr size_t kMaxLine = 4u << 20;

 private:
  // One line: its tag and its fields, unescaped.
  std::string Parse(TRunScope scope, bool checked);
  // Takes one line of a journal into the entries; false when no run writes such a line.
  bool TakeLine(std::string_view line, bool first, TRunScope scope, bool checked);
  struct TEntry {
    char Tag = 0;
    uint8_t Count = 0;
    uint32_t First = 0;  // its first field in fields_
  };
  void Add(char tag, std::initializer_list<std::string_view> fields);
  std::string KeepBeside(const std::string& target, bool link);
  TUndoCount Replay(bool undo);

  THandle file_;
  std::string path_;
  size_t size_ = 0;
  // Where the line noted last begins.
  size_t last_ = 0;
  // Lower-case names of the files that KeepCopy saved already, one per line.
  std::string kept_;
  // What Load read: the run's product, its entries (oldest first), whether it succeeded, and
  // whether its files were reached without the redirection of 32-bit programs.
  std::string product_;
  std::vector<TEntry> entries_;
  std::vector<std::string> fields_;
  bool loaded_ = false;
  bool committed_ = false;
  bool native_ = false;
};

// The journal that the changes of this run go to; null when none was started.
TJournal* ActiveJournal();

// Finishes what killed runs of this program's scope left (system/private_folder.h): a run's
// changes undone (or, when it had succeeded, what it kept aside removed) and its folder
// removed; each journal finished or set aside is named in the log. Product, when not empty,
// limits it to that product's runs.
void RecoverAbandonedRuns(const std::string& product = std::string());

}  // namespace sx
