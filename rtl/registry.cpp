#include "rtl/registry.h"

#include <vector>

#include "rtl/format.h"

namespace sx {

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  root_ = root;
}

void TRegistry::CloseKey() {
  current_.Close();
  currentPath_.clear();
}

HKEY TRegistry::BaseFor(const std::string& key, std::string& relative) const {
  const bool absolute = !key.empty() && key[0] == '\\';
  relative = absolute ? key.substr(1) : key;
  return (absolute || !current_.Valid()) ? root_ : current_.Get();
}

bool TRegistry::OpenWithAccess(const std::string& key, REGSAM access, bool canCreate) {
  std::string relative;
  const bool absolute = !key.empty() && key[0] == '\\';
  HKEY base = BaseFor(key, relative);
  HKEY opened = nullptr;
  LONG result;
  if (canCreate)
    result = ::RegCreateKeyExA(base, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &opened,
                               nullptr);
  else
    result = ::RegOpenKeyExA(base, relative.c_str(), 0, access, &opened);
  if (result != ERROR_SUCCESS) return false;
  const std::string path = (absolute || !current_.Valid()) ? relative : currentPath_ + "\\" + relative;
  current_.Attach(opened);
  currentPath_ = path;
  return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) { return OpenWithAccess(key, access_, canCreate); }

bool TRegistry::KeyExists(const std::string& key) {
  std::string relative;
  HKEY base = BaseFor(key, relative);
  HKEY probe = nullptr;
  if (::RegOpenKeyExA(base, relative.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) return false;
  ::RegCloseKey(probe);
  return true;
}

bool TRegistry::ValueExists(const std::string& name) {
  return ::RegQueryValueExA(CurrentKey(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string TRegistry::ReadString(const std::string& name) {
  DWORD type = 0, size = 0;
  if (::RegQueryValueExA(CurrentKey(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::string();
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    throw ERegistryException(Format("Invalid data type for '%s'", name.c_str()));
  std::vector<char> data(size + 1, '\0');
  if (::RegQueryValueExA(CurrentKey(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    throw ERegistryException(Format("Failed to get data for '%s'", name.c_str()));
  return std::string(data.data());
}

void TRegistry::WriteValue(const std::string& name, DWORD type, const void* data, DWORD size) {
  if (::RegSetValueExA(CurrentKey(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
    throw ERegistryException(Format("Failed to set data for '%s'", name.c_str()));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  WriteValue(name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  WriteValue(name, REG_EXPAND_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) { WriteValue(name, REG_DWORD, &value, 4); }

void TRegistry::WriteBinaryData(const std::string& name, const void* data, int32_t size) {
  WriteValue(name, REG_BINARY, data, static_cast<DWORD>(size));
}

bool TRegistry::DeleteValue(const std::string& name) {
  return ::RegDeleteValueA(CurrentKey(), name.c_str()) == ERROR_SUCCESS;
}

namespace {

bool DeleteTree(HKEY base, const std::string& key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExA(base, key.c_str(), 0, KEY_READ | KEY_WRITE, &opened) != ERROR_SUCCESS) return false;
  TRegKey guard(opened);
  for (;;) {
    char name[256];
    DWORD length = sizeof name;
    if (::RegEnumKeyExA(opened, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!DeleteTree(opened, name)) break;
  }
  guard.Close();
  return ::RegDeleteKeyA(base, key.c_str()) == ERROR_SUCCESS;
}

}  // namespace

bool TRegistry::DeleteKey(const std::string& key) {
  std::string relative;
  HKEY base = BaseFor(key, relative);
  return DeleteTree(base, relative);
}

std::string RootKeyName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_USERS) return "HKEY_USERS";
  if (root == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
  return std::string();
}

}  // namespace sx
