#include "system/uninstall_inf.h"

#include <windows.h>

#include "rtl/registry.h"
#include "system/file_helpers.h"
#include "system/path_macros.h"

namespace sx {

namespace {

const char kUninstallRoot[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

void WriteProfile(const std::string& file, const std::string& section, const std::string& name, const std::string& value) {
  if (!::WritePrivateProfileStringA(section.c_str(), name.c_str(), value.c_str(), file.c_str()))
    throw ERegistryException("Cannot write to " + file);
}

}  // namespace

void TUninstallINF::WriteRegistry(const std::string& dataFile) {
  if (ProgramName.empty()) return;
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  const std::string key = kUninstallRoot + ProgramName;
  UninstallKey = "HKEY_LOCAL_MACHINE\\" + key;
  if (!registry.OpenKey(key, true)) throw ERegistryException("Cannot create " + UninstallKey);
  const std::string uninstaller = QuoteArg(ExpandPathMacros("<SystemDir>\\qvUninst.exe"));
  const std::string data = QuoteArg(dataFile);
  registry.WriteString("DisplayName", ProgramName);
  registry.WriteString("UninstallString", uninstaller + " " + data);
  registry.WriteString("SilentUninstall", uninstaller + " " + "/silent" + " " + data);
  registry.CloseKey();
  if (!UninstallIcons.empty()) WriteIcons();
}

void TUninstallINF::WriteIcons() {
  const std::string shared = ExpandPathMacros("<SystemDir>\\qvUninst.dat");
  WriteProfile(shared, "Uninstall Icons", ProgramName, UninstallIcons);
  FlushIniFile(shared);
}

void TUninstallINF::SaveToFile(const std::string& dataFile) {
  WriteRegistry(dataFile);
  if (Files.Count() > 0) WriteRawSection(dataFile, "Files", Files);
  if (Folders.Count() > 0) WriteRawSection(dataFile, "Folders", Folders);
  WriteProfile(dataFile, "General", "ProgramName", ProgramName);
  WriteProfile(dataFile, "General", "AfterUninstall", AfterUninstall);
  WriteProfile(dataFile, "General", "AfterUninstallParamString", AfterUninstallParamString);
  for (const std::string& key : RegistryKeys) WriteProfile(dataFile, "Registry", key, "*");
  // A key path stands once: its value is that of the first recorded value of the key.
  for (int i = 0; i < RegistryValues.Count(); ++i) {
    const std::string name = RegistryValues.Names(i);
    WriteProfile(dataFile, "Registry", name, RegistryValues.Values(name));
  }
  WriteProfile(dataFile, "UninstallKey", UninstallKey, "*");
  FlushIniFile(dataFile);
}

std::string TUninstallINF::GetUninstallCommand(const std::string& name) {
  if (name.empty()) return std::string();
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  const std::string key = kUninstallRoot + name;
  if (!registry.KeyExists(key) || !registry.OpenKey(key, false)) return std::string();
  try {
    if (registry.ValueExists("SilentUninstall")) return registry.ReadString("SilentUninstall");
    if (registry.ValueExists("UninstallString")) return registry.ReadString("UninstallString");
  } catch (const ERegistryException&) {
  }
  return std::string();
}

}  // namespace sx
