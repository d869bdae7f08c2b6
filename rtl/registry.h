// Registry access: a root key, one current key and its path, opened with the access asked for.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/win_handles.h"

namespace sx {

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry {
 public:
  // HKEY_CURRENT_USER as root, full access asked for.
  TRegistry() = default;
  explicit TRegistry(REGSAM access) : access_(access) {}
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;
  virtual ~TRegistry() = default;

  HKEY RootKey() const { return root_; }
  // Changing the root closes the current key.
  void SetRootKey(HKEY root);
  HKEY CurrentKey() const { return current_.Valid() ? current_.Get() : nullptr; }
  const std::string& CurrentPath() const { return currentPath_; }
  REGSAM Access() const { return access_; }

  // Key beginning with "\" is absolute; otherwise relative to the current key, or to the root
  // when none is open. True when the key is open (and became the current key).
  bool OpenKey(std::string_view key, bool canCreate);
  void CloseKey();
  bool KeyExists(std::string_view key);
  bool ValueExists(const char* name);
  // A value of another type raises ERegistryException; an absent value gives "".
  std::string ReadString(const char* name);
  // The value's type and bytes as stored; false when it is absent or cannot be read.
  bool ReadRaw(const char* name, uint32_t& type, std::string& bytes);
  void WriteString(const char* name, const std::string& value);
  void WriteExpandString(const char* name, const std::string& value);
  void WriteInteger(const char* name, int32_t value);
  void WriteBinaryData(const char* name, const void* data, int32_t size);
  bool DeleteValue(const char* name);
  // Deletes the key and everything below it.
  bool DeleteKey(std::string_view key);

  // The registry view of every key opened from now on, in the whole program: 0 for the
  // program's own, KEY_WOW64_64KEY for the 64-bit one (what a 64-bit product's setup writes).
  static void SetView(REGSAM view);
  static REGSAM View();
  // Told before a value of Key (under Root, in View) is written or deleted, and before Key is
  // made (Name null), in the whole program: the setup's journal. Null: nobody is told.
  using TObserver = void (*)(HKEY root, REGSAM view, const std::string& key, const char* name);
  static void SetObserver(TObserver observer);

 protected:
  // Opens Key (absolute or relative, as OpenKey) with Access; the current key on success.
  bool OpenWithAccess(std::string_view key, REGSAM access, bool canCreate);
  HKEY BaseFor(std::string_view key, std::string& relative) const;

 private:
  void WriteValue(const char* name, DWORD type, const void* data, DWORD size);
  void WriteText(const char* name, DWORD type, const std::string& value);
  void Observe(const char* name) const;

  HKEY root_ = HKEY_CURRENT_USER;
  TRegKey current_;
  std::string currentPath_;
  REGSAM access_ = KEY_ALL_ACCESS;
};

// The printed name of a root key, as "HKEY_LOCAL_MACHINE"; empty for others.
std::string RootKeyName(HKEY root);

}  // namespace sx
