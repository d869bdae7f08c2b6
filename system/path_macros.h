// Path macros: "<ProgramFilesDir>", "<SystemDir>", "<sh:NAME>" and the others name system
// folders in texts from the package; ExpandPathMacros turns them into real paths.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "rtl/registry.h"
#include "system/setup_inf_names.h"

namespace sx {

// Opens keys for reading only, so that the lookups work without write access.
class TRegistryEx : public TRegistry {
 public:
  using TRegistry::TRegistry;
  bool OpenKeyReadOnly(std::string_view key);
};

// The one entry to macro expansion. A registry-backed folder that must exist and cannot be
// read raises Exception with the "Cannot access system registry infromation" text.
std::string ExpandPathMacros(const std::string& text);

// "<TargetDir>": the folder the files of the chosen folder went to, without its trailing
// backslash (a root keeps it). Until a run has set it the macro stays as written, so that a
// text expanded early can be expanded again once the folder is known. Empty unsets it.
void SetTargetDir(const std::string& folder);

std::string GetProgramFilesDir();
std::string GetCommonFilesDir();
std::string ReadCurrentVersionValue(const char* valueName);
std::string GetShellFolder(const std::string& name);
// Default when the key or the value is absent; never raises for those.
std::string ReadRegistryString(HKEY root, std::string_view key, const char* valueName, const char* defaultValue);
// The machine's and the user's shell folders, under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
extern const char kShellFoldersKey[];
std::string GetWindowsDir();
// The system folder of this program's files: SysWOW64 for a 32-bit program on 64-bit Windows.
std::string GetSystemDir();
// The Windows folder and every name of the system folder (System32, and SysWOW64 where there is
// one): folders that a product's own folder never is.
std::vector<std::string> SystemFolderNames();
// The running program's own file.
std::string GetProgramPath();
// The folder of the running program, without a trailing backslash.
std::string GetThisDir();
// Pairs of backslashes are kept (as pairs, or as one when SingleBackslash), "\n" becomes CR LF.
std::string ConvertEscapes(const std::string& text, bool singleBackslash);

}  // namespace sx
