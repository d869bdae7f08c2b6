// The uninstall data file as the uninstaller reads it: what one setup made. The file is input
// that anyone with write access to its folder can change, so reading it also tells a file that
// a setup wrote from a damaged or edited one.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sx {

// The data file cannot be what a setup wrote; nothing of it may be acted on.
class EUninstallDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TRegistryItem {
  std::string Root;       // "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER" or "HKEY_CLASSES_ROOT"
  std::string Key;        // below the root, without leading or trailing backslash
  std::string ValueName;  // the value the setup wrote (empty: the default value)
  bool WholeKey = false;  // "*": a key the setup created
};

// A registration in the system's list of installed programs: the machine's, or a per-user
// product's in the user's own list.
struct TUninstallKey {
  bool User = false;  // below HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE
  std::string Key;    // below the root
};

// A value that the setup overwrote: what it held before, and what the setup wrote.
struct TValueBefore {
  TRegistryItem Value;
  uint32_t Type = 0;
  std::string Data;
  uint32_t WrittenType = 0;
  std::string Written;
};

// An INI entry that the setup wrote: what it held before (when Existed), and what was written.
struct TIniEntry {
  std::string File, Section, Name;
  bool Existed = false;
  std::string Before, Written;
};

// A COM server that the setup registered, and the SHA-256 of its bytes then.
struct TComServer {
  std::string Digest, Path;
};

struct TUninstallData {
  std::string ProgramName;
  std::string AfterUninstall;
  std::string AfterUninstallParamString;
  bool Native = false;               // "View=64": a 64-bit product's, in the 64-bit folders and registry view
  std::vector<std::string> Files;    // in creation order
  std::vector<std::string> Folders;  // parents before children
  std::vector<TRegistryItem> Registry;
  std::vector<TUninstallKey> UninstallKeys;
  std::vector<std::string> SharedFiles;  // counted under SharedDLLs
  // "Registry Written": every value the setup wrote. Without the section (an earlier setup's
  // data file) a key the setup made is removed with whatever is in it, as before.
  bool KnowsWrittenValues = false;
  std::vector<TRegistryItem> Written;
  std::vector<TValueBefore> Before;       // "Registry Before"
  std::vector<std::string> IniFilesMade;  // "Ini Files Made"
  std::vector<TIniEntry> IniEntries;      // "Ini Entries"
  std::vector<TComServer> ComServers;     // "COM Servers"
  // "Texts": what the uninstaller shows, in the language the setup showed (0 and no texts for a
  // data file of an earlier setup: the uninstaller's own English).
  uint16_t LanguageId = 0;
  std::vector<std::pair<int, std::string>> Texts;  // index of the message table, its text
};

// Whose products an uninstaller removes. The machine's copy runs with administrator rights:
// it trusts only registrations that only an administrator can write. The per-user copy runs
// as its user, who can write its registrations: what it removes must be that user's own,
// whoever starts it.
struct TUninstallScope {
  bool PerUser = false;
  std::vector<std::string> UserFolders;  // per-user: the profile and the user's known folders
};

// The registration keys live here, one per product, below HKEY_LOCAL_MACHINE (or
// HKEY_CURRENT_USER for a per-user product).
inline constexpr const char* kUninstallKeyRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Reads the text of a data file by the rules of the system's profile functions (sections and
// names without regard to case, the first of a name counts, blanks trimmed, one pair of quotes
// taken off a value; "Files" and "Folders" are whole lines). Raises EUninstallDataError for
// what no setup writes: no "General" section with a ProgramName, a path that is not a full
// drive path below a drive root (relative, "..", wildcards, streams), a registry entry of
// another root or without a key, a registration outside the system's list of installed
// programs, zero bytes or a text in UTF-16.
TUninstallData ParseUninstallData(std::string_view text);

// Why Data is not for an uninstaller of Scope, or empty: the machine's acts only on
// registrations under HKEY_LOCAL_MACHINE; the per-user one only on those under
// HKEY_CURRENT_USER whose data file names files and folders in Scope's user folders, keys under
// HKEY_CURRENT_USER, and a command afterwards there too (or an address).
std::string OutOfScope(const TUninstallData& data, const TUninstallScope& scope);

// True when Path is a full path "X:\name..." without empty, "." or ".." parts, wildcards,
// quotes, stream names or device names: a path a setup can have created.
bool IsPlainDrivePath(std::string_view path);

// The first folder on the way to Path (a full path; its drive root and Path itself aside) for
// which IsLink holds, or empty. A folder that became a link to elsewhere (a junction, a
// symbolic link) after the setup made it would have the uninstall remove what lies there.
std::string LinkedFolderOn(std::string_view path, const std::function<bool(const std::string&)>& isLink);

// Without a trailing backslash, unless it is that of a drive root ("C:\").
std::string StripSlash(std::string_view path);

// Path equals Folder, or Folder lies inside it (each a full path; without regard to case and
// to a trailing backslash).
bool ContainsOrEquals(std::string_view path, std::string_view folder);

// The number of parts of a path or key: deeper ones are removed first.
int PathDepth(std::string_view path);

}  // namespace sx
