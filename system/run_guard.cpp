#include "system/run_guard.h"

#include <sddl.h>

#include <algorithm>
#include <cstring>

#include "rtl/format.h"
#include "rtl/wide_text.h"
#include "system/user_account.h"

namespace sx {

namespace {

// The holder's record: its token (which the programs it starts find in their environment) and
// its name, each ended by a zero.
constexpr DWORD kRecordSize = 2048;
constexpr const wchar_t* kTokenVariable = L"SX_RUN_GUARD_TOKEN";

// The text at Start, up to its zero or the end of Room bytes.
std::string TextAt(const char* start, size_t room) {
  const void* end = std::memchr(start, 0, room);
  return std::string(start, end ? static_cast<const char*>(end) - start : room);
}

// The names of the guard and of its record. Fixed names: a product's own name (which may hold
// a backslash) plays no part.
bool GuardNames(TGuardScope scope, std::string& mutex, std::string& record) {
  if (scope == TGuardScope::User) {
    // In the user's session: the user's own namespace there, by SID so that no one else's run
    // of the same session shares it.
    const std::string sid = UserSid();
    if (sid.empty()) return false;
    mutex = Format("Local\\sx setup or uninstall %s", sid.c_str());
  } else {
    mutex = "Global\\sx setup or uninstall";
  }
  record = Format("%s holder", mutex.c_str());
  return true;
}

// Read by any run of the machine (which only learns the name); changed only by its maker and
// the system's administrators.
constexpr const wchar_t* kRecordDescriptor = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;GR;;;WD)";

}  // namespace

TRunGuard::~TRunGuard() {
  if (owned_) ::ReleaseMutex(mutex_.Get());
}

bool TRunGuard::Take(TGuardScope scope, const std::string& what) {
  std::string mutexName, recordName;
  if (!GuardNames(scope, mutexName, recordName)) return true;  // no user: nothing to share a guard with
  mutex_.Attach(::CreateMutexW(nullptr, FALSE, TWide(mutexName)));
  // A guard made by a run of another account cannot be opened: it is taken all the same.
  if (mutex_.Valid()) {
    const DWORD waited = ::WaitForSingleObject(mutex_.Get(), 0);
    // Abandoned: its holder was killed, and the next run finishes its journal.
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  if (!owned_) {
    mutex_.Close();
    THandle record(::OpenFileMappingW(FILE_MAP_READ, FALSE, TWide(recordName)));
    const char* view = record.Valid()
                           ? static_cast<const char*>(::MapViewOfFile(record.Get(), FILE_MAP_READ, 0, 0, kRecordSize))
                           : nullptr;
    if (!view) return false;
    const std::string token = TextAt(view, kRecordSize);
    if (token.size() + 1 < kRecordSize) holder_ = TextAt(view + token.size() + 1, kRecordSize - token.size() - 1);
    ::UnmapViewOfFile(view);
    wchar_t inherited[64] = {};
    const DWORD n = ::GetEnvironmentVariableW(kTokenVariable, inherited, 64);
    return !token.empty() && n > 0 && n < 64 && Utf8Of(inherited) == token;
  }
  // The holder's record: where a second run reads who holds the guard.
  PSECURITY_DESCRIPTOR made = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(kRecordDescriptor, SDDL_REVISION_1, &made, nullptr))
    attributes.lpSecurityDescriptor = made;
  const TLocalMem descriptor(made);
  record_.Attach(
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kRecordSize, TWide(recordName)));
  if (record_.Valid()) {
    if (char* view = static_cast<char*>(::MapViewOfFile(record_.Get(), FILE_MAP_WRITE, 0, 0, kRecordSize))) {
      const std::string token = Format("%lu.%lu", ::GetCurrentProcessId(), ::GetTickCount());
      std::memset(view, 0, kRecordSize);
      std::memcpy(view, token.c_str(), token.size());
      std::memcpy(view + token.size() + 1, what.data(), std::min<size_t>(what.size(), kRecordSize - token.size() - 2));
      ::UnmapViewOfFile(view);
      // Inherited by every program that this run starts.
      ::SetEnvironmentVariableW(kTokenVariable, TWide(token));
    }
  }
  return true;
}

std::string GuardTakenText(const std::string& holder) {
  return Format("Another setup or uninstaller is running%s%s. Let it finish, then run this one again.",
                holder.empty() ? "" : ": ", holder.c_str());
}

}  // namespace sx
