#include "system/journal.h"

#include <cstdlib>
#include <cstring>

#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/registry.h"
#include "rtl/wide_text.h"
#include "system/file_helpers.h"
#include "system/private_folder.h"

namespace sx {

// One change per line, its fields after a tag, separated by tabs (no path or registry name
// that this setup writes holds a tab or a line break):
//   F path                          a file made where none was
//   D folder                        a folder made
//   A aside target                  Target moved (or copied) to Aside
//   K view root key                 a registry key made, with all below it
//   V view root key name type hex   a value's earlier data; type "-": it was absent
//   C                               the run succeeded
namespace {

constexpr const char* kJournalName = "setup.journal";

TJournal* Active = nullptr;

unsigned long Hex(const char* text) { return std::strtoul(text, nullptr, 16); }

HKEY RootOf(const char* text) { return reinterpret_cast<HKEY>(static_cast<uintptr_t>(Hex(text))); }

// Target's bytes under the next counted name beside it: a second link to the file (when Link
// and the file system has links), else a copy; empty when neither can be made. The name is not
// looked up first: the link and the copy fail on a name that is taken, and the next is tried.
std::string KeepBeside(const std::string& target, bool link) {
  const TWidePath from(target);
  for (;;) {
    std::string kept = NextUniqueName(FolderPart(target), ".sx~");
    const TWidePath to(kept);
    if ((link && ::CreateHardLinkW(to, from, nullptr)) ||
        ((!link || ::GetLastError() != ERROR_ALREADY_EXISTS) && ::CopyFileW(from, to, TRUE)))
      return kept;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return std::string();
  }
}

void Observe(HKEY root, REGSAM view, const std::string& key, const char* name) {
  if (Active) Active->RegistryChange(root, view, key, name);
}

}  // namespace

TJournal* ActiveJournal() { return Active; }

TJournal::~TJournal() { Close(); }

void TJournal::Start(const std::string& folder) {
  if (!Open(folder + kJournalName, CREATE_NEW)) throw EFCreateError(path_, static_cast<int>(::GetLastError()));
  Active = this;
  TRegistry::SetObserver(&Observe);
}

bool TJournal::Open(const std::string& path, DWORD disposition) {
  path_ = path;
  file_.Attach(::CreateFileW(TWidePath(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr));
  return file_.Valid();
}

void TJournal::Add(const std::string& line) {
  if (!file_) return;
  DWORD written = 0;
  // Not flushed: a killed process loses nothing that it wrote; the system writes it out.
  ::SetFilePointer(file_.Get(), 0, nullptr, FILE_END);
  if (!::WriteFile(file_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size())
    throw EWriteError();
}

void TJournal::MadeFile(const std::string& path) { Add(Format("F\t%s\n", path.c_str())); }

void TJournal::MadeFolder(const std::string& folder) { Add(Format("D\t%s\n", folder.c_str())); }

std::string TJournal::KeepAside(const std::string& target) {
  // Noted once made: until then the target is as it was, and a kill leaves at most a stray name.
  std::string aside = KeepBeside(target, true);
  if (!aside.empty()) Add(Format("A\t%s\t%s\n", aside.c_str(), target.c_str()));
  return aside;
}

void TJournal::KeepCopy(const std::string& target) {
  const std::string key = Format("\n%s\n", LowerCase(target).c_str());
  if (!file_ || kept_.find(key) != std::string::npos) return;
  kept_ += key;
  if (!FileExists(target)) return MadeFile(target);
  // Noted once whole: a copy cut short must never come back.
  const std::string copy = KeepBeside(target, false);
  if (!copy.empty()) Add(Format("A\t%s\t%s\n", copy.c_str(), target.c_str()));
}

void TJournal::RegistryChange(HKEY root, REGSAM view, const std::string& key, const char* name) {
  HKEY opened = nullptr;
  const bool exists = ::RegOpenKeyExW(root, TWide(key), 0, KEY_QUERY_VALUE | view, &opened) == ERROR_SUCCESS;
  TRegKey guard(opened);
  const unsigned long head[2] = {static_cast<unsigned long>(view),
                                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(root))};
  if (!name) {
    if (exists) return;
    // The key and each missing parent, deepest first: the undo takes the highest.
    for (std::string missing = key;;) {
      Add(Format("K\t%lx\t%lx\t%s\n", head[0], head[1], missing.c_str()));
      const size_t cut = missing.find_last_of('\\');
      if (cut == std::string::npos) break;
      missing.resize(cut);
      HKEY parent = nullptr;
      if (::RegOpenKeyExW(root, TWide(missing), 0, KEY_READ | view, &parent) == ERROR_SUCCESS) {
        ::RegCloseKey(parent);
        break;
      }
    }
    return;
  }
  // A value in a key that this run makes goes with the key.
  if (!exists) return;
  const TWide wideName(name);
  DWORD type = 0, size = 0;
  const bool present = ::RegQueryValueExW(opened, wideName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  std::string data(present ? size : 0, '\0');
  if (present && ::RegQueryValueExW(opened, wideName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
                     ERROR_SUCCESS)
    return;
  std::string hex;
  for (const char byte : data) hex += Format("%02x", static_cast<uint8_t>(byte));
  Add(Format("V\t%lx\t%lx\t%s\t%s\t%s\t%s\n", head[0], head[1], key.c_str(), name,
             present ? Format("%lx", type).c_str() : "-", hex.c_str()));
}

TUndoCount TJournal::Replay(bool undo) {
  TUndoCount count;
  if (!file_) return count;
  std::string text(::GetFileSize(file_.Get(), nullptr), '\0');
  DWORD read = 0;
  ::SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN);
  if (!::ReadFile(file_.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) read = 0;
  // A line cut short by a kill is no change that was made.
  text.resize(text.find_last_of('\n', read ? read - 1 : 0) + 1);
  const bool committed = ("\n" + text).find("\nC\n") != std::string::npos;
  if (undo && committed) undo = false;
  // Newest first: each line's fields, its tabs and line break made ends of strings.
  for (size_t end = text.size(); end > 0;) {
    const size_t start = end > 1 ? text.find_last_of('\n', end - 2) + 1 : 0;  // npos + 1 is 0
    char* f[7] = {};
    int n = 0;
    for (size_t i = start; i < end && n < 7; ++i) {
      if (i == start || text[i - 1] == '\0') f[n++] = &text[i];
      if (text[i] == '\t' || text[i] == '\n') text[i] = '\0';
    }
    end = start;
    const char tag = *f[0];
    if (tag == 'A' && n == 3 && FileExists(f[1])) {
      if (undo) {
        const TWidePath target(f[2]);
        ::SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
        if (::MoveFileExW(TWidePath(f[1]), target, MOVEFILE_REPLACE_EXISTING)) ++count.Restored;
      } else {
        // Still in use (a program that was running from it): it goes at the restart.
        RemoveOrSchedule(f[1]);
      }
    }
    if (!undo) continue;
    if ((tag == 'F' || tag == 'D') && n == 2) {
      const TRemoval removal = RemoveOrSchedule(f[1], tag == 'D');
      if (removal == TRemoval::Removed || removal == TRemoval::Scheduled) ++count.Removed;
    }
    if (tag == 'K' && n == 4) {
      const REGSAM view = TRegistry::View();
      TRegistry::SetView(Hex(f[1]));
      TRegistry registry;
      registry.SetRootKey(RootOf(f[2]));
      if (registry.DeleteKey(f[3])) ++count.Removed;
      TRegistry::SetView(view);
    } else if (tag == 'V' && n == 7) {
      HKEY opened = nullptr;
      if (::RegOpenKeyExW(RootOf(f[2]), TWide(f[3]), 0, KEY_SET_VALUE | Hex(f[1]), &opened) != ERROR_SUCCESS) continue;
      TRegKey key(opened);
      const TWide name(f[4]);
      if (*f[5] == '-') {
        ::RegDeleteValueW(opened, name);
        continue;
      }
      // The hex digits become the bytes, in place.
      DWORD size = 0;
      for (char* digit = f[6]; digit[0] && digit[1]; digit += 2) {
        const char pair[3] = {digit[0], digit[1], 0};
        f[6][size++] = static_cast<char>(Hex(pair));
      }
      if (::RegSetValueExW(opened, name, 0, Hex(f[5]), reinterpret_cast<const BYTE*>(f[6]), size) == ERROR_SUCCESS)
        ++count.Restored;
    }
  }
  return count;
}

void TJournal::Commit() {
  Add("C\n");
  Replay(false);
  Close();
}

TUndoCount TJournal::Undo() {
  const TUndoCount count = Replay(true);
  Close();
  return count;
}

void TJournal::Close() {
  if (Active == this) {
    Active = nullptr;
    TRegistry::SetObserver(nullptr);
  }
  if (!file_) return;
  file_.Close();
  ::DeleteFileW(TWidePath(path_));
}

void RecoverAbandonedRuns() {
  std::string temp;
  try {
    temp = GetTempDir();
  } catch (const Exception&) {
    return;
  }
  WIN32_FIND_DATAW found;
  TFindHandle find(::FindFirstFileW(TWidePath(temp + "sx*"), &found));
  if (!find) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::string folder = temp + Utf8Of(found.cFileName) + "\\";
    // A folder without a journal may be a running setup's of an earlier version: it stays.
    TJournal journal;
    if (!journal.Open(folder + kJournalName, OPEN_EXISTING)) continue;
    // A committed run is finished, any other undone.
    journal.Undo();
    RemovePrivateTempFolder(folder);
  } while (::FindNextFileW(find.Get(), &found));
}

}  // namespace sx
