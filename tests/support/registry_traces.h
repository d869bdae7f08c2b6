// What a Win32 test may write to the registry of the shared prefix, removed before the test and
// after it, however it ends: from both hives (a fault may write a key to the wrong one) and both
// views. A trace left by one failing run would otherwise fail every later run on correct code.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/win_handles.h"

namespace sx::test {

class TRegistryTraces {
 public:
  struct TValue {
    std::wstring Key, Name;  // Key "" is the hive's root
  };

  TRegistryTraces(std::vector<std::wstring> keys, std::vector<TValue> values = {})
      : keys_(std::move(keys)), values_(std::move(values)) {
    Remove();
  }
  ~TRegistryTraces() { Remove(); }
  TRegistryTraces(const TRegistryTraces&) = delete;
  TRegistryTraces& operator=(const TRegistryTraces&) = delete;

  void Remove() const {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        for (const auto& key : keys_) RemoveKey(root, view, key);
        for (const auto& value : values_) {
          HKEY raw = nullptr;
          if (::RegOpenKeyExW(root, value.Key.c_str(), 0, KEY_SET_VALUE | view, &raw) != ERROR_SUCCESS) continue;
          TRegKey key(raw);
          ::RegDeleteValueW(key.Get(), value.Name.c_str());
        }
      }
    }
  }

 private:
  static void RemoveKey(HKEY root, REGSAM view, const std::wstring& path) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &raw) != ERROR_SUCCESS) return;
    {
      TRegKey key(raw);
      ::RegDeleteTreeW(key.Get(), nullptr);
    }
    ::RegDeleteKeyExW(root, path.c_str(), view, 0);
  }

  std::vector<std::wstring> keys_;
  std::vector<TValue> values_;
};

}  // namespace sx::test
