#include "system/setup_inf.h"

#include "system/journal.h"

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include <ole2.h>
#include <shlobj.h>

#include "common/diagnostic_log.h"
#include "common/text_helpers.h"
#include "rtl/ascii.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/ini_text.h"
#include "rtl/wide_text.h"
#include "system/com_servers.h"
#include "system/file_digest.h"
#include "system/file_helpers.h"
#include "system/inf_registry_line.h"
#include "system/native_view.h"
#include "system/path_macros.h"
#include "system/safe_library.h"
#include "system/setup_inf_names.h"
#include "system/shell_link.h"

namespace sx {

namespace {

const char kCannotDelete[] = "fails: what it names cannot be deleted";

// The uninstaller tells the product's own values from others' by this record, and gives back
// what a line to undo overwrote when the value still holds what the setup wrote.
void RecordWrittenValue(TUninstallINF& uninstall, TRegistry& registry, const char* name,
                        const TUninstallINF::TValueBefore& before, bool overwritten) {
  if (uninstall.RegistryWritten.IndexOf(before.Value) < 0) {
    uninstall.RegistryWritten.Add(before.Value);
    if (overwritten) uninstall.RegistryBefore.push_back(before);
  }
  for (TUninstallINF::TValueBefore& each : uninstall.RegistryBefore)
    if (SameText(each.Value, before.Value)) registry.ReadRaw(name, each.WrittenType, each.Written);
}

// What an INI entry held before the setup wrote it, and what it holds since, for the uninstaller:
// it puts the earlier value back, or removes the entry, while the entry still holds what the
// setup wrote. An entry written twice keeps the value it had before the first time.
void RecordIniEntry(TUninstallINF& uninstall, TUninstallINF::TIniEntry& entry) {
  entry.Written = ReadProfileText(entry.File, entry.Section.c_str(), entry.Name.c_str());
  for (TUninstallINF::TIniEntry& each : uninstall.IniEntries)
    if (SameText(each.File, entry.File) && SameText(each.Section, entry.Section) && SameText(each.Name, entry.Name)) {
      each.Written = std::move(entry.Written);
      return;
    }
  uninstall.IniEntries.push_back(std::move(entry));
}

}  // namespace

TStringList ReadIniSectionLines(const std::string& file, const char* section, TSectionLines form) {
  TIniText ini;
  TStringList lines;
  if (!LoadIniFile(file, ini)) return lines;
  for (const std::string& line : ini.SectionLines(section))
    lines.Add(form == TSectionLines::Registry ? line : ProfileSectionLine(line));
  return lines;
}

std::string TSetupInfActions::Text() const {
  std::string text;
  const std::pair<const char*, const TStringList*> kinds[] = {{"Registry keys", &Keys},
                                                              {"Registry values", &Values},
                                                              {"Shortcuts", &Links},
                                                              {"INI entries", &IniEntries},
                                                              {"COM servers", &ComServers}};
  for (const auto& [name, list] : kinds) {
    if (!text.empty()) text += "\r\n";
    text += Format("%s: %d", name, list->Count());
    for (const std::string& item : *list) text.append("\r\n  ").append(item);
  }
  return text;
}

void TSetupInfFile::SetAllUsers(bool flag) {
  AllUsers = flag;
  if (AllUsers) {
    DesktopFolder = CSIDL_COMMON_DESKTOPDIRECTORY;
    StartMenuFolder = CSIDL_COMMON_STARTMENU;
    ProgramsFolder = CSIDL_COMMON_PROGRAMS;
    StartUpFolder = CSIDL_COMMON_STARTUP;
  } else {
    DesktopFolder = CSIDL_DESKTOP;
    StartMenuFolder = CSIDL_STARTMENU;
    ProgramsFolder = CSIDL_PROGRAMS;
    StartUpFolder = CSIDL_STARTUP;
  }
}

bool TSetupInfFile::Execute(const std::string& infPath) {
  TIniText inf;
  // An INF that cannot be read is never taken for one that asks for nothing.
  if (!FileExists(infPath) || !LoadIniFile(infPath, inf)) {
    Failure = Format("The setup INF \"%s\" cannot be read.", infPath.c_str());
    return false;
  }
  // The package's own sections, then those of each chosen task in the same order.
  const int passes = Tasks.Count() > 0 ? Chosen.Count() + 1 : 1;
  for (int pass = 0; pass < passes; ++pass)
    if (!ExecuteSections(infPath, pass ? Chosen[pass - 1].c_str() : nullptr)) return false;
  LogSkippedSections(inf);
  return true;
}

bool TSetupInfFile::ExecuteSections(const std::string& infPath, const char* task) {
  TRegistry registry;
  static const HKEY kRoots[] = {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER};
  static_assert(std::size(kRoots) == std::size(kInfRegistrySections));
  std::string name;
  auto section = [&](const char* base) {
    name = task ? Format("%s:%s", base, task) : base;
    return name.c_str();
  };
  for (size_t i = 0; i < std::size(kRoots); ++i)
    if (!ProcessRegistrySection(registry, infPath, section(kInfRegistrySections[i]), kRoots[i])) return false;
  const int32_t linkFolders[] = {DesktopFolder, StartMenuFolder, ProgramsFolder, StartUpFolder, 9, 0, 11, 2, 7};
  static_assert(std::size(linkFolders) == std::size(kInfLinkSections));
  for (size_t i = 0; i < std::size(linkFolders); ++i)
    if (!ProcessLinkSection(infPath, section(kInfLinkSections[i]), linkFolders[i])) return false;
  ProcessActiveXSection(infPath, section(kInfActiveXSection));
  return ProcessAttributesSection(infPath, section(kInfAttributesSection)) &&
         ProcessIniSection(infPath, section(kInfIniSection)) &&
         ProcessDeleteSection(infPath, section(kInfDeleteSection));
}

void TSetupInfFile::LogSkippedSections(const TIniText& inf) {
  TStringList known;
  // The INI files' sections of the package and of each of its tasks, chosen or not.
  for (int t = -1; t < Tasks.Count(); ++t) {
    const std::string ini =
        t < 0 ? std::string(kInfIniSection) : Format("%s:%s", kInfIniSection, Tasks.Names(t).c_str());
    for (const std::string& line : inf.SectionLines(ini)) {
      const std::string target = ProfileSectionLine(line);
      known.Add(target.substr(target.find('=') + 1));
    }
  }
  for (const char* each : kInfRegistrySections) known.Add(each);
  for (const char* each : kInfLinkSections) known.Add(each);
  for (const char* each : {kInfActiveXSection, kInfAttributesSection, kInfIniSection, kInfDeleteSection})
    known.Add(each);
  for (const std::string& name : inf.Sections()) {
    // A task's section, chosen or not, is one of the setup's own.
    const size_t colon = name.rfind(':');
    const bool ofTask = colon != std::string::npos &&
                        Tasks.IndexOfName(std::string_view(name).substr(colon + 1)) >= 0 &&
                        known.IndexOf(std::string_view(name).substr(0, colon)) >= 0;
    if (!ofTask && known.IndexOf(name) < 0)
      LogMessage(0, kSetupInfLabel,
                 Format("The setup INF's section [%s] is none that the setup knows; it was skipped.", name.c_str()));
  }
}

void TSetupInfFile::Fail(const std::string& line, const char* section, const char* why) {
  // At most 160 characters of the line, then "...".
  Failure = Format("The setup INF's line \"%.160s%s\" in [%s] %s, so it and the lines after it were not applied.",
                   line.c_str(), line.size() > 160 ? "..." : "", section, why);
}

bool TSetupInfFile::ProcessLinkSection(const std::string& infPath, const char* sectionName, int32_t folderId) {
  const TStringList lines = ReadIniSectionLines(infPath, sectionName);
  // A repeated name gets the first line's value each time, as a name look-up gives it.
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    // Never a run that says it completed without the shortcut it was to make.
    if (!ProcessLinkEntry(folderId, name, lines.Values(name))) {
      Fail(lines[i], sectionName, linkProblem_.c_str());
      return false;
    }
  }
  return true;
}

bool TSetupInfFile::ProcessLinkEntry(int32_t folderId, const std::string& linkName, std::string value) {
  std::string arguments;
  const size_t open = value.find("<<");
  if (open != std::string::npos) {
    const size_t close = value.find(">>");
    if (close != std::string::npos && close >= open + 2) {
      arguments.assign(value, open + 2, close - open - 2);
      value.erase(open, close + 2 - open);
    } else {
      arguments.assign(value, open + 2);
      value.erase(open);
    }
  }
  return CreateLinkEntry(folderId, linkName, arguments, std::move(value));
}

bool TSetupInfFile::CreateLinkEntry(int32_t folderId, std::string linkName, const std::string& arguments,
                                    std::string value) {
  TShellLinkInfo info;
  linkName = LinkFileName(linkName);
  const size_t semicolon = value.find(';');
  if (semicolon != std::string::npos) {
    info.IconLocation = ExpandPathMacros(value.substr(semicolon + 1, 1024));
    value.erase(semicolon);
  }
  info.Path = ExpandPathMacros(value);
  if (!arguments.empty()) info.Arguments = ExpandPathMacros(arguments);
  std::string linkPath;
  const char* why = nullptr;
  if (!CreateShellLink(linkName, "", folderId, Uninstall ? &Uninstall->Folders : nullptr, linkPath, info, &why)) {
    linkProblem_ =
        Format("cannot be made into the shortcut \"%s\" to \"%s\": %s", linkPath.c_str(), info.Path.c_str(), why);
    return false;
  }
  if (Uninstall) Uninstall->Files.Add(linkPath);
  Done.Links.Add(linkPath);
  return true;
}

bool TSetupInfFile::ProcessActiveXSection(const std::string& infPath, const char* section) {
  const TStringList lines = ReadIniSectionLines(infPath, section);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    const std::string value = lines.Values(name);
    // An empty or non-numeric value registers.
    bool registering = true;
    try {
      if (!value.empty()) registering = ParseInfNumber(value) != 0;
    } catch (const EConvertError&) {
    }
    std::string path, digest;
    try {
      if (registering) digest = NoteServer(path = ExpandPathMacros(name));
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // RegisterServer names what cannot be expanded.
    }
    const bool ok = RegisterServer(name, registering);
    if (ok && Uninstall && !digest.empty()) Uninstall->ComServers.Add(Format("%s,%s", digest.c_str(), path.c_str()));
    Done.ComServers.Add(Format("%s (%s)", name.c_str(), !ok ? "failed" : registering ? "registered" : "unregistered"));
  }
  return true;
}

std::string TSetupInfFile::NoteServer(const std::string& path) {
  std::string digest;
  {
    TNativeFileAccess native;
    digest = FileDigest(path);
  }
  // Before the call: a run undone or killed half-way unregisters it before its file goes.
  if (TJournal* journal = ActiveJournal(); journal && !digest.empty()) journal->RegisteredServer(path, digest);
  return digest;
}

bool TSetupInfFile::RegisterServer(const std::string& path, bool registering) {
  const char* exportName = registering ? "DllRegisterServer" : "DllUnregisterServer";
  std::string file = path;
  std::string reason;
  try {
    file = ExpandPathMacros(path);
    if (NativeView()) {
      // A 64-bit server cannot be loaded here: the system's 64-bit registration tool does it,
      // reached through the name that 32-bit programs have for the 64-bit system folder.
      const int code = RunAndWait(Format("%s\\Sysnative\\regsvr32.exe", GetWindowsDir().c_str()),
                                  Format(registering ? "/s %s" : "/s /u %s", QuoteArg(file).c_str()));
      if (code == 0) return true;
      reason = Format("the 64-bit registration tool ended with code %d", code);
    } else {
      // A server's registration export expects OLE on the thread, as the system's own
      // registration tool sets it up.
      TOleSession ole;
      // Declared after the OLE guard: the server is unloaded before OLE is shut down.
      TLibrary library(LoadLibraryFromPath(file));
      if (!library.Valid()) {
        reason = Format("the file cannot be loaded (error %lu)", ::GetLastError());
      } else {
        using TRegisterFn = HRESULT(STDAPICALLTYPE*)();
        auto function =
            reinterpret_cast<TRegisterFn>(reinterpret_cast<void*>(::GetProcAddress(library.Get(), exportName)));
        if (function == nullptr) {
          reason = Format("it has no %s export", exportName);
        } else if (const HRESULT status = function(); status != S_OK) {
          reason = Format("%s returned 0x%08lX", exportName, static_cast<unsigned long>(status));
        } else {
          return true;
        }
      }
    }
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    reason = error.what();
  }
  LogMessage(0, "Register ActiveX Code 266",
             Format("Cannot %s \"%s\": %s.", registering ? "register" : "unregister", file.c_str(), reason.c_str()));
  return false;
}

bool TSetupInfFile::ProcessAttributesSection(const std::string& infPath, const char* section) {
  const TStringList lines = ReadIniSectionLines(infPath, section);
  TNativeFileAccess native;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    const std::string path = ExpandPathMacros(name);
    const TWidePath wide(path);
    DWORD attributes = ::GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    for (const char letter : lines.Values(name)) {
      switch (AsciiLower(letter)) {
        case 'a': attributes |= FILE_ATTRIBUTE_ARCHIVE; break;
        case 'h': attributes |= FILE_ATTRIBUTE_HIDDEN; break;
        case 's': attributes |= FILE_ATTRIBUTE_SYSTEM; break;
        case 'r': attributes |= FILE_ATTRIBUTE_READONLY; break;
        default: break;
      }
    }
    if (attributes != 0 && !::SetFileAttributesW(wide, attributes)) {
      Fail(lines[i], kInfAttributesSection,
           Format("fails: the attributes of \"%s\" cannot be set (error %lu)", path.c_str(), ::GetLastError()).c_str());
      return false;
    }
  }
  return true;
}

bool TSetupInfFile::ProcessIniSection(const std::string& infPath, const char* section) {
  const TStringList lines = ReadIniSectionLines(infPath, section);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    const std::string section = lines.Values(name);
    if (!section.empty() && !ProcessIniTarget(infPath, section, name)) return false;
  }
  return true;
}

bool TSetupInfFile::ProcessIniTarget(const std::string& infPath, const std::string& sectionName,
                                     const std::string& targetPath) {
  const std::string target = ExpandPathMacros(targetPath);
  TNativeFileAccess native;
  const size_t cut = target.find_last_of('\\');
  // The folders it makes go with the product once empty; so does the file, once no one else's
  // entry is left in it.
  if (cut != std::string::npos) ForceFoldersRecorded(target.substr(0, cut), Uninstall ? &Uninstall->Folders : nullptr);
  const bool existed = FileExists(target);
  if (TJournal* journal = ActiveJournal()) journal->KeepCopy(target);
  // The whole file is changed in memory and written once: every entry is in it, or the run fails.
  TIniText ini;
  const bool read = LoadIniFile(target, ini);
  std::vector<TUninstallINF::TIniEntry> written;
  const TStringList lines = ReadIniSectionLines(infPath, sectionName.c_str());
  for (int i = 0; read && i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    // -(ds)Section deletes a section, -(dv)Section:Key a value, Section:Key writes one as it
    // stands (the value is not expanded).
    const bool deletesSection = name.compare(0, 5, "-(ds)") == 0;
    const bool deletesValue = name.compare(0, 5, "-(dv)") == 0;
    const size_t from = deletesSection || deletesValue ? 5 : 0;
    const size_t colon = deletesSection ? std::string::npos : name.find(':');
    if (!deletesSection && colon == std::string::npos) continue;
    const std::string section = name.substr(from, deletesSection ? 1024 : colon - from);
    const std::string key = deletesSection ? std::string() : name.substr(colon + 1, 1024);
    const std::string value = from == 0 ? lines.Values(name) : std::string();
    // What the entry held before, read before this run's first write to it.
    if (Uninstall && from == 0) {
      TUninstallINF::TIniEntry& entry = written.emplace_back(TUninstallINF::TIniEntry{target, section, key});
      entry.Existed = ini.Read(section, key, entry.Before);
    }
    if (deletesSection)
      ini.DeleteSection(section);
    else if (deletesValue)
      ini.DeleteEntry(section, key);
    else
      ini.Write(section, key, value);
    const char* entry = deletesSection ? "%s: [%s] deleted" : deletesValue ? "%s: [%s] %s deleted" : "%s: [%s] %s=%s";
    // For the run's summary, which only a run that succeeds writes.
    Done.IniEntries.Add(Format(entry, target.c_str(), section.c_str(), key.c_str(), value.c_str()));
  }
  if (!read || !SaveIniFile(ini, target)) {
    Fail(Format("%s=%s", targetPath.c_str(), sectionName.c_str()), kInfIniSection,
         Format("fails: its INI file \"%s\" cannot be %s", target.c_str(), read ? "written" : "read").c_str());
    return false;
  }
  for (TUninstallINF::TIniEntry& entry : written) RecordIniEntry(*Uninstall, entry);
  // The file goes with the product once no one else's entry is left in it.
  if (Uninstall && !existed && FileExists(target) && Uninstall->IniFilesMade.IndexOf(target) < 0)
    Uninstall->IniFilesMade.Add(target);
  return true;
}

bool TSetupInfFile::ProcessDeleteSection(const std::string& infPath, const char* section) {
  const TStringList lines = ReadIniSectionLines(infPath, section);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string path = ExpandPathMacros(lines.Names(i));
    TNativeFileAccess native;
    // Kept aside until the run has succeeded.
    TJournal* journal = ActiveJournal();
    if (journal && FileExists(path)) journal->KeepAside(path);
    if (!::DeleteFileW(TWidePath(path)) && FileExists(path)) {
      Fail(lines[i], kInfDeleteSection, kCannotDelete);
      return false;
    }
  }
  return true;
}

void TSetupInfFile::RecordMissingKeys(TRegistry& registry, const char* sectionName, std::string key) {
  while (!key.empty() && !registry.KeyExists(key)) {
    Uninstall->RegistryKeys.Add(Format("%s\\%s", sectionName, key.c_str()));
    const size_t cut = key.find_last_of('\\');
    key.resize(cut == std::string::npos ? 0 : cut);
  }
}

bool TSetupInfFile::ProcessRegistrySection(TRegistry& registry, const std::string& infPath, const char* sectionName,
                                           HKEY root) {
  // As written: a line without "=" is malformed here (it would otherwise make a key of its
  // text), and quotes in the data are the author's (a command line's own).
  const TStringList lines = ReadIniSectionLines(infPath, sectionName, TSectionLines::Registry);
  registry.SetRootKey(root);
  // A task's section names its root as the plain one does.
  const std::string rootName(sectionName, std::strcspn(sectionName, ":"));
  for (const std::string& text : lines) {
    const TInfRegistryLine line = ParseInfRegistryLine(text);
    if (line.Malformed) {
      Fail(text, sectionName, "is malformed");
      return false;
    }
    const std::string key = Format("%s\\%s", rootName.c_str(), line.Key.c_str());
    if (line.Marker == TInfMarker::DeleteKey) {
      if (!registry.KeyExists(line.Key)) continue;
      if (!registry.DeleteKey(line.Key)) {
        Fail(text, sectionName, kCannotDelete);
        return false;
      }
      Done.Keys.Add(Format("%s (deleted)", key.c_str()));
      continue;
    }
    if (line.Marker == TInfMarker::DeleteValue) {
      if (registry.KeyExists(line.Key) && registry.OpenKey(line.Key, false)) {
        const bool there = registry.ValueExists(line.ValueName.c_str());
        const bool deleted = there && registry.DeleteValue(line.ValueName.c_str());
        registry.CloseKey();
        if (there && !deleted) {
          Fail(text, sectionName, kCannotDelete);
          return false;
        }
        if (deleted) Done.Values.Add(Format("%s\\%s (deleted)", key.c_str(), line.ValueName.c_str()));
      }
      continue;
    }
    if (Uninstall) {
      if (line.Marker == TInfMarker::RecordKeys) RecordMissingKeys(registry, rootName.c_str(), line.Key);
      if (line.Marker == TInfMarker::RecordValue)
        Uninstall->RegistryValues.Add(Format("%s\\%s=%s", rootName.c_str(), line.Key.c_str(), line.ValueName.c_str()));
    }
    // Never a value written into whatever key was open before.
    if (!registry.OpenKey(line.Key, true)) {
      Fail(text, sectionName, "fails: its key cannot be opened");
      return false;
    }
    TUninstallINF::TValueBefore before;
    const bool undone = line.Marker == TInfMarker::RecordKeys || line.Marker == TInfMarker::RecordValue;
    const bool overwritten = Uninstall && undone && registry.ReadRaw(line.ValueName.c_str(), before.Type, before.Data);
    // A number or a list of bytes that cannot be read fails the line, named.
    std::vector<uint8_t> bytes;
    int32_t number = 0;
    try {
      if (line.Type == TInfValueType::Binary) bytes = ParseInfBinary(line.Data, BinaryBuffer.size());
      if (line.Type == TInfValueType::Number) number = ParseInfNumber(line.Data);
    } catch (const EConvertError& error) {
      registry.CloseKey();
      Fail(text, sectionName, Format("has data that cannot be read: %s", error.what()).c_str());
      return false;
    }
    try {
      switch (line.Type) {
        case TInfValueType::Binary:
          std::copy(bytes.begin(), bytes.end(), BinaryBuffer.begin());
          registry.WriteBinaryData(line.ValueName.c_str(), BinaryBuffer.data(), static_cast<int32_t>(bytes.size()));
          break;
        case TInfValueType::Number: registry.WriteInteger(line.ValueName.c_str(), number); break;
        case TInfValueType::String:
          registry.WriteString(line.ValueName.c_str(), QuoteInfString(ExpandPathMacros(line.Data)));
          break;
      }
    } catch (const ERegistryException& error) {
      registry.CloseKey();
      Fail(text, sectionName, Format("cannot be written: %s", error.what()).c_str());
      return false;
    }
    if (Uninstall) {
      before.Value = Format("%s\\\\%s", key.c_str(), line.ValueName.c_str());
      RecordWrittenValue(*Uninstall, registry, line.ValueName.c_str(), before, overwritten);
    }
    registry.CloseKey();
    if (Done.Keys.IndexOf(key) < 0) Done.Keys.Add(key);
    Done.Values.Add(Format("%s\\%s", key.c_str(), line.ValueName.empty() ? "(default)" : line.ValueName.c_str()));
  }
  return true;
}

}  // namespace sx
