#include "system/restart_replacements.h"

#include "rtl/format.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/file_helpers.h"
#include "system/native_view.h"

namespace sx {

namespace {

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// "tmp~" and five or more digits, then ".tmp", in Target's folder: the names a setup writes a
// file in use under. Any other name in a registration is no replacement that a setup scheduled.
bool IsSetupTemporary(std::string_view temporary, std::string_view target) {
  const size_t cut = temporary.rfind('\\');
  if (cut == std::string_view::npos || cut < 2 || target.size() <= cut + 1 ||
      !SameText(temporary.substr(0, cut + 1), target.substr(0, cut + 1)) ||
      target.find('\\', cut + 1) != std::string_view::npos)
    return false;
  const std::string_view name = temporary.substr(cut + 1);
  if (name.size() < 13 || !SameText(name.substr(0, 4), "tmp~") || !SameText(name.substr(name.size() - 4), ".tmp"))
    return false;
  for (size_t i = 4; i < name.size() - 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Drops the moves of these temporary files from the system's list of operations at the
// restart; the others' stay as they are, in their order.
void DropPendingMoves(const TStringList& temporaries) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &opened) !=
      ERROR_SUCCESS)
    return;
  TRegKey key(opened);
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(opened, kPendingValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ)
    return;
  const size_t units = size / sizeof(wchar_t);
  TWide list = TWide::Room(units + 2);
  wchar_t* names = list.Data();
  if (::RegQueryValueExW(opened, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(names), &size) != ERROR_SUCCESS)
    return;
  // Pairs of names, each ended by a zero: the source ("\??\" and a path), then the target
  // ("!" first when it replaces; empty: a deletion). Kept pairs move down in place.
  size_t length = 0;
  bool changed = false;
  for (size_t at = 0; at < units && names[at] != L'\0';) {
    const size_t sourceLength = wcslen(names + at), targetAt = at + sourceLength + 1;
    const size_t end = targetAt < units ? targetAt + wcslen(names + targetAt) + 1 : targetAt;
    const std::string source = Utf8Of(names + at, sourceLength);
    const bool ours = end > targetAt + 1 && source.compare(0, 4, "\\??\\") == 0 &&
                      temporaries.IndexOf(std::string_view(source).substr(4)) >= 0;
    changed = changed || ours;
    for (size_t i = at; !ours && i < end; ++i) names[length++] = names[i];
    at = end;
  }
  if (!changed) return;
  names[length++] = L'\0';
  if (length == 1)
    ::RegDeleteValueW(opened, kPendingValue);
  else
    ::RegSetValueExW(opened, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(names),
                     static_cast<DWORD>(length * sizeof(wchar_t)));
}

}  // namespace

void WriteRestartReplacements(TRegistry& registry, const TStringList& pairs) {
  std::string text;
  for (const std::string& pair : pairs) {
    if (!text.empty()) text += '|';
    text += pair;
  }
  if (!text.empty())
    registry.WriteString(kRestartReplacementsValue, text);
  else if (registry.ValueExists(kRestartReplacementsValue))
    registry.DeleteValue(kRestartReplacementsValue);
}

TStringList RegisteredReplacements(HKEY root, const std::string& key) {
  TStringList temporaries;
  TRegistry registry(KEY_READ);
  registry.SetRootKey(root);
  uint32_t type = 0;
  std::string bytes;
  if (!registry.OpenKey(key, false) || !registry.ReadRaw(kRestartReplacementsValue, type, bytes) || type != REG_SZ)
    return temporaries;
  const std::string text = Utf8Of(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  std::string_view rest(text.c_str());
  while (!rest.empty()) {
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) break;
    const std::string_view temporary = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
    const size_t next = rest.find('|');
    if (IsSetupTemporary(temporary, rest.substr(0, next))) temporaries.Add(std::string(temporary));
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
  }
  return temporaries;
}

int CancelRestartReplacements(const TStringList& temporaries) {
  if (temporaries.Count() == 0) return 0;
  // The moves first: a file that cannot go now is then deleted at the restart instead.
  DropPendingMoves(temporaries);
  int count = 0;
  TNativeFileAccess native;
  for (const std::string& temporary : temporaries) {
    const TRemoval removal = RemoveOrSchedule(temporary);
    count += removal == TRemoval::Removed || removal == TRemoval::Scheduled;
  }
  return count;
}

}  // namespace sx
