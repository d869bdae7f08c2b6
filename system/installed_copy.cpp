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

// The data file of a registered command: what follows its switch, without quotes.
std::string DataFileOf(const std::string& command) {
  const size_t at = command.find("/silent ");
  if (at == std::string::npos) return std::string();
  std::string file(Trim(std::string_view(command).substr(at + 8)));
  if (file.size() > 1 && file.front() == '"' && file.back() == '"') file = file.substr(1, file.size() - 2);
  return file;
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
  const std::string path = TUninstallINF::RegistrationKey(key);
  if (!registry.KeyExists(path) || !registry.OpenKey(path, false)) return false;
  std::string digest;
  try {
    if (registry.ValueExists("InstallLocation"))
      copy.Folder = StripTrailingBackslash(registry.ReadString("InstallLocation"));
    if (registry.ValueExists("DisplayVersion")) copy.Version = registry.ReadString("DisplayVersion");
    if (registry.ValueExists("SilentUninstall")) copy.DataFile = DataFileOf(registry.ReadString("SilentUninstall"));
    if (registry.ValueExists(kDataDigestValue)) digest = registry.ReadString(kDataDigestValue);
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
