/*
 * Turns path text with macros into real paths, and finds the Windows, program and shell folders
 * that the macros stand for. ExpandPathMacros puts in the run's target folder first, then hands
 * the text to ExpandPass, which asks the folder functions for values from the registry or the
 * system. The target folder lives in the run state, so SetTargetDir has to come before expansion,
 * and the native view has to be chosen before the system folder is asked for.
 */
#include "system/path_macros.h"

#include <iterator>
#include <vector>

#include "common/run_state.h"
#include "common/text_helpers.h"
#include "rtl/ascii.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "system/native_view.h"

namespace sx {

const char kShellFoldersKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

namespace {

const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// Set once the run knows where the files of the chosen folder go.

// A folder value holding the macro it came from would otherwise be expanded without end.
constexpr int kMaxPasses = 32;

[[noreturn]] void RegistryAccessError(const std::string& keyText) {
  throw Exception(ConvertEscapes(
      Format("Cannot access system registry infromation in:\\n%s\\n\\nPlease make sure that you have proper "
             "access rights to the system.",
             keyText.c_str()),
      false));
}

std::string TempPath() {
  return SystemText([](wchar_t* b, unsigned long n, const void*) { return ::GetTempPathW(n, b); });
}

// The return type is spelled out because this call gives an unsigned int, while GetTempPathW
// already gives an unsigned long.
std::string SystemDirectory() {
  return SystemText(
      [](wchar_t* b, unsigned long n, const void*) -> unsigned long { return ::GetSystemDirectoryW(b, n); });
}

// Joins a value that ends in a backslash, as GetTempPathW's does, to text that begins with one. It
// works on the whole text, not just at the seam.
std::string CollapseBackslashPairs(const std::string& text) { return ReplaceAll(text, "\\\\", "\\"); }

std::string ReplaceMacro(std::string_view text, std::string_view macro, std::string_view value) {
  return CollapseBackslashPairs(ReplaceAll(text, macro, value));
}

// Replaces one macro per pass, the first in table order rather than in the text, at every place it
// occurs. A value may itself hold a macro, so passes go on while a '<' is left and the limit
// allows; text without a known macro comes back unchanged.
std::string ExpandPass(const std::string& text, int passesLeft) {
  struct TMacro {
    const char* name;
    std::string (*value)();
  };
  // Every name of kPathMacroNames but <TargetDir>, which ExpandPathMacros replaces first, and
  // the shell folders' <sh:NAME>.
  static const TMacro kMacros[] = {
      {kProgramFilesDirMacro, GetProgramFilesDir},
      {kCommonFilesDirMacro, GetCommonFilesDir},
      {kWindowsDirMacro, GetWindowsDir},
      {kSystemDirMacro, GetSystemDir},
      {kTempDirMacro, TempPath},
      {kThisDirMacro, GetThisDir},
      {kShellFolderMacro, nullptr},
      {kAppDataAllMacro, [] { return ReadRegistryString(HKEY_LOCAL_MACHINE, kShellFoldersKey, "Common AppData", ""); }},
      {kAppDataCUMacro, [] { return ReadRegistryString(HKEY_CURRENT_USER, kShellFoldersKey, "AppData", ""); }},
  };
  // Only the counts are compared: the target folder's name, absent here, is balanced by the shell
  // folder entry.
  static_assert(std::size(kMacros) == std::size(kPathMacroNames), "a macro of the shared names is not expanded");
  for (const TMacro& macro : kMacros) {
    if (text.find(macro.name) == std::string::npos) continue;
    if (macro.value == nullptr) {
      // With the macro's opening gone, "Desktop>\x" is left: the name is looked up up to the '>'
      // at 7, and "\x" is appended. Without a '>' the whole rest is the name. The result gets no
      // further pass.
      const std::string rest = ReplaceAll(text, kShellFolderMacro, "");
      const size_t close = rest.find('>');
      std::string folder = GetShellFolder(rest.substr(0, close));
      if (close != std::string::npos) folder.append(rest, close + 1);
      return folder;
    }
    std::string result = ReplaceMacro(text, macro.name, macro.value());
    if (result.find('<') != std::string::npos && passesLeft > 1) return ExpandPass(result, passesLeft - 1);
    return result;
  }
  return text;
}

}  // namespace

// Asks for read rights only, as ordinary users are usually refused write access to machine-wide
// keys.
bool TRegistryEx::OpenKeyReadOnly(std::string_view key) { return OpenWithAccess(key, KEY_READ, false); }

// While no target folder is set, its macro stays in the text as it is.
std::string ExpandPathMacros(const std::string& text) {
  const std::string_view macro = kTargetDirMacro;
  const std::string& target = CurrentRun().TargetDir;
  if (target.empty() || text.find(macro) == std::string::npos) return ExpandPass(text, kMaxPasses);
  // Replaced on its own: the other macros' joining of backslash pairs would spoil a UNC folder.
  std::string replaced;
  for (size_t at = 0;;) {
    const size_t found = text.find(macro, at);
    replaced.append(text, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) break;
    replaced.append(target);
    at = found + macro.size();
    if (target.back() == '\\' && at < text.size() && text[at] == '\\') ++at;  // C:\ + \bin
  }
  return ExpandPass(replaced, kMaxPasses);
}

// A drive root keeps its backslash, so both "C:" and "C:\" are stored as "C:\"; a bare "C:" would
// mean the current folder of that drive. Other folders are stored without a trailing one.
void SetTargetDir(const std::string& folder) {
  const bool root = folder.size() >= 2 && folder.size() <= 3 && folder[1] == ':';
  CurrentRun().TargetDir = root ? Format("%.2s\\", folder.c_str()) : StripTrailingBackslash(folder);
}

std::string GetProgramFilesDir() { return ReadCurrentVersionValue("ProgramFilesDir"); }
std::string GetCommonFilesDir() { return ReadCurrentVersionValue("CommonFilesDir"); }

std::string ReadCurrentVersionValue(const char* valueName) {
  TRegistryEx registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly(kCurrentVersionKey))
    RegistryAccessError(Format("HKEY_LOCAL_MACHINE\\%s", kCurrentVersionKey));
  return registry.ReadString(valueName);
}

// Names containing "common" in any case, such as "Common Desktop", are read from the machine's
// key, others from the user's. A missing key or value raises, unlike in ReadRegistryString.
std::string GetShellFolder(const std::string& name) {
  const HKEY root = AsciiLowerCase(name).find("common") != std::string::npos ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  TRegistryEx registry;
  registry.SetRootKey(root);
  if (!registry.OpenKeyReadOnly(kShellFoldersKey) || !registry.ValueExists(name.c_str()))
    RegistryAccessError(Format("%s\\%s:%s", RootKeyName(root).c_str(), kShellFoldersKey, name.c_str()));
  return registry.ReadString(name.c_str());
}

// A missing key or value, or a key that cannot be opened, gives the default, so the application
// data macros become empty text instead of stopping the run.
std::string ReadRegistryString(HKEY root, std::string_view key, const char* valueName, const char* defaultValue) {
  TRegistryEx registry;
  registry.SetRootKey(root);
  if (!registry.KeyExists(key) || !registry.OpenKeyReadOnly(key) || !registry.ValueExists(valueName))
    return defaultValue;
  return registry.ReadString(valueName);
}

std::string GetWindowsDir() {
  return SystemText(
      [](wchar_t* b, unsigned long n, const void*) -> unsigned long { return ::GetWindowsDirectoryW(b, n); });
}

std::string GetSystemDir() {
  // A 32-bit program on 64-bit Windows keeps its system files in SysWOW64. Named so, the path
  // is right for every caller: the system redirects only 32-bit programs from System32. A
  // 64-bit product's are in System32 itself.
  std::string wow64;
  if (!NativeView())
    wow64 = SystemText(
        [](wchar_t* b, unsigned long n, const void*) -> unsigned long { return ::GetSystemWow64DirectoryW(b, n); });
  // Empty in the native view and also on 32-bit Windows, where the WOW64 call fails.
  return wow64.empty() ? SystemDirectory() : wow64;
}

std::vector<std::string> SystemFolderNames() {
  std::vector<std::string> names = {GetWindowsDir(), SystemDirectory()};
  // Adds a third folder only when the program's own differs, as SysWOW64 does from System32;
  // names[1] must stay the System32 entry.
  if (const std::string own = GetSystemDir(); !SameText(own, names[1])) names.push_back(own);
  return names;
}

std::string GetProgramPath() {
  // GetModuleFileNameW gives a full buffer (not the size it needs) when it is short.
  return SystemText([](wchar_t* b, unsigned long n, const void*) { return ::GetModuleFileNameW(nullptr, b, n); });
}

std::string GetThisDir() {
  const std::string path = GetProgramPath();
  const size_t cut = path.find_last_of("\\:");
  if (cut == std::string::npos) return std::string();
  // A root keeps its backslash (C:\), as the folder of C:\setup.exe is C:\.
  const bool keep = path[cut] == ':' || cut == 0 || path[cut - 1] == '\\' || path[cut - 1] == ':';
  // For C:\dir\setup.exe the cut is at 6 and gives C:\dir; for C:\setup.exe it is at 2, after the
  // colon, and gives C:\.
  return path.substr(0, keep ? cut + 1 : cut);
}

std::string ConvertEscapes(const std::string& text, bool singleBackslash) {
  // Doubled backslashes are parked as \x01 first, or the second one in C:\\new would be read with
  // its n as a line break. Text must therefore not hold \x01 itself.
  std::string out = ReplaceAll(text, "\\\\", "\x01");
  out = ReplaceAll(out, "\\n", "\r\n");
  return ReplaceAll(out, "\x01", singleBackslash ? "\\" : "\\\\");
}

}  // namespace sx
