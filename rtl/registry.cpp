/*
 * Works on a root key and at most one open current key, whose handle and path change together.
 * BaseFor turns a key name into a starting handle and a relative path, and opening, probing and
 * deleting keys all begin there. Values are read and written through the current key, so a key
 * must be opened first. The view and the observer are shared by the whole program.
 */
#include "rtl/registry.h"

#include <cstring>
#include <utility>

#include "rtl/format.h"
#include "rtl/wide_text.h"

namespace sx {

void TRegistry::SetRootKey(HKEY root) {
  // The open key lies below the old root; left open, it would still be the base for relative
  // names.
  CloseKey();
  root_ = root;
}

void TRegistry::CloseKey() {
  current_.Close();
  currentPath_.clear();
}

// With Software\Demo open, "Sub" gives the current handle and "Sub", while "\Other" gives the root
// and "Other". With no key open, both start at the root.
HKEY TRegistry::BaseFor(std::string_view key, std::string& relative) const {
  const bool absolute = !key.empty() && key[0] == '\\';
  relative = absolute ? key.substr(1) : key;
  return (absolute || !current_.Valid()) ? root_ : current_.Get();
}

namespace {

REGSAM ProgramView = 0;
TRegistry::TObserver Observer = nullptr;

// The view that Access names, else the program's.
REGSAM WithView(REGSAM access) {
  // An access that already names a view keeps it, so the 32-bit and 64-bit flags are not mixed by
  // adding the program's.
  return (access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY)) != 0 ? access : access | ProgramView;
}

}  // namespace

void TRegistry::SetView(REGSAM view) { ProgramView = view; }
void TRegistry::SetObserver(TObserver observer) { Observer = observer; }

void TRegistry::Observe(const char* name) const {
  if (Observer) Observer(root_, WithView(access_) & (KEY_WOW64_64KEY | KEY_WOW64_32KEY), currentPath_, name);
}
REGSAM TRegistry::View() { return ProgramView; }

bool TRegistry::OpenWithAccess(std::string_view key, REGSAM access, bool canCreate) {
  access = WithView(access);
  std::string relative;
  const bool absolute = !key.empty() && key[0] == '\\';
  HKEY base = BaseFor(key, relative);
  HKEY opened = nullptr;
  LONG result;
  // The path is kept from the root for the observer: "Sub" opened under Software\Demo becomes
  // Software\Demo\Sub.
  std::string path =
      (absolute || !current_.Valid()) ? relative : Format("%s\\%s", currentPath_.c_str(), relative.c_str());
  // Told whenever creation is allowed, even if the key turns out to exist, because the call below
  // does not say beforehand which it will be.
  if (canCreate && Observer) Observer(root_, access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY), path, nullptr);
  if (canCreate)
    result = ::RegCreateKeyExW(base, TWide(relative), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &opened,
                               nullptr);
  else
    result = ::RegOpenKeyExW(base, TWide(relative), 0, access, &opened);
  // A failed open leaves the previous current key and its path in place.
  if (result != ERROR_SUCCESS) return false;
  // The base may be the current handle itself, so it is replaced only after the call that uses it.
  current_.Attach(opened);
  currentPath_ = std::move(path);
  return true;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) { return OpenWithAccess(key, access_, canCreate); }

bool TRegistry::KeyExists(std::string_view key) {
  std::string relative;
  HKEY base = BaseFor(key, relative);
  HKEY probe = nullptr;
  // In the view that the registry object opens keys in.
  const REGSAM view = WithView(access_) & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (::RegOpenKeyExW(base, TWide(relative), 0, KEY_READ | view, &probe) != ERROR_SUCCESS) return false;
  ::RegCloseKey(probe);
  return true;
}

bool TRegistry::ValueExists(const char* name) {
  return ::RegQueryValueExW(CurrentKey(), TWide(name), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string TRegistry::ReadString(const char* name) {
  DWORD type = 0, size = 0;
  const TWide wideName(name);
  // The first query gets only the type and the size in bytes; the type is checked before anything
  // is read as text.
  if (::RegQueryValueExW(CurrentKey(), wideName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::string();
  if (type != REG_SZ && type != REG_EXPAND_SZ) throw ERegistryException(Format("Invalid data type for '%s'", name));
  // Room for a terminator that the stored text may lack.
  TWide data = TWide::Room(size / 2 + 1);
  if (::RegQueryValueExW(CurrentKey(), wideName, nullptr, &type, reinterpret_cast<BYTE*>(data.Data()), &size) !=
      ERROR_SUCCESS)
    throw ERegistryException(Format("Failed to get data for '%s'", name));
  // Up to the first terminator, as the value's text.
  return Utf8Of(data);
}

bool TRegistry::ReadRaw(const char* name, uint32_t& type, std::string& bytes) {
  const TWide wideName(name);
  DWORD kind = 0, size = 0;
  if (::RegQueryValueExW(CurrentKey(), wideName, nullptr, &kind, nullptr, &size) != ERROR_SUCCESS) return false;
  bytes.resize(size);
  if (::RegQueryValueExW(CurrentKey(), wideName, nullptr, &kind, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  // The second query reports the bytes it really gave, which may be fewer than the first one
  // announced.
  bytes.resize(size);
  type = kind;
  return true;
}

void TRegistry::WriteValue(const char* name, DWORD type, const void* data, DWORD size) {
  // Comes before the change, so that the observer can still read the old value.
  Observe(name);
  if (::RegSetValueExW(CurrentKey(), TWide(name), 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
    throw ERegistryException(Format("Failed to set data for '%s'", name));
}

void TRegistry::WriteText(const char* name, DWORD type, const std::string& value) {
  const TWide text(value);
  // The registry counts bytes and expects the terminator among them: "ab" is written as (2 + 1) *
  // 2 = 6 bytes.
  WriteValue(name, type, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
}

void TRegistry::WriteString(const char* name, const std::string& value) { WriteText(name, REG_SZ, value); }

void TRegistry::WriteExpandString(const char* name, const std::string& value) { WriteText(name, REG_EXPAND_SZ, value); }

void TRegistry::WriteInteger(const char* name, int32_t value) { WriteValue(name, REG_DWORD, &value, 4); }

void TRegistry::WriteBinaryData(const char* name, const void* data, int32_t size) {
  WriteValue(name, REG_BINARY, data, static_cast<DWORD>(size));
}

bool TRegistry::DeleteValue(const char* name) {
  Observe(name);
  return ::RegDeleteValueW(CurrentKey(), TWide(name)) == ERROR_SUCCESS;
}

namespace {

// Key is one name below Base, which was opened in the program's view (or is a root).
bool DeleteTree(HKEY base, const std::string& key) {
  HKEY opened = nullptr;
  const TWide wideKey(key);
  if (::RegOpenKeyExW(base, wideKey, 0, KEY_READ | KEY_WRITE | ProgramView, &opened) != ERROR_SUCCESS) return false;
  TRegKey guard(opened);
  for (;;) {
    // A key's name has at most 255 characters.
    wchar_t name[256];
    // The call overwrites the length with that of the name found, so it is set anew each round.
    DWORD length = 256;
    // Index 0 each time: every round deletes the first subkey and the next one moves up.
    if (::RegEnumKeyExW(opened, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Going on after a failure would find the same subkey forever. The delete at the end then
    // fails too and reports it.
    if (!DeleteTree(opened, Utf8Of(name, length))) break;
  }
  // A deleted key disappears only when its last handle is closed, so ours goes first.
  guard.Close();
  return ::RegDeleteKeyW(base, wideKey) == ERROR_SUCCESS;
}

}  // namespace

bool TRegistry::DeleteKey(std::string_view key) {
  std::string relative;
  HKEY base = BaseFor(key, relative);
  // Deleted from its parent opened in the program's view: a root would take the program's own.
  const size_t cut = relative.find_last_of('\\');
  // Without a backslash the base is already the parent. Otherwise "Software\Demo\Old" is cut at 13
  // into the parent "Software\Demo" and the name "Old".
  if (cut == std::string::npos) return DeleteTree(base, relative);
  HKEY parent = nullptr;
  if (::RegOpenKeyExW(base, TWide(std::string_view(relative).substr(0, cut)), 0, KEY_READ | KEY_WRITE | ProgramView,
                      &parent) != ERROR_SUCCESS)
    return false;
  TRegKey guard(parent);
  return DeleteTree(parent, relative.substr(cut + 1));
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
