#include <windows.h>
#include <shlobj.h>

#include <utility>

#include "rtl/format.h"
#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/path_macros.h"
#include "system/product_folder.h"

namespace sx {

namespace {

using TReach = TReservedFolder::TReach;

std::string ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, path))) return std::string();
  return Utf8Of(path);
}

std::string WithoutLongForm(std::string path) {
  if (path.starts_with("\\\\?\\UNC\\")) return Format("\\\\%s", path.c_str() + 8);
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return path.substr(4);
  return path;
}

// The name the file system gives an existing folder: links followed, long names, its own case.
std::string FinalName(const std::string& folder) {
  THandle handle(::CreateFileW(TWidePath(folder), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::string final;
  if (handle.Valid())
    final = SystemText(
        [](wchar_t* b, unsigned long n, const void* h) {
          return ::GetFinalPathNameByHandleW(const_cast<HANDLE>(h), b, n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        },
        handle.Get());
  if (final.empty())
    final = SystemText([](wchar_t* b, unsigned long n,
                          const void* p) { return ::GetLongPathNameW(static_cast<const wchar_t*>(p), b, n); },
                       static_cast<const wchar_t*>(TWidePath(folder)));
  return final.empty() ? folder : WithoutLongForm(final);
}

std::string Expanded(const std::string& text) {
  const TWide wide(text);
  return SystemText(
      [](wchar_t* b, unsigned long n, const void* v) {
        const DWORD needed = ::ExpandEnvironmentStringsW(static_cast<const wchar_t*>(v), b, n);
        // The count includes the terminating zero.
        return needed > 0 && needed <= n ? needed - 1 : needed;
      },
      static_cast<const wchar_t*>(wide));
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(TWidePath(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string NormalFolderPath(std::string_view path) {
  std::string full = FullPathName(WithoutLongForm(std::string(path)));
  if (full.empty()) return full;
  full = WithoutLongForm(std::move(full));
  // The part that exists yet gets the name the file system knows it by; the rest, to be made,
  // has no other name.
  size_t end = full.size();
  while (end > 0 && full[end - 1] == '\\') --end;
  full.resize(end);
  for (size_t cut = end; cut != std::string::npos && cut > 2; cut = full.rfind('\\', cut - 1)) {
    const std::string existing = full.substr(0, cut);
    if (!IsFolder(existing)) continue;
    std::string named = FinalName(existing);
    while (named.size() > 3 && named.back() == '\\') named.pop_back();
    named.append(full, cut);
    return named;
  }
  return full;
}

namespace {

// Where a reserved folder's path comes from.
enum class TFrom : uint8_t { Shell, Environment, MachineValue, Windows, Temp, UserPrograms, ProfileParent };

// The one-byte fields side by side: 20 bytes a row instead of 28.
struct TSource {
  TFrom From;
  uint8_t Csidl;  // Shell
  TReach Reach;
  const char* Name;   // Environment: the variable; MachineValue: the key below HKEY_LOCAL_MACHINE
  const char* Value;  // MachineValue
  const char* What;
  const char* Why;
};

std::string PathOf(const TSource& source) {
  switch (source.From) {
    case TFrom::Shell: return ShellFolder(source.Csidl);
    case TFrom::Environment: return Expanded(Format("%%%s%%", source.Name));
    case TFrom::MachineValue: return Expanded(ReadRegistryString(HKEY_LOCAL_MACHINE, source.Name, source.Value, ""));
    case TFrom::Windows: return GetWindowsDir();
    case TFrom::Temp:
      return SystemText([](wchar_t* b, unsigned long n, const void*) -> unsigned long { return ::GetTempPathW(n, b); });
    case TFrom::UserPrograms: return ShellFolder(CSIDL_LOCAL_APPDATA) + "\\Programs";
    case TFrom::ProfileParent: {
      const std::string profile = ShellFolder(CSIDL_PROFILE);
      return profile.substr(0, profile.find_last_of('\\'));
    }
  }
  return std::string();
}

}  // namespace

std::vector<TReservedFolder> MachineReservedFolders() {
  static const char kSystem[] = "a folder of the system";
  static const char kShared[] = "which every product shares: name a folder of the product's own below it";
  static const char kShell[] = "a folder of the shell, which holds what the user and many programs put there";
  static const char kTemporary[] = "whose files are removed by clean-ups";
  static const char kProfiles[] = "where each user's own files are";
  static const char kPrograms[] = "a programs folder";
  static const char kCommon[] = "the shared programs folder";
  static const char kShellFolder[] = "a folder of the shell";
  // An environment variable that is not set stays "%name%", which is no full path and meets nothing.
  static const TSource kSources[] = {
      {TFrom::Windows, 0, TReach::Tree, nullptr, nullptr, "the Windows folder", kSystem},
      {TFrom::Temp, 0, TReach::Tree, nullptr, nullptr, "the temporary folder", kTemporary},
      {TFrom::MachineValue, 0, TReach::Tree, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "TEMP",
       "the system's temporary folder", kTemporary},
      {TFrom::Shell, CSIDL_PROGRAM_FILES, TReach::Itself, nullptr, nullptr, kPrograms, kShared},
      {TFrom::Shell, CSIDL_PROGRAM_FILESX86, TReach::Itself, nullptr, nullptr, kPrograms, kShared},
      {TFrom::Environment, 0, TReach::Itself, "ProgramW6432", nullptr, kPrograms, kShared},
      {TFrom::Shell, CSIDL_PROGRAM_FILES_COMMON, TReach::Itself, nullptr, nullptr, kCommon, kShared},
      {TFrom::Shell, CSIDL_PROGRAM_FILES_COMMONX86, TReach::Itself, nullptr, nullptr, kCommon, kShared},
      {TFrom::Environment, 0, TReach::Itself, "CommonProgramW6432", nullptr, kCommon, kShared},
      {TFrom::UserPrograms, 0, TReach::Itself, nullptr, nullptr, "the user's programs folder", kShared},
      {TFrom::Shell, CSIDL_DESKTOPDIRECTORY, TReach::Itself, nullptr, nullptr, "the user's desktop", kShell},
      {TFrom::Shell, CSIDL_COMMON_DESKTOPDIRECTORY, TReach::Itself, nullptr, nullptr, "the public desktop", kShell},
      {TFrom::Shell, CSIDL_PROFILE, TReach::Itself, nullptr, nullptr, "the user's profile", kProfiles},
      {TFrom::MachineValue, 0, TReach::Children, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
       "ProfilesDirectory", "the folder of the users' profiles", kProfiles},
      {TFrom::ProfileParent, 0, TReach::Children, nullptr, nullptr, "the folder of the users' profiles", kProfiles},
  };
  // The shell's other folders, each reserved itself.
  static const uint8_t kShellFolders[] = {CSIDL_PERSONAL,         CSIDL_COMMON_DOCUMENTS, CSIDL_APPDATA,
                                          CSIDL_LOCAL_APPDATA,    CSIDL_COMMON_APPDATA,   CSIDL_STARTMENU,
                                          CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS,         CSIDL_COMMON_PROGRAMS,
                                          CSIDL_STARTUP,          CSIDL_COMMON_STARTUP,   CSIDL_TEMPLATES,
                                          CSIDL_COMMON_TEMPLATES, CSIDL_FAVORITES,        CSIDL_MYMUSIC,
                                          CSIDL_MYPICTURES,       CSIDL_MYVIDEO,          CSIDL_SENDTO};
  std::vector<TReservedFolder> reserved;
  for (const TSource& source : kSources)
    if (const std::string path = PathOf(source); !path.empty())
      reserved.push_back({NormalFolderPath(path), source.What, source.Why, source.Reach});
  for (const uint8_t csidl : kShellFolders)
    if (const std::string path = ShellFolder(csidl); !path.empty())
      reserved.push_back({NormalFolderPath(path), kShellFolder, kShell, TReach::Itself});
  return reserved;
}

std::string ProductFolderProblem(std::string_view folder) {
  const std::string normal = NormalFolderPath(folder);
  if (normal.empty()) return "is not a folder name";
  return ReservedFolderReason(normal, MachineReservedFolders());
}

}  // namespace sx
