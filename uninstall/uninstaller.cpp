/*
 * Carries out the uninstall of one product. TUninstaller's constructor reads and checks the data
 * file and throws before anything is removed; Run then works through the data step by step and
 * notes each outcome in a TRemovalReport. The steps share state, so their order counts: gone_
 * hands the files that went to RemoveSignatures, scheduled_ tells RemoveFolders what waits for the
 * restart, and links_ remembers which folders are links. RemoveRegistrationsNaming works without a
 * TUninstaller, while ScopeOfThisProgram and MachineFolderGuard build the kinds of scope and guard
 * that the constructor takes.
 */
#include "uninstall/uninstaller.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <unordered_set>

#include "common/folder_helpers.h"
#include "crypto/signature_list.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "rtl/registry.h"
#include "rtl/text_file.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "sx_config.h"
#include "system/file_digest.h"
#include "system/file_helpers.h"
#include "system/native_view.h"
#include "system/path_macros.h"
#include "system/restart_replacements.h"
#include "system/uninstall_inf.h"
#include "ui/interaction.h"

namespace sx {

namespace {

// Larger than any setup writes: reading it whole would only serve an attack.
constexpr int64_t kMaxDataFileSize = 16 << 20;

const char kSharedFolder[] = "a folder that the system shares";
const char* const kBehindLink = kBehindLinkReason;
const char kSharedFile[] = "shared by every product that registered an uninstaller";

// Empty when the system cannot supply the folder. Both callers then leave it out, so no empty path
// gets into the lists that ContainsOrEquals is run against.
std::string ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return std::string();
  return Utf8Of(path);
}

HKEY RootKey(const std::string& name) {
  if (SameText(name, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
  if (SameText(name, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
  return HKEY_CLASSES_ROOT;
}

std::string KeyText(const TRegistryItem& item) { return item.Root + "\\" + item.Key; }

// Registry names disregard case, so this must too: an exact comparison could take a value that the
// setup wrote for somebody else's.
bool SameValue(const TRegistryItem& a, const TRegistryItem& b) {
  return SameText(a.Root, b.Root) && SameText(a.Key, b.Key) && SameText(a.ValueName, b.ValueName);
}

// The names of Key's values.
std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  // A value name has at most 16383 characters.
  TWide name = TWide::Room(16384);
  for (DWORD i = 0;; ++i) {
    // The call overwrites length with that of the name it found, so it is set back to the full
    // room on each round. Any result but success ends the list.
    DWORD length = 16384;
    if (::RegEnumValueW(key, i, name.Data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(Utf8Of(name.Data(), length));
  }
  return names;
}

// Keys that hold the registry's own structure, or that many products share.
bool IsSharedKey(const TRegistryItem& item) {
  // Only the exact names count here: "CLSID" is shared, but a key below it can be a product's own
  // and may go.
  if (SameText(item.Root, "HKEY_CLASSES_ROOT")) {
    // clang-format off
    static const char* const kShared[] = {"CLSID", "Interface", "TypeLib", "AppID", "*", "Directory", "Folder",
                                          "Drive", "AllFilesystemObjects", "exefile", "dllfile", "lnkfile",
                                          "Applications", "SystemFileAssociations", "MIME"};
    // clang-format on
    for (const char* key : kShared)
      if (SameText(item.Key, key)) return true;
    return false;
  }
  if (PathDepth(item.Key) == 0) return true;  // Software, System, Environment, Control Panel ...
  static const char* const kShared[] = {kUninstallKeyRoot, "Software\\Classes", "Software\\Policies",
                                        "Software\\Wow6432Node", "System\\CurrentControlSet\\Services"};
  // With the item as the outer path this covers parents as well: "Software\Microsoft" is kept
  // because the list of installed programs lies inside it. "Software\Classes\App" lies inside a
  // shared key and does not contain one, so it may go.
  for (const char* key : kShared)
    if (ContainsOrEquals(item.Key, key)) return true;
  return false;
}

std::string ReadDataFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(TWidePath(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw Exception("The uninstall data file \"" + path + "\" does not exist. Nothing was removed.");
  try {
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    // Tested before the buffer is made. The limit of 16 << 20, or 16777216, also keeps the size
    // within the int32_t that ReadBuffer is given.
    if (file.Size() > kMaxDataFileSize)
      throw EUninstallDataError("The uninstall data file \"" + path +
                                "\" is damaged: it is larger than any setup writes. Nothing was removed.");
    std::string text(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    return text;
  } catch (const EStreamError& error) {
    throw Exception("The uninstall data file \"" + path + "\" cannot be read (" + error.what() +
                    "). Nothing was removed.");
  }
}

// Whether Command names LowerPath as a whole argument (quoted, or last), not as the start of a
// longer name.
bool NamesAsArgument(const std::string& command, const std::string& lowerPath) {
  const std::string lower = LowerCase(command);
  for (size_t at = lower.find(lowerPath); at != std::string::npos; at = lower.find(lowerPath, at + 1)) {
    const size_t end = at + lowerPath.size();
    if (end == lower.size() || lower[end] == '"' || lower[end] == ' ') return true;
  }
  return false;
}

// Whether the registration open in Registry starts the uninstaller with the data file whose
// lower-cased full path is LowerPath.
bool NamesDataFile(TRegistry& registry, const std::string& lowerPath) {
  for (const char* value : {"UninstallString", "SilentUninstall"}) {
    // The try stands inside the loop, so a value that cannot be read does not keep the next one
    // from being tried.
    try {
      if (NamesAsArgument(registry.ReadString(value), lowerPath)) return true;
    } catch (const ERegistryException&) {
    }
  }
  return false;
}

// Whether one of the registrations that the data file names starts the uninstaller with this
// very file and holds the digest of Text, its bytes. Only the installing account can write a
// registration, so no one else can make a data file pass.
bool RegisteredAsWritten(const TUninstallData& data, const std::string& dataFile, const std::string& text,
                         bool perUser) {
  const std::string digest = Sha256Hex(text);
  // An empty digest must not reach the comparison below, where a registration with an empty digest
  // value would match it.
  if (digest.empty()) return false;
  const std::string ours = LowerCase(dataFile);
  for (const auto& [user, key] : data.UninstallKeys) {
    if (user != perUser) continue;
    TRegistry registry(KEY_READ);
    registry.SetRootKey(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
    if (!registry.KeyExists(key) || !registry.OpenKey(key, false) || !NamesDataFile(registry, ours)) continue;
    try {
      if (SameText(registry.ReadString(kDataDigestValue), digest)) return true;
    } catch (const ERegistryException&) {
    }
  }
  // Also the end for a data file that names no registration at all: it parses, but the constructor
  // refuses it here.
  return false;
}

// Registrations are searched for this path as text, so a relative argument has to be made full
// first. If the system gives no full path, the argument stays as it came.
std::string FullPath(const std::string& path) {
  const std::string full = FullPathName(path);
  return full.empty() ? path : full;
}

// The manifest that the system read when it started this program, as the resource compiler or
// sxpack left it.
std::string_view OwnManifest() {
  // Each step runs only when the one before it succeeded. The view points into the loaded program
  // itself, so it stays good while the program runs and nothing has to be released.
  const HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  const HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  return bytes ? std::string_view(static_cast<const char*>(bytes), ::SizeofResource(nullptr, found))
               : std::string_view();
}

// A value of Key as text; empty when it is not there.
std::string ValueText(HKEY key, const wchar_t* name) {
  // The first call asks for the size in bytes, the second fetches the text. RRF_NOEXPAND leaves
  // names such as %ProgramFiles% as they are stored.
  DWORD size = 0;
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
    return std::string();
  // The size is in bytes and the string counts characters, hence the division; the one added keeps
  // a zero at the end in any case.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, text.data(),
                     &size) != ERROR_SUCCESS)
    return std::string();
  return Utf8Of(text.c_str());
}

}  // namespace

// Reads no data file: it searches the list of installed programs for commands that name this path,
// so it does not depend on what the file holds. It returns the names of the entries it deleted;
// those it could not delete are left out.
std::vector<std::string> RemoveRegistrationsNaming(const std::string& dataFile, const TUninstallScope& scope) {
  const std::string ours = LowerCase(FullPath(dataFile));
  std::vector<std::string> removed;
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY opened = nullptr;
    // A view that cannot be opened for reading and writing is passed over, so the other one is
    // still searched.
    if (::RegOpenKeyExW(scope.PerUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, TWide(kUninstallKeyRoot), 0,
                        KEY_READ | KEY_WRITE | view, &opened) != ERROR_SUCCESS)
      continue;
    TRegKey list(opened);
    std::vector<std::string> names;
    wchar_t name[256];
    // A key name has at most 255 characters, so 256 leaves room for the closing zero. The call
    // overwrites length, which is why the loop sets it back along with each step of i.
    for (DWORD i = 0, length = 256;
         ::RegEnumKeyExW(list.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = 256)
      names.push_back(Utf8Of(name));
    // The names are complete before the first entry goes: deleting during the enumeration would
    // shift the indexes and skip entries.
    for (const std::string& each : names) {
      HKEY entry = nullptr;
      if (::RegOpenKeyExW(list.Get(), TWide(each), 0, KEY_READ | view, &entry) != ERROR_SUCCESS) continue;
      TRegKey key(entry);
      bool namesOurs = false;
      for (const wchar_t* value : {L"UninstallString", L"SilentUninstall", L"QuietUninstallString"})
        namesOurs = namesOurs || NamesAsArgument(ValueText(key.Get(), value), ours);
      // Closed before the deletion: a key with an open handle is only marked for deletion until
      // that handle is closed.
      key.Close();
      if (namesOurs && ::RegDeleteTreeW(list.Get(), TWide(each)) == ERROR_SUCCESS) removed.push_back(each);
    }
  }
  return removed;
}

TUninstallScope ScopeOfThisProgram() {
  TUninstallScope scope;
  // A copy that may ever run elevated is the machine's: only asInvoker alone makes it the user's.
  const std::string_view manifest = OwnManifest();
  // A program without a manifest finds no asInvoker and counts as the machine's. The other two
  // levels are searched for without quotes, so any mention of them rules out the per-user scope.
  scope.PerUser = manifest.find("\"asInvoker\"") != std::string_view::npos &&
                  manifest.find("requireAdministrator") == std::string_view::npos &&
                  manifest.find("highestAvailable") == std::string_view::npos;
  // The machine's scope leaves UserFolders empty; OutOfScope returns for it before it would look
  // at them.
  if (!scope.PerUser) return scope;
  // clang-format off
  static const int kUserFolders[] = {
      CSIDL_PROFILE, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL, CSIDL_DESKTOPDIRECTORY, CSIDL_STARTMENU,
      CSIDL_PROGRAMS, CSIDL_STARTUP, CSIDL_SENDTO, CSIDL_TEMPLATES, CSIDL_FAVORITES, CSIDL_MYMUSIC, CSIDL_MYPICTURES,
      CSIDL_MYVIDEO, CSIDL_RECENT, CSIDL_NETHOOD, CSIDL_PRINTHOOD};
  // clang-format on
  for (int csidl : kUserFolders)
    if (std::string folder = ShellFolder(csidl); !folder.empty()) scope.UserFolders.push_back(folder);
  return scope;
}

// The three lists act differently. The constructor refuses a data file that lists one of
// SystemFolders or a parent of one, RemoveFolders keeps SharedFolders and their parents, and
// RemoveFiles keeps the exact paths in SharedFiles.
TFolderGuard MachineFolderGuard() {
  TFolderGuard guard;
  guard.SystemFolders = SystemFolderNames();
  // clang-format off
  static const int kShellFolders[] = {
      CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMON, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
      CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_STARTUP,
      CSIDL_COMMON_STARTUP, CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS, CSIDL_APPDATA, CSIDL_COMMON_APPDATA,
      CSIDL_LOCAL_APPDATA, CSIDL_SENDTO, CSIDL_TEMPLATES, CSIDL_COMMON_TEMPLATES, CSIDL_FONTS, CSIDL_PROFILE,
      CSIDL_FAVORITES, CSIDL_COMMON_FAVORITES, CSIDL_MYMUSIC, CSIDL_MYPICTURES, CSIDL_ADMINTOOLS,
      CSIDL_COMMON_ADMINTOOLS, CSIDL_RECENT, CSIDL_NETHOOD, CSIDL_PRINTHOOD};
  // clang-format on
  for (int csidl : kShellFolders)
    if (std::string folder = ShellFolder(csidl); !folder.empty()) guard.SharedFolders.push_back(folder);
  // These depend on the registry and folder view in force, so for a 64-bit product the constructor
  // asks for them once more.
  guard.SharedFolders.push_back(GetProgramFilesDir());
  guard.SharedFolders.push_back(GetCommonFilesDir());
  guard.SharedFolders.push_back(GetTempDir());
  guard.SharedFiles = {UninstallerPath(false), GetProgramPath(), UninstallIconsFile(),
                       ExpandPathMacros(std::string("<SystemDir>\\") + TSignatureList::kListFileName)};
  // The per-user uninstaller's folder comes from the user's shell folders, which a service
  // account may lack: then there is no such uninstaller to keep.
  try {
    guard.SharedFiles.push_back(UninstallerPath(true));
  } catch (const Exception&) {
  }
  return guard;
}

// Either throws or leaves an object ready for Run, with nothing removed yet. The guard is taken by
// value because the constructor may add folders to its own copy.
TUninstaller::TUninstaller(const std::string& dataFile, TFolderGuard guard, const TUninstallScope& scope)
    : dataFile_(FullPath(dataFile)), guard_(std::move(guard)) {
  // The digest is of the bytes as the setup wrote them; their text may be UTF-16.
  const std::string bytes = ReadDataFile(dataFile_), text = TextOfFileBytes(bytes);
  // Only the errors raised in here are clauses that need a sentence around them. Those of
  // ReadDataFile are whole messages and are thrown before this try.
  try {
    data_ = ParseUninstallData(text);
    if (data_.Native && Is64BitWindows()) {
      // A 64-bit product: its folders, system folder and registry view are the 64-bit ones.
      SetNativeView(true);
      // Asked for after SetNativeView, when they give the 64-bit folders. Those already in the
      // guard stay, so both sets are kept from removal.
      guard_.SharedFolders.push_back(GetProgramFilesDir());
      guard_.SharedFolders.push_back(GetCommonFilesDir());
    }
    // The path is the outer one: with "C:\Windows\System32" among the system folders, "C:\Windows"
    // is refused as well, but a file inside System32 passes, since a setup can install there.
    for (const auto* list : {&data_.Files, &data_.Folders, &data_.SharedFiles})
      for (const std::string& path : *list)
        for (const std::string& system : guard_.SystemFolders)
          if (ContainsOrEquals(path, system))
            throw EUninstallDataError("it names \"" + path + "\", a folder of the system that no setup creates");
  } catch (const EUninstallDataError& error) {
    throw EUninstallDataError("The uninstall data file \"" + dataFile_ + "\" is damaged: " + error.what() +
                              ". Nothing was removed.");
  }
  // Before the digest: a registration that the wrong account can write vouches for nothing.
  if (const std::string outside = OutOfScope(data_, scope); !outside.empty())
    throw EUninstallDataError("The uninstall data file \"" + dataFile_ + "\" is not for this uninstaller: " + outside +
                              ". Nothing was removed.");
  if (!RegisteredAsWritten(data_, dataFile_, bytes, scope.PerUser))
    throw EUninstallDataError("The uninstall data file \"" + dataFile_ +
                              "\" is not the one that the setup registered: it was changed after the setup wrote it, "
                              "or no setup registered it, so it could name what the setup did not make. Nothing was "
                              "removed.");
}

TRemovalReport TUninstaller::Run(const std::function<void(int)>& progress) {
  TRemovalReport report;
  progress(5);
  // Looks the replacements up through the registrations, so it has to run before
  // RemoveRegistrations deletes those.
  CancelReplacements(report);
  // Has to come while the servers' files are still on the disk, so ahead of RemoveFiles, which
  // also passes over the paths in keptServers_.
  UnregisterComServers(report);
  RemoveFiles(report);
  RemoveSharedFiles(report);
  RemoveIniEntries(report);
  progress(40);
  // This pass says nothing of folders it cannot remove, since the data file may still lie in one
  // of them. The second pass reports what is left.
  RemoveFolders(report, false);
  progress(50);
  // Values come before keys: single values are deleted, overwritten ones get their old data back,
  // and only then does RemoveRegistryKeys judge each key by what is left in it.
  RemoveRegistryValues(report);
  RestoreRegistryValues(report);
  RemoveRegistryKeys(report);
  progress(70);
  RemoveIconEntry();
  // Uses gone_, so it can only follow RemoveFiles, which fills it.
  RemoveSignatures();
  progress(85);
  // What failed can be tried again: the product stays registered, its data file stays.
  if (report.Failed.Count() == 0) ReleaseSharedFiles(report);
  // Asked a second time because ReleaseSharedFiles is handed the report too and can add a failure
  // to it.
  if (report.Failed.Count() == 0) {
    RemoveRegistrations(report);
    RemoveDataFile(report);
  }
  // Again, now that the data file is gone from its folder.
  RemoveFolders(report, true);
  progress(100);
  return report;
}

// Keeps the report and scheduled_ in step. The set is in lower case because OnlyScheduledInside
// looks paths up that way; a path added to the report alone would make its folder look as if it
// held a user's files.
void TUninstaller::Scheduled(TRemovalReport& report, const std::string& path) {
  report.Scheduled.Add(path);
  scheduled_.insert(LowerCase(path));
}

void TUninstaller::RemoveFiles(TRemovalReport& report) {
  std::unordered_set<std::string> done;
  for (const std::string& file : data_.Files) {
    // A path listed twice would come back as missing the second time and be counted as gone
    // although this very run removed it.
    if (!done.insert(LowerCase(file)).second || keptServers_.contains(LowerCase(file))) continue;
    TNativeFileAccess native;
    if (std::any_of(guard_.SharedFiles.begin(), guard_.SharedFiles.end(),
                    [&](const std::string& shared) { return SameText(shared, file); })) {
      report.Kept.Add(file + " (" + kSharedFile + ")");
      continue;
    }
    if (BehindLink(file)) {
      report.Kept.Add(file + " (" + kBehindLink + ")");
      continue;
    }
    switch (RemoveOrSchedule(file)) {
      case TRemoval::Removed:
        ++report.Removed;
        // Removed, missing and scheduled files all go in, and RemoveSignatures drops their entries
        // from the list. A file that was kept or failed stays out and so keeps its signature.
        gone_.insert(LowerCase(file));
        break;
      case TRemoval::Missing:
        // No file is there, but a folder of that name may be. It is not what the setup made, so it
        // stays and does not count as gone.
        if (FolderExists(file)) {
          report.Kept.Add(file + " (a folder, where the setup made a file)");
        } else {
          ++report.Gone;
          gone_.insert(LowerCase(file));
        }
        break;
      case TRemoval::Scheduled:
        Scheduled(report, file);
        gone_.insert(LowerCase(file));
        break;
      case TRemoval::Failed: report.Failed.Add(file); break;
    }
  }
}

bool TUninstaller::BehindLink(const std::string& path) {
  return !LinkedFolderOn(path, [this](const std::string& folder) {
            // Many files share their parent folders, so each folder's answer is kept for the whole
            // run. try_emplace leaves a known answer alone, and inserted tells whether the system
            // has still to be asked.
            const auto [known, inserted] = links_.try_emplace(LowerCase(folder), false);
            if (inserted) {
              const DWORD attributes = ::GetFileAttributesW(TWidePath(folder));
              // INVALID_FILE_ATTRIBUTES has all bits set and would pass the test for a link, so it
              // is ruled out first. A folder that is not there thus counts as no link.
              known->second = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
            }
            return known->second;
          }).empty();
}

bool TUninstaller::OnlyScheduledInside(const std::string& folder) const {
  WIN32_FIND_DATAW found;
  TFindHandle find(::FindFirstFileW(TWidePath(folder + "\\*"), &found));
  // A folder that cannot be listed gives false, so RemoveFolders keeps it rather than have it
  // removed at the restart.
  if (!find.Valid()) return false;
  do {
    const std::string name = Utf8Of(found.cFileName);
    if (name == "." || name == "..") continue;
    // Looks at direct children only. A subfolder counts when it was scheduled itself, which the
    // deepest-first order of RemoveFolders has settled by the time its parent is asked about.
    if (!scheduled_.contains(LowerCase(folder + "\\" + name))) return false;
  } while (::FindNextFileW(find.Get(), &found));
  return true;
}

void TUninstaller::RemoveFolders(TRemovalReport& report, bool final) {
  std::vector<std::string> folders = data_.Folders;
  // A folder can go only once it is empty, so "C:\App\Data" with depth 2 comes before "C:\App"
  // with depth 1. The stable sort keeps the data file's order among folders of equal depth.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return PathDepth(a) > PathDepth(b); });
  std::unordered_set<std::string> done;
  for (const std::string& folder : folders) {
    if (!done.insert(LowerCase(folder)).second) continue;
    TNativeFileAccess native;
    // Holds for a shared folder and for any parent of one. A product's own folder below a shared
    // one, as under Program Files, does not contain it and goes on to be removed.
    if (std::any_of(guard_.SharedFolders.begin(), guard_.SharedFolders.end(),
                    [&](const std::string& shared) { return ContainsOrEquals(folder, shared); })) {
      if (final) report.Kept.Add(folder + " (" + kSharedFolder + ")");
      continue;
    }
    if (BehindLink(folder)) {
      if (final) report.Kept.Add(folder + " (" + kBehindLink + ")");
      continue;
    }
    switch (RemoveOrSchedule(folder, true)) {
      case TRemoval::Removed: ++report.Removed; break;
      // Not reported, since the second pass finds the folders missing that the first one removed.
      case TRemoval::Missing: break;
      case TRemoval::Scheduled: Scheduled(report, folder); break;
      case TRemoval::Failed:
        if (!final) break;
        // Not empty. A folder that holds only what waits for the restart goes after it; what
        // the user put there stays, and so does its folder.
        if (!OnlyScheduledInside(folder))
          report.Kept.Add(folder + " (holds files that the setup did not install)");
        else if (ScheduleRemoval(folder, true))
          Scheduled(report, folder);
        else
          report.Failed.Add(folder);
        break;
    }
  }
}

void TUninstaller::RemoveRegistryValues(TRemovalReport& report) {
  for (const TRegistryItem& item : data_.Registry) {
    // Whole keys are left to RemoveRegistryKeys. A value with earlier data is left to
    // RestoreRegistryValues, which compares what is there now with what the setup wrote; deleted
    // here, it could no longer be restored.
    if (item.WholeKey || RestoresValue(item)) continue;
    HKEY opened = nullptr;
    const LONG open = ::RegOpenKeyExW(RootKey(item.Root), TWide(item.Key), 0,
                                      KEY_SET_VALUE | KEY_QUERY_VALUE | TRegistry::View(), &opened);
    TRegKey key(open == ERROR_SUCCESS ? opened : nullptr);
    if (open == ERROR_FILE_NOT_FOUND) continue;
    // When the key could not be opened, the error of that attempt stands in as the result and is
    // reported. A key or value that is not there is neither counted nor a failure.
    const LONG result = key.Valid() ? ::RegDeleteValueW(key.Get(), TWide(item.ValueName)) : open;
    if (result == ERROR_SUCCESS)
      ++report.Removed;
    else if (result != ERROR_FILE_NOT_FOUND)
      report.Failed.Add(KeyText(item) + " (value \"" + item.ValueName + "\")");
  }
}

bool TUninstaller::RestoresValue(const TRegistryItem& item) const {
  return std::any_of(data_.Before.begin(), data_.Before.end(),
                     [&](const TValueBefore& before) { return SameValue(before.Value, item); });
}

bool TUninstaller::WroteValue(const TRegistryItem& key, const std::string& name) const {
  // Takes root and key from the item and only swaps the value name, so that SameValue compares all
  // three parts.
  TRegistryItem value = key;
  value.ValueName = name;
  return std::any_of(data_.Written.begin(), data_.Written.end(),
                     [&](const TRegistryItem& written) { return SameValue(written, value); });
}

void TUninstaller::RestoreRegistryValues(TRemovalReport& report) {
  for (const TValueBefore& before : data_.Before) {
    const TRegistryItem& item = before.Value;
    const std::string shown = KeyText(item) + " (value \"" + item.ValueName + "\")";
    TRegistry registry;
    registry.SetRootKey(RootKey(item.Root));
    // If the key itself has gone since, it is not made again just to hold the old value.
    if (!registry.KeyExists(item.Key) || !registry.OpenKey(item.Key, false)) continue;
    uint32_t type = 0;
    std::string now;
    // Whoever changed it since meant it: it stays as they left it.
    if (!registry.ReadRaw(item.ValueName.c_str(), type, now) || type != before.WrittenType || now != before.Written) {
      report.Kept.Add(shown + " (changed since the setup wrote it)");
      continue;
    }
    // Writes the old type along with the old bytes, since the setup may have replaced a value of
    // one type with one of another. A restored value counts under Removed, as what the setup wrote
    // is gone.
    if (::RegSetValueExW(registry.CurrentKey(), TWide(item.ValueName), 0, before.Type,
                         reinterpret_cast<const BYTE*>(before.Data.data()),
                         static_cast<DWORD>(before.Data.size())) == ERROR_SUCCESS)
      ++report.Removed;
    else
      report.Failed.Add(shown);
  }
}

void TUninstaller::RemoveRegistryKeys(TRemovalReport& report) {
  std::vector<TRegistryItem> keys;
  for (const TRegistryItem& item : data_.Registry)
    if (item.WholeKey) keys.push_back(item);
  // Deepest first, because a key that still has subkeys is kept: a parent can go only after the
  // setup's own keys below it went.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const TRegistryItem& a, const TRegistryItem& b) { return PathDepth(a.Key) > PathDepth(b.Key); });
  for (const TRegistryItem& item : keys) {
    if (IsSharedKey(item)) {
      report.Kept.Add(KeyText(item) + " (a key that the system shares)");
      continue;
    }
    HKEY opened = nullptr;
    const LONG open = ::RegOpenKeyExW(RootKey(item.Root), TWide(item.Key), 0, KEY_READ | TRegistry::View(), &opened);
    if (open == ERROR_FILE_NOT_FOUND) continue;
    DWORD subkeys = 0;
    // Without a "Registry Written" section both lists stay empty, and subkeys alone decide whether
    // the key stays.
    std::vector<std::string> own, others;
    {
      // The inner block closes this handle before the key is deleted further down.
      TRegKey key(open == ERROR_SUCCESS ? opened : nullptr);
      // If the subkeys cannot be counted, the number is set to 1, so the key is kept as if it held
      // someone else's keys.
      if (key.Valid() && ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        subkeys = 1;
      // A data file of an earlier setup does not tell the product's values from others'.
      if (key.Valid() && data_.KnowsWrittenValues)
        for (std::string& name : ValueNames(key.Get()))
          (WroteValue(item, name) ? own : others).push_back(std::move(name));
    }
    // Keys the setup did not make stay, and values that others wrote, and so does the key that
    // holds them; the product's own values in it go.
    if (subkeys > 0 || !others.empty()) {
      report.Kept.Add(KeyText(item) + (subkeys > 0 ? " (holds keys that the setup did not make)"
                                                   : " (holds values that the setup did not write)"));
      // The first handle was opened for reading only and is closed by now, so deleting values
      // takes another one with KEY_SET_VALUE.
      HKEY writable = nullptr;
      if (!own.empty() && ::RegOpenKeyExW(RootKey(item.Root), TWide(item.Key), 0, KEY_SET_VALUE | TRegistry::View(),
                                          &writable) == ERROR_SUCCESS) {
        TRegKey key(writable);
        for (const std::string& name : own) {
          if (::RegDeleteValueW(key.Get(), TWide(name)) == ERROR_SUCCESS)
            ++report.Removed;
          else
            report.Failed.Add(KeyText(item) + " (value \"" + name + "\")");
        }
      }
      continue;
    }
    // Through the registry object: in the view that the product was installed in.
    TRegistry registry;
    registry.SetRootKey(RootKey(item.Root));
    if (registry.DeleteKey(item.Key))
      ++report.Removed;
    else
      report.Failed.Add(KeyText(item));
  }
}

void TUninstaller::RemoveIconEntry() {
  const std::string shared = UninstallIconsFile();
  // The entry is found by the program's name, so without a name there is none to look for.
  if (data_.ProgramName.empty() || !FileExists(shared)) return;
  WriteProfileText(shared, "Uninstall Icons", data_.ProgramName.c_str(), nullptr);
  FlushIniFile(shared);
}

void TUninstaller::RemoveSignatures() {
  constexpr const char* kLabel = "Signature List Code 265";
  TSignatureList list(config::kSignaturePassword, ExpandPathMacros);
  const TSignatureList::TLoadResult loaded = list.Load("");
  if (loaded == TSignatureList::TLoadResult::Unreadable) {
    // Rewriting it would lose every other program's entries.
    Record(kLabel, "The signature list cannot be read; it was left as it is.");
    return;
  }
  if (loaded == TSignatureList::TLoadResult::Missing) return;
  // When the list had no entry for these files it is not written again, and other programs'
  // entries are left untouched.
  if (!list.Remove(gone_)) return;
  // A list that cannot be saved is recorded but does not stop the uninstall. EAbort is passed on,
  // and its handler stands first so that the general one cannot swallow it.
  try {
    list.Save("");
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    Record(kLabel, std::string("The signature list cannot be saved: ") + error.what());
  }
}

void TUninstaller::RemoveRegistrations(TRemovalReport& report) {
  const std::string ours = LowerCase(dataFile_);
  for (const auto& [user, key] : data_.UninstallKeys) {
    const HKEY root = user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::string name = (user ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + key;
    TRegistry registry(KEY_READ);
    registry.SetRootKey(root);
    // A registration that is already gone is passed over without a word, so an uninstall that is
    // started again does not fail on it.
    if (!registry.KeyExists(key) || !registry.OpenKey(key, false)) continue;
    const bool named = NamesDataFile(registry, ours);
    registry.CloseKey();
    // The registration of a later install names its own data file: that one stays.
    if (!named) {
      report.Kept.Add(name + " (registers another data file)");
      continue;
    }
    // The first object was opened with KEY_READ alone and has been closed; the deletion goes
    // through a fresh one with the default access.
    TRegistry writable;
    writable.SetRootKey(root);
    if (writable.DeleteKey(key))
      ++report.Removed;
    else
      report.Failed.Add(name);
  }
}

void TUninstaller::CancelReplacements(TRemovalReport& report) {
  const std::string ours = LowerCase(dataFile_);
  for (const auto& [user, key] : data_.UninstallKeys) {
    const HKEY root = user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    TRegistry registry(KEY_READ);
    registry.SetRootKey(root);
    // Only the registration of this data file's install: a later install's are its own.
    if (!registry.KeyExists(key) || !registry.OpenKey(key, false) || !NamesDataFile(registry, ours)) continue;
    registry.CloseKey();
    // The registration was closed just before, as this call finds it again by root and key. The
    // number it returns goes into the same count as removed files.
    report.Removed += CancelRestartReplacements(RegisteredReplacements(root, key));
  }
}

void TUninstaller::RemoveDataFile(TRemovalReport& report) {
  switch (RemoveOrSchedule(dataFile_)) {
    case TRemoval::Removed:
    case TRemoval::Missing: break;
    // Also enters the data file in scheduled_, so the last RemoveFolders sees that its folder will
    // be empty after the restart and schedules the folder too.
    case TRemoval::Scheduled: Scheduled(report, dataFile_); break;
    case TRemoval::Failed: report.Failed.Add(dataFile_); break;
  }
}

}  // namespace sx
