#include "system/installed_copy.h"

#include <windows.h>

#include "common/text_helpers.h"
#include "rtl/registry.h"
#include "system/file_digest.h"
#include "system/file_helpers.h"
#include "system/native_view.h"
#include "system/uninstall_inf.h"

namespace sx {

namespace {

// The data file of a registered silent command: what follows its switch, without quotes.
void KeepDataFile(std::string& command) {
  const size_t at = command.find("/silent ");
  command.erase(0, at == std::string::npos ? command.size() : at + 8);
  if (command.size() > 1 && command.front() == '"' && command.back() == '"') {
    command.pop_back();
    command.erase(0, 1);
  }
}

// The lines of the data file's [Files] and [Folders], which hold whole lines.
void ReadRecorded(const std::string& dataFile, TInstalledCopy& copy) {
  TStringList* into = nullptr;
  for (const std::string& line : LoadLines(dataFile)) {
    if (!line.empty() && line[0] == '[') {
      into = SameText(line, "[Files]") ? &copy.Files : SameText(line, "[Folders]") ? &copy.Folders : nullptr;
    } else if (into && line.size() > 3 && line[1] == ':') {
      into->Add(line);
    }
  }
}

}  // namespace

bool FindInstalledCopy(const std::string& key, bool perUser, TInstalledCopy& copy) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
  if (!registry.OpenKey(TUninstallINF::RegistrationKey(key), false)) return false;
  std::string digest;
  try {
    copy.Name = registry.ReadString("DisplayName");
    copy.Folder = registry.ReadString("InstallLocation");
    if (!copy.Folder.empty() && copy.Folder.back() == '\\') copy.Folder.pop_back();
    copy.Version = registry.ReadString("DisplayVersion");
    copy.DataFile = registry.ReadString("SilentUninstall");
    KeepDataFile(copy.DataFile);
    digest = registry.ReadString(kDataDigestValue);
  } catch (const ERegistryException&) {
  }
  // Only the installing account can write the registration: a data file that matches its
  // digest is what that setup wrote.
  TNativeFileAccess native;
  copy.Recorded = !copy.DataFile.empty() && !digest.empty() && SameText(FileDigest(copy.DataFile), digest);
  if (copy.Recorded) ReadRecorded(copy.DataFile, copy);
  return true;
}

}  // namespace sx
