#include "system/journal.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/registry.h"
#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "system/com_servers.h"
#include "system/file_helpers.h"
#include "system/journal_lines.h"
#include "system/native_view.h"
#include "system/setup_inf.h"

namespace sx {

// One change per line (system/journal_lines.h). The first line says whose journal it is:
//   J 1 scope native product        scope "m" (machine) or "u" (user); native "1": 64-bit files
//   F path                          a file made where none was
//   D folder                        a folder made
//   A aside target                  Target's bytes kept under Aside (a link, or a copy once whole)
//   T temporary target              a name made for Target's new bytes (or a copy of them)
//   N temporary target              the same for a Target where nothing was: both go on undo
//   K view root key                 a registry key made, with all below it
//   V view root key name type hex   a value's earlier data; type "-": it was absent
//   R path digest                   a COM server registered, its bytes' SHA-256
//   C                               the run succeeded
namespace {

constexpr const char* kJournalName = "setup.journal";
constexpr const char* kJournalLabel = "Setup Journal Code 276";
constexpr const char* kFormat = "1";

TJournal* Active = nullptr;

unsigned long Hex(const char* text) { return std::strtoul(text, nullptr, 16); }

HKEY RootOf(const std::string& text) { return reinterpret_cast<HKEY>(static_cast<uintptr_t>(Hex(text.c_str()))); }

bool IsHexText(const std::string& text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A path that a run can have recorded: absolute on a drive or a share, with no part that
// climbs or stays (".", ".."), and not through the alias that takes a 32-bit program to the
// 64-bit system folder (a 64-bit run reaches it without the alias).
bool IsRecordablePath(const std::string& path) {
  const size_t body = path.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
  const std::string_view rest = std::string_view(path).substr(body);
  const bool drive = rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\' &&
                     ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  const bool share = !drive && body == 0 && path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '?' &&
                     path[2] != '.' && path[2] != '\\';
  if (!drive && !share) return false;
  std::string lower = LowerCase(path);
  lower += '\\';
  if (lower.find("\\sysnative\\") != std::string::npos) return false;
  if (lower.find("\\.\\") != std::string::npos || lower.find("\\..\\") != std::string::npos) return false;
  // No wildcard, device or stream syntax after the start ('/' is a separator to the system too).
  return path.find_first_of("/*?\"<>|:", body + 2) == std::string::npos;
}

// Whether Path lies inside one of the user's own folders (the profile, and the application
// data folders where they are elsewhere).
bool InUsersOwnFolders(const std::string& path) {
  const std::string lower = LowerCase(path);
  for (const char* variable : {"USERPROFILE", "LOCALAPPDATA", "APPDATA"}) {
    const TWide name(variable);
    const std::string folder = SystemText(
        [](wchar_t* b, unsigned long n, const void* context) {
          return ::GetEnvironmentVariableW(static_cast<const wchar_t*>(context), b, n);
        },
        static_cast<const wchar_t*>(name));
    if (folder.size() < 3) continue;
    std::string prefix = LowerCase(folder);
    if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
    if (lower.compare(0, prefix.size(), prefix) == 0 && lower.size() > prefix.size()) return true;
  }
  return false;
}

// A name of the run's scheme (NextUniqueName: tmp~ and five or more digits, then Extension, or
// .tmp or .sx~ when null) in Target's folder.
bool IsRunNameOf(const std::string& name, const std::string& target, const char* extension) {
  const std::string folder = FolderPart(name);
  if (!SameText(folder, FolderPart(target)) || folder.empty()) return false;
  const std::string_view base = std::string_view(name).substr(folder.size());
  const std::string_view tail = base.size() < 13 ? std::string_view() : base.substr(base.size() - 4);
  if (!base.starts_with("tmp~") || !(extension ? tail == extension : tail == ".tmp" || tail == ".sx~")) return false;
  for (size_t i = 4; i < base.size() - 4; ++i)
    if (base[i] < '0' || base[i] > '9') return false;
  return true;
}

bool IsView(const std::string& text) { return text == "0" || text == "100" || text == "200"; }

// The predefined keys that setups write under.
bool IsRoot(const std::string& text, TRunScope scope) {
  if (text == "80000001" || text == "80000000") return true;  // HKEY_CURRENT_USER, HKEY_CLASSES_ROOT
  return scope == TRunScope::Machine && (text == "80000002" || text == "80000003");
}

bool IsKeyPath(const std::string& key) { return !key.empty() && key.front() != '\\'; }

void Observe(HKEY root, REGSAM view, const std::string& key, const char* name) {
  if (Active) Active->RegistryChange(root, view, key, name);
}

bool IsTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

TJournal* ActiveJournal() { return Active; }

TJournal::~TJournal() { Close(); }

void TJournal::Start(const std::string& folder, const std::string& product) {
  if (!Open(folder + kJournalName, CREATE_NEW)) throw EFCreateError(path_, static_cast<int>(::GetLastError()));
  Add('J', {kFormat, CurrentRunScope() == TRunScope::Machine ? "m" : "u", NativeView() ? "1" : "0", product});
  Active = this;
  TRegistry::SetObserver(&Observe);
}

bool TJournal::Open(const std::string& path, DWORD disposition) {
  path_ = path;
  size_ = 0;
  file_.Attach(::CreateFileW(TWidePath(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr));
  return file_.Valid();
}

void TJournal::Add(char tag, std::initializer_list<std::string_view> fields) {
  if (!file_) return;
  std::string line;
  AppendJournalLine(line, tag, fields);
  // A line that the next run would refuse to read must not be the record of a change.
  if (line.size() > kMaxLine || size_ + line.size() > kMaxBytes)
    throw Exception("The setup's journal cannot grow past its limit.");
  DWORD written = 0;
  last_ = size_;
  // Not flushed: a killed process loses nothing that it wrote; the system writes it out.
  ::SetFilePointer(file_.Get(), 0, nullptr, FILE_END);
  if (!::WriteFile(file_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size())
    throw EWriteError();
  size_ += line.size();
}

void TJournal::MadeFile(const std::string& path) { Add('F', {path}); }

void TJournal::WritingBeside(const std::string& temporary, const std::string& target, bool isNew) {
  Add(isNew ? 'N' : 'T', {temporary, target});
}

void TJournal::Forget() {
  if (!file_) return;
  ::SetFilePointer(file_.Get(), static_cast<LONG>(last_), nullptr, FILE_BEGIN);
  ::SetEndOfFile(file_.Get());
  size_ = last_;
}

// Target's bytes under the next counted name beside it: a second link to the file (when Link
// and the file system has links), else a copy; empty when neither can be made. The name is
// looked up first and noted before it is made, so that the undo finds only the run's own file
// under it; one taken meanwhile fails the link or the copy, is taken back, and the next is tried.
std::string TJournal::KeepBeside(const std::string& target, bool link) {
  const TWidePath from(target);
  for (;;) {
    std::string kept = MakeUniqueName(FolderPart(target), ".sx~");
    const TWidePath to(kept);
    // A link is whole once it is made.
    if (link) {
      Add('A', {kept, target});
      if (::CreateHardLinkW(to, from, nullptr)) return kept;
      const DWORD error = ::GetLastError();
      Forget();
      if (IsTaken(error)) continue;
    }
    // A copy comes back only once whole: until then its name only goes on undo.
    Add('T', {kept, target});
    if (::CopyFileW(from, to, TRUE)) {
      Add('A', {kept, target});
      return kept;
    }
    if (!IsTaken(::GetLastError())) return std::string();
    Forget();
  }
}

void TJournal::MadeFolder(const std::string& folder) { Add('D', {folder}); }

void TJournal::RegisteredServer(const std::string& path, const std::string& digest) { Add('R', {path, digest}); }

std::string TJournal::KeepAside(const std::string& target) { return KeepBeside(target, true); }

void TJournal::KeepCopy(const std::string& target) {
  const std::string key = Format("\n%s\n", LowerCase(target).c_str());
  if (!file_ || kept_.find(key) != std::string::npos) return;
  kept_ += key;
  if (!FileExists(target)) return MadeFile(target);
  KeepBeside(target, false);
}

void TJournal::RegistryChange(HKEY root, REGSAM view, const std::string& key, const char* name) {
  HKEY opened = nullptr;
  const bool exists = ::RegOpenKeyExW(root, TWide(key), 0, KEY_QUERY_VALUE | view, &opened) == ERROR_SUCCESS;
  TRegKey guard(opened);
  const std::string viewText = Format("%lx", static_cast<unsigned long>(view));
  const std::string rootText = Format("%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(root)));
  if (!name) {
    if (exists) return;
    // The key and each missing parent, deepest first: the undo takes the highest.
    for (std::string missing = key;;) {
      Add('K', {viewText, rootText, missing});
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
  Add('V', {viewText, rootText, key, name, present ? Format("%lx", static_cast<unsigned long>(type)) : "-", hex});
}

bool TJournal::TakeLine(std::string_view line, bool first, TRunScope scope, bool checked) {
  if (line.size() + 1 > kMaxLine) return false;
  TEntry entry;
  entry.First = static_cast<uint32_t>(fields_.size());
  // The first line says whose journal it is, and nothing else may.
  if (!ReadJournalLine(line, entry.Tag, entry.Count, fields_) || first != (entry.Tag == 'J')) return false;
  const std::string* f = fields_.data() + entry.First;
  const bool user = scope == TRunScope::User;
  switch (entry.Tag) {
    case 'J':
      native_ = f[2] == "1";
      product_ = f[3];
      return !checked || (f[0] == kFormat && f[1] == (user ? "u" : "m") && (native_ || f[2] == "0"));
    case 'C': committed_ = true; return true;
    default: break;
  }
  // What the lines name, when the journal is another run's.
  if (checked) {
    const bool named = entry.Tag == 'A' || entry.Tag == 'T' || entry.Tag == 'N';  // a run's name, then its file
    const bool file = named || entry.Tag == 'F' || entry.Tag == 'D' || entry.Tag == 'R';
    const std::string& path = f[named ? 1 : 0];
    if (file && (!IsRecordablePath(path) || (user && !InUsersOwnFolders(path)) ||
                 (named && !IsRunNameOf(f[0], f[1], entry.Tag == 'A' ? ".sx~" : nullptr))))
      return false;
    if (!file && !(IsView(f[0]) && IsRoot(f[1], scope) && IsKeyPath(f[2]))) return false;
    if (entry.Tag == 'R' && !(f[1].size() == 64 && IsHexText(f[1], 64))) return false;
    if (entry.Tag == 'V' && !((f[4] == "-" ? f[5].empty() : IsHexText(f[4], 2) && Hex(f[4].c_str()) <= REG_QWORD) &&
                              f[5].size() % 2 == 0 && (f[5].empty() || IsHexText(f[5], f[5].size()))))
      return false;
  }
  entries_.push_back(entry);
  return true;
}

std::string TJournal::Load(TRunScope scope) { return Parse(scope, true); }

std::string TJournal::Parse(TRunScope scope, bool checked) {
  entries_.clear();
  fields_.clear();
  loaded_ = committed_ = native_ = false;
  product_.clear();
  LARGE_INTEGER size{};
  if (!file_ || !::GetFileSizeEx(file_.Get(), &size)) return "it cannot be read";
  if (size.QuadPart > static_cast<LONGLONG>(kMaxBytes)) return "it is larger than a journal may be";
  std::string text;
  try {
    text.resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return "there is no memory to read it";
  }
  DWORD read = 0;
  ::SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN);
  if (!text.empty() && !::ReadFile(file_.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr))
    return "it cannot be read";
  // A line cut short by a kill is no change that was made.
  text.resize(read == 0 ? 0 : text.find_last_of('\n', read - 1) + 1);
  size_ = text.size();
  int number = 0;
  for (size_t start = 0; start < text.size(); ++number) {
    const size_t end = text.find('\n', start);
    if (!TakeLine(std::string_view(&text[start], end - start), number == 0, scope, checked))
      return Format("its line %d is not one that a setup writes", number + 1);
    start = end + 1;
  }
  if (number == 0) return "it is empty";
  loaded_ = true;
  return std::string();
}

TUndoCount TJournal::Replay(bool undo) {
  TUndoCount count;
  if (!file_) return count;
  // The journal of this run is known line by line already; one of a killed run was loaded.
  if (!loaded_ && !Parse(CurrentRunScope(), false).empty()) return count;
  if (undo && committed_) undo = false;
  // The files and keys of a 64-bit run are reached as it reached them.
  struct TViewAsRecorded {
    const bool Was = NativeView();
    explicit TViewAsRecorded(bool native) { SetNativeView(native); }
    ~TViewAsRecorded() { SetNativeView(Was); }
  } view(native_);
  // The servers first, before any file goes: their classes would name files that the undo
  // removes. Without the file access of 64-bit runs, which no library load may hold.
  for (auto entry = entries_.rbegin(); undo && entry != entries_.rend(); ++entry) {
    if (entry->Tag != 'R') continue;
    const std::string* f = fields_.data() + entry->First;
    if (UnregisterRecordedServer(f[0], f[1]) == TServerUndo::Unregistered)
      ++count.Removed;
    else
      LogMessage(0, kJournalLabel, Format("The COM server \"%s\" stays registered.", f[0].c_str()));
  }
  // Released before the servers are registered again: no library load may hold it.
  std::optional<TNativeFileAccess> native(std::in_place);
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    const std::string* f = fields_.data() + entry->First;
    const char tag = entry->Tag;
    if (tag == 'A' && FileExists(f[0])) {
      if (undo) {
        const TWidePath target(f[1]);
        ::SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
        if (::MoveFileExW(TWidePath(f[0]), target, MOVEFILE_REPLACE_EXISTING)) {
          ++count.Restored;
          // Still there when it was a link to the target itself (killed before the new file took
          // the name), which some file systems leave in place.
          ::DeleteFileW(TWidePath(f[0]));
        }
      } else {
        // Still in use (a program that was running from it): it goes at the restart.
        RemoveOrSchedule(f[0]);
      }
    }
    if (!undo) continue;
    if (tag == 'F' || tag == 'D' || tag == 'T' || tag == 'N') {
      // A new file's temporary name, then the file (newest first: it had that name last).
      for (int k = tag == 'N' ? 1 : 0; k >= 0; --k) {
        const TRemoval removal = RemoveOrSchedule(f[k], tag == 'D');
        if (removal == TRemoval::Removed || removal == TRemoval::Scheduled) ++count.Removed;
      }
    } else if (tag == 'K') {
      const REGSAM view = TRegistry::View();
      TRegistry::SetView(Hex(f[0].c_str()));
      TRegistry registry;
      registry.SetRootKey(RootOf(f[1]));
      if (registry.DeleteKey(f[2])) ++count.Removed;
      TRegistry::SetView(view);
    } else if (tag == 'V') {
      HKEY opened = nullptr;
      if (::RegOpenKeyExW(RootOf(f[1]), TWide(f[2]), 0, KEY_SET_VALUE | Hex(f[0].c_str()), &opened) != ERROR_SUCCESS)
        continue;
      TRegKey key(opened);
      const TWide name(f[3]);
      if (f[4] == "-") {
        if (::RegDeleteValueW(opened, name) == ERROR_SUCCESS) ++count.Removed;
        continue;
      }
      std::string data;
      for (size_t i = 0; i + 1 < f[5].size(); i += 2) {
        const char pair[3] = {f[5][i], f[5][i + 1], 0};
        data += static_cast<char>(Hex(pair));
      }
      if (::RegSetValueExW(opened, name, 0, Hex(f[4].c_str()), reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())) == ERROR_SUCCESS)
        ++count.Restored;
    }
  }
  native.reset();
  // A server whose earlier file came back is registered again, as it was before the run.
  for (auto entry = entries_.rbegin(); undo && entry != entries_.rend(); ++entry) {
    const std::string* f = fields_.data() + entry->First;
    if (entry->Tag != 'R') continue;
    for (const TEntry& aside : entries_)
      if (aside.Tag == 'A' && SameText(fields_[aside.First + 1], f[0])) {
        TSetupInfFile::RegisterServer(f[0], true);
        break;
      }
  }
  return count;
}

void TJournal::Commit() {
  Add('C', {});
  committed_ = true;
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
  entries_.clear();
  fields_.clear();
  loaded_ = false;
  if (!file_) return;
  file_.Close();
  ::DeleteFileW(TWidePath(path_));
}

void TJournal::SetAside() {
  file_.Close();
  for (int n = 1; n < 100; ++n)
    if (::MoveFileExW(TWidePath(path_), TWidePath(Format("%s.set-aside~%d", path_.c_str(), n)), 0) ||
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      return;
}

void RecoverAbandonedRuns(const std::string& product) {
  const TRunScope scope = CurrentRunScope();
  std::string root;
  try {
    root = RunFoldersRoot(scope, false);
  } catch (const Exception&) {
    return;
  }
  if (root.empty()) return;
  WIN32_FIND_DATAW found;
  TFindHandle find(::FindFirstFileW(TWidePath(root + "sx*"), &found));
  if (!find) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    std::string folder = root;
    folder.append(Utf8Of(found.cFileName)) += '\\';
    std::string path = folder;
    path += kJournalName;
    // A folder without a journal may be a running setup's of an earlier version: it stays.
    TJournal journal;
    if (!journal.Open(path, OPEN_EXISTING)) continue;
    std::string reason = OnlyTrustedCanChange(folder, scope) && OnlyTrustedCanChange(path, scope)
                             ? journal.Load(scope)
                             : "others than the administrators can change it";
    // Another product's run is left for that product's own setup.
    if (reason.empty() && !product.empty() && !SameText(journal.Product(), product)) continue;
    if (!reason.empty()) {
      journal.SetAside();
      AppendLogEntry(false, kJournalLabel,
                     Format("The journal \"%s\" was set aside without being used: %s.", path.c_str(), reason.c_str()));
      continue;
    }
    const bool committed = journal.Committed();
    const std::string name = journal.Product();
    const TUndoCount count = journal.Undo();
    RemoveRunFolder(folder);
    AppendLogEntry(false, kJournalLabel,
                   Format("A run of the setup of %s stopped %s (journal \"%s\") was %s: %d things it made removed, "
                          "%d it replaced restored.",
                          name.c_str(), committed ? "while it finished" : "before it ended", path.c_str(),
                          committed ? "completed" : "undone", count.Removed, count.Restored));
  } while (::FindNextFileW(find.Get(), &found));
}

}  // namespace sx
