#include "system/setup_inf.h"

#include <cstring>
#include <vector>

#include "rtl/exceptions.h"
#include "system/file_helpers.h"
#include "system/inf_registry_line.h"
#include "system/path_macros.h"

namespace sx {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

TStringList ReadIniSectionLines(const std::string& file, const std::string& section) {
  TStringList lines;
  std::vector<char> buffer(32768);
  for (;;) {
    DWORD n = ::GetPrivateProfileSectionA(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    if (n < buffer.size() - 2) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  for (size_t at = 0; at < buffer.size();) {
    const std::string line(buffer.data() + at);
    at += line.size() + 1;
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    lines.Add(eq == std::string::npos ? Trim(line) + "=" : Trim(line.substr(0, eq)) + "=" + Trim(line.substr(eq + 1)));
  }
  return lines;
}

void TSetupInfFile::SetAllUsers(bool flag) {
  AllUsers = flag && IsWindowsNT();
  if (AllUsers) {
    DesktopFolder = 25;    // CSIDL_COMMON_DESKTOPDIRECTORY
    StartMenuFolder = 22;  // CSIDL_COMMON_STARTMENU
    ProgramsFolder = 23;   // CSIDL_COMMON_PROGRAMS
    StartUpFolder = 24;    // CSIDL_COMMON_STARTUP
  } else {
    DesktopFolder = 0;     // CSIDL_DESKTOP
    StartMenuFolder = 11;  // CSIDL_STARTMENU
    ProgramsFolder = 2;    // CSIDL_PROGRAMS
    StartUpFolder = 7;     // CSIDL_STARTUP
  }
}

bool TSetupInfFile::Execute(const std::string& infPath) {
  TRegistry registry;
  static const std::pair<const char*, HKEY> kRegistrySections[] = {
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
  };
  for (const auto& [name, root] : kRegistrySections)
    if (!ProcessRegistrySection(registry, infPath, name, root)) return false;
  return true;
}

void TSetupInfFile::RecordMissingKeys(TRegistry& registry, const std::string& sectionName, std::string key) {
  while (!key.empty() && !registry.KeyExists(key)) {
    Uninstall->RegistryKeys.Add(sectionName + "\\" + key);
    const size_t cut = key.find_last_of('\\');
    key = cut == std::string::npos ? std::string() : key.substr(0, cut);
  }
}

bool TSetupInfFile::ProcessRegistrySection(TRegistry& registry, const std::string& infPath,
                                           const std::string& sectionName, HKEY root) {
  const TStringList lines = ReadIniSectionLines(infPath, sectionName);
  registry.SetRootKey(root);
  for (const std::string& text : lines) {
    const TInfRegistryLine line = ParseInfRegistryLine(text);
    if (line.Malformed) return false;
    if (line.Marker == TInfMarker::DeleteKey) {
      if (registry.KeyExists(line.Key)) registry.DeleteKey(line.Key);
      continue;
    }
    if (line.Marker == TInfMarker::DeleteValue) {
      if (registry.KeyExists(line.Key) && registry.OpenKey(line.Key, false)) {
        if (registry.ValueExists(line.ValueName)) registry.DeleteValue(line.ValueName);
        registry.CloseKey();
      }
      continue;
    }
    if (Uninstall) {
      if (line.Marker == TInfMarker::RecordKeys) RecordMissingKeys(registry, sectionName, line.Key);
      if (line.Marker == TInfMarker::RecordValue)
        Uninstall->RegistryValues.Add(sectionName + "\\" + line.Key + "=" + line.ValueName);
    }
    registry.OpenKey(line.Key, true);
    switch (line.Type) {
      case TInfValueType::Binary: {
        const std::vector<uint8_t> bytes = ParseInfBinary(line.Data, BinaryBuffer.size());
        std::copy(bytes.begin(), bytes.end(), BinaryBuffer.begin());
        registry.WriteBinaryData(line.ValueName, BinaryBuffer.data(), static_cast<int32_t>(bytes.size()));
        break;
      }
      case TInfValueType::Number:
        registry.WriteInteger(line.ValueName, ParseInfNumber(line.Data));
        break;
      case TInfValueType::String:
        registry.WriteString(line.ValueName, QuoteInfString(ExpandPathMacros(line.Data)));
        break;
    }
    registry.CloseKey();
  }
  return true;
}

}  // namespace sx
