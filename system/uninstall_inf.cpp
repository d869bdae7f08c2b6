#include "system/uninstall_inf.h"

#include "system/journal.h"

#include <windows.h>

#include <cstdlib>
#include <span>

#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/ini_text.h"
#include "rtl/registry.h"
#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "sx_config.h"
#include "system/file_digest.h"
#include "system/file_helpers.h"
#include "system/native_view.h"
#include "system/path_macros.h"
#include "system/restart_replacements.h"
#include "system/setup_inf_names.h"

namespace sx {

namespace {

const char kUninstallRoot[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A drive path such as "C:\a.ico" passes; an empty text or a bare file name does not.
bool IsFullPath(const std::string& path) { return path.size() > 2 && path[1] == ':'; }

// Kilobytes, rounded up, of the recorded files that are there.
uint32_t EstimatedKilobytes(const TStringList& files) {
  uint64_t bytes = 0;
  for (const std::string& file : files) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (::GetFileAttributesExW(TWidePath(file), GetFileExInfoStandard, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      bytes += (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  const uint64_t kilobytes = (bytes + 1023) / 1024;
  return kilobytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kilobytes);
}

void AppendHex(std::string& hex, const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (const char byte : bytes) {
    hex += kDigits[static_cast<unsigned char>(byte) >> 4];
    hex += kDigits[byte & 15];
  }
}

std::string HexOf(const std::string& bytes) {
  std::string hex;
  AppendHex(hex, bytes);
  return hex;
}

// A path that a command line would have to quote, by its short name where that has no blank:
// cmd /c takes away the first and the last quote of a line that starts with one and holds
// more (the quoted data file), which leaves neither the program nor the file.
std::string UnquotedPath(const std::string& path) {
  if (path.find(' ') == std::string::npos) return path;
  const TWide wide(path);
  const std::string shortName =
      SystemText([](wchar_t* b, unsigned long n,
                    const void* p) { return ::GetShortPathNameW(static_cast<const wchar_t*>(p), b, n); },
                 static_cast<const wchar_t*>(wide));
  return shortName.empty() || shortName.find(' ') != std::string::npos ? path : shortName;
}

[[noreturn]] void CannotWriteDataFile(const std::string& dataFile, const char* reason) {
  throw Exception(Format("Cannot write the uninstall data file %s: %s", dataFile.c_str(), reason));
}

}  // namespace

std::string UninstallerPath(bool perUser) {
  const char* folder = perUser        ? kUserUninstallerFolder
                       : NativeView() ? kMachineUninstallerFolder64
                                      : kMachineUninstallerFolder;
  return ExpandPathMacros(Format("%s\\%s", folder, config::kUninstallerName));
}

std::string UninstallIconsFile() {
  std::string file = FolderPart(UninstallerPath(false));
  file += "qvUninst.dat";
  return file;
}

std::string TUninstallINF::RegistrationKey(const std::string& name) { return kUninstallRoot + name; }

void TUninstallINF::WriteDisplayValues(TRegistry& registry, const std::string& uninstaller) {
  if (!DisplayVersion.empty()) registry.WriteString("DisplayVersion", DisplayVersion);
  if (!Publisher.empty()) registry.WriteString("Publisher", Publisher);
  SYSTEMTIME today;
  ::GetLocalTime(&today);
  registry.WriteString("InstallDate", Format("%04u%02u%02u", today.wYear, today.wMonth, today.wDay));
  for (const std::string& value : RegistrationValues) {
    const size_t cut = value.find('=');
    if (cut == std::string::npos) continue;
    const std::string name = value.substr(1, cut - 1);
    if (value[0] == 'd')
      registry.WriteInteger(name.c_str(), static_cast<int32_t>(std::strtoul(value.c_str() + cut + 1, nullptr, 10)));
    else
      registry.WriteString(name.c_str(), value.substr(cut + 1));
  }
  std::string location = InstallLocation, program;
  for (const std::string& file : Files) {
    if (location.empty() && !HasExtension(file, ".lnk")) location = FolderPart(file);
    if (program.empty() && HasExtension(file, ".exe")) program = file;
  }
  if (!location.empty()) registry.WriteString("InstallLocation", StripTrailingBackslash(location));
  // The package's icon when it names a file; else its program's, else the uninstaller's.
  const std::string icon = ExpandPathMacros(UninstallIcons);
  registry.WriteString("DisplayIcon", UnquotedPath(IsFullPath(icon) ? icon : !program.empty() ? program : uninstaller));
  registry.WriteInteger("EstimatedSize",
                        static_cast<int32_t>(EstimatedKilobytes(Files) + EstimatedKilobytes(SharedFiles)));
  registry.WriteInteger("NoModify", 1);
  registry.WriteInteger("NoRepair", 1);
}

const std::string& TUninstallINF::KeyName() const { return RegistrationName.empty() ? ProgramName : RegistrationName; }

std::string TUninstallINF::RootName() const { return PerUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\"; }

void TUninstallINF::WriteRegistry(const std::string& dataFile) {
  if (ProgramName.empty()) return;
  TRegistry registry;
  registry.SetRootKey(PerUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
  const std::string key = RegistrationKey(KeyName());
  UninstallKey = RootName();
  UninstallKey += key;
  if (!registry.OpenKey(key, true)) throw ERegistryException(Format("Cannot create %s", UninstallKey.c_str()));
  const std::string uninstallerPath = UnquotedPath(UninstallerPath(PerUser));
  // The program, one blank, the switch and the data file: the form that callers split.
  std::string data = QuoteArg(dataFile);
  data.pop_back();
  auto command = [&](const char* switches) { return BuildCommandLine(uninstallerPath, switches + data); };
  registry.WriteString("DisplayName", ProgramName);
  registry.WriteString("UninstallString", command(""));
  registry.WriteString("SilentUninstall", command("/silent "));
  // The name that deployment tools read.
  registry.WriteString("QuietUninstallString", command("/S "));
  // Only the installing account can write here: the uninstaller acts on a data file only
  // while it is what this setup wrote.
  const std::string digest = FileDigest(dataFile);
  if (digest.empty()) throw Exception(Format("Cannot read back the uninstall data file %s", dataFile.c_str()));
  registry.WriteString(kDataDigestValue, digest);
  WriteDisplayValues(registry, uninstallerPath);
  WriteRestartReplacements(registry, RestartReplacements);
  registry.CloseKey();
  // The icons' file is the machine's, in its system folder.
  if (!UninstallIcons.empty() && !PerUser) WriteIcons();
}

void TUninstallINF::WriteIcons() {
  const std::string shared = UninstallIconsFile();
  if (TJournal* journal = ActiveJournal()) journal->KeepCopy(shared);
  TIniText icons;
  bool ok = LoadIniFile(shared, icons);
  if (ok) {
    icons.Write("Uninstall Icons", ProgramName, UninstallIcons);
    ok = SaveIniFile(icons, shared);
  }
  if (!ok) throw Exception(Format("Cannot write the uninstall icons file %s", shared.c_str()));
}

void TUninstallINF::SaveToFile(const std::string& dataFile) {
  // The data file names the registration key, which is written only once the file is.
  if (!ProgramName.empty()) {
    UninstallKey = RootName();
    UninstallKey += RegistrationKey(KeyName());
  }
  WriteDataFile(dataFile);
  WriteRegistry(dataFile);
}

void TUninstallINF::WriteDataFile(const std::string& dataFile) {
  const std::string folder = FolderPart(dataFile);
  if (!folder.empty() && !ForceFolders(folder)) CannotWriteDataFile(dataFile, "its folder cannot be created");
  // Made whole in memory and written once: a file that is there already keeps its other
  // sections, as a write entry by entry kept them.
  TIniText data;
  if (!LoadIniFile(dataFile, data)) CannotWriteDataFile(dataFile, "it is there but cannot be read");
  if (Files.Count() > 0) data.WriteRawSection("Files", Files);
  if (Folders.Count() > 0) data.WriteRawSection("Folders", Folders);
  // Sections that earlier uninstallers do not read: they leave shared files and overwritten
  // values as they are.
  if (SharedFiles.Count() > 0) data.WriteRawSection("Shared Files", SharedFiles);
  if (Texts.Count() > 0) data.WriteRawSection("Texts", Texts);
  if (RegistryWritten.Count() > 0) data.WriteRawSection("Registry Written", RegistryWritten);
  // Every value to remove, where [Registry] holds one a key.
  TStringList values;
  for (int i = 0; i < RegistryValues.Count(); ++i) {
    const std::string& entry = RegistryValues[i];
    const size_t cut = entry.find('=');
    if (cut != std::string::npos)
      values.Add(Format("%.*s\\\\%s", static_cast<int>(cut), entry.c_str(), entry.c_str() + cut + 1));
  }
  if (values.Count() > 0) data.WriteRawSection("Registry Values", values);
  TStringList before;
  // Type and bytes in hexadecimal, before and as written, then the value: no field holds a comma
  // but the last.
  for (const TValueBefore& value : RegistryBefore)
    before.Add(Format("%u,%s,%u,%s,%s", value.Type, HexOf(value.Data).c_str(), value.WrittenType,
                      HexOf(value.Written).c_str(), value.Value.c_str()));
  if (before.Count() > 0) data.WriteRawSection("Registry Before", before);
  if (IniFilesMade.Count() > 0) data.WriteRawSection("Ini Files Made", IniFilesMade);
  // Existed (1 or 0), the value before, as written, the section and the entry in hexadecimal,
  // then the file: no field holds a comma but the last.
  TStringList entries;
  for (const TIniEntry& entry : IniEntries) {
    std::string line(entry.Existed ? "1" : "0");
    for (const std::string* field : {&entry.Before, &entry.Written, &entry.Section, &entry.Name})
      AppendHex(line.append(1, ','), *field);
    entries.Add(line.append(1, ',').append(entry.File));
  }
  if (entries.Count() > 0) data.WriteRawSection("Ini Entries", entries);
  if (ComServers.Count() > 0) data.WriteRawSection("COM Servers", ComServers);
  data.Write("General", "ProgramName", ProgramName);
  data.Write("General", "AfterUninstall", AfterUninstall);
  data.Write("General", "AfterUninstallParamString", AfterUninstallParamString);
  // The next setup of the product offers the same choice again.
  if (!Tasks.empty() || !TasksNotChosen.empty()) {
    data.Write("General", "Tasks", Tasks);
    data.Write("General", "TasksNotChosen", TasksNotChosen);
  }
  // A 64-bit product: its uninstall works in the 64-bit folders and registry view.
  if (NativeView()) data.Write("General", "View", "64");
  for (const std::string& key : RegistryKeys) data.Write("Registry", key, "*");
  // A key path stands once: its value is that of the first recorded value of the key. A key
  // marked "*" (made by this or an earlier setup) is removed whole, values and all, so it
  // keeps its mark.
  std::string mark;
  for (int i = 0; i < RegistryValues.Count(); ++i) {
    const std::string name = RegistryValues.Names(i);
    if (data.Read("Registry", name, mark) && mark == "*") continue;
    data.Write("Registry", name, RegistryValues.Values(name));
  }
  data.Write("UninstallKey", UninstallKey, "*");
  if (!SaveIniFile(data, dataFile)) CannotWriteDataFile(dataFile, "it cannot be written");
  if (!FileExists(dataFile)) CannotWriteDataFile(dataFile, "it is missing after writing");
}

bool TUninstallINF::ReadEarlierTasks(const std::string& name, bool perUser, std::string& chosen,
                                     std::string& notChosen) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
  const std::string key = RegistrationKey(name);
  if (name.empty() || !registry.KeyExists(key) || !registry.OpenKey(key, false)) return false;
  std::string command, digest;
  try {
    if (!registry.ValueExists("UninstallString") || !registry.ValueExists(kDataDigestValue)) return false;
    command = registry.ReadString("UninstallString");
    digest = registry.ReadString(kDataDigestValue);
  } catch (const ERegistryException&) {
    return false;
  }
  // The data file is the command's last argument, quoted when it holds a blank.
  const bool quoted = command.size() > 1 && command.back() == '"';
  const size_t start = quoted ? command.rfind('"', command.size() - 2) : command.rfind(' ');
  if (start == std::string::npos) return false;
  const std::string file = command.substr(start + 1, command.size() - start - (quoted ? 2 : 1));
  TNativeFileAccess native;
  // A data file changed since says nothing of what its user chose.
  if (digest.empty() || FileDigest(file) != digest) return false;
  const bool named = ReadProfileEntry(file, "General", "Tasks", chosen);
  return ReadProfileEntry(file, "General", "TasksNotChosen", notChosen) || named;
}

std::string TUninstallINF::GetUninstallCommand(const std::string& name, bool perUser) {
  if (name.empty()) return std::string();
  // A 32-bit program sees the 32-bit list of installed programs; a product may be in the
  // 64-bit one (on 32-bit Windows both are the one list).
  struct TList {
    HKEY root;
    REGSAM view;
  };
  static const TList kMachine[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}};
  static const TList kUser[] = {{HKEY_CURRENT_USER, 0}};
  const std::string key = RegistrationKey(name);
  for (const auto& [root, view] : perUser ? std::span<const TList>(kUser) : std::span<const TList>(kMachine)) {
    TRegistry registry(KEY_READ | view);
    registry.SetRootKey(root);
    if (!registry.KeyExists(key) || !registry.OpenKey(key, false)) continue;
    try {
      if (registry.ValueExists("SilentUninstall")) return registry.ReadString("SilentUninstall");
      if (registry.ValueExists("UninstallString")) return registry.ReadString("UninstallString");
    } catch (const ERegistryException&) {
    }
  }
  return std::string();
}

}  // namespace sx
