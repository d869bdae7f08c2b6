#include "system/private_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/path_macros.h"
#include "system/user_account.h"

namespace sx {

namespace {

constexpr const char* kJournalLabel = "Setup Journal Code 276";
constexpr const char* kMachineRootName = "sxsetup";

// What lets an account change an object or what is in it: write, append, delete, re-secure.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                MAXIMUM_ALLOWED;

// Owner and access list of Path; false when they cannot be read.
bool ReadSecurity(const std::string& path, PSID& owner, PACL& dacl, TLocalMem& descriptor) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD result =
      ::GetNamedSecurityInfoW(TWidePath(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &raw);
  descriptor.Attach(raw);
  return result == ERROR_SUCCESS && owner != nullptr;
}

// The accounts that a run of Scope lets own and change its folders.
class TTrustedAccounts {
 public:
  explicit TTrustedAccounts(TRunScope scope) {
    Add("SY");                                                              // SYSTEM
    Add("BA");                                                              // the Administrators
    Add("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");  // the system's installer
    if (scope == TRunScope::User) Add(UserSid());
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (ReadSecurity(GetWindowsDir(), owner, dacl, windowsFolder_)) windowsOwner_ = owner;
  }

  bool Trusts(PSID sid) const {
    if (!sid || !::IsValidSid(sid)) return false;
    for (int i = 0; i < count_; ++i)
      if (::EqualSid(sid, sids_[i].Get())) return true;
    return windowsOwner_ && ::EqualSid(sid, windowsOwner_);
  }

 private:
  void Add(const std::string& text) {
    PSID sid = nullptr;
    if (count_ < 4 && !text.empty() && ::ConvertStringSidToSidW(TWide(text), &sid)) sids_[count_++].Attach(sid);
  }

  TLocalMem sids_[4];
  int count_ = 0;
  TLocalMem windowsFolder_;
  PSID windowsOwner_ = nullptr;
};

bool OnlyTrustedCanChange(const std::string& path, const TTrustedAccounts& trusted) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  TLocalMem descriptor;
  // No access list at all lets everyone in.
  if (!ReadSecurity(path, owner, dacl, descriptor) || !dacl || !trusted.Trusts(owner)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // a kind that this check cannot weigh
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChangeRights) && !trusted.Trusts(const_cast<DWORD*>(&allowed->SidStart))) return false;
  }
  return true;
}

// The descriptor that a run's folders are made with: only SYSTEM and the Administrators (and,
// for a user's run, the user) may change them, whatever the folder above would hand down.
std::string FolderDescriptor(TRunScope scope, bool owner) {
  const bool user = scope == TRunScope::User;
  return Format("%sD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)%s%s%s", owner ? "O:BA" : "", user ? "(A;OICI;FA;;;" : "",
                user ? UserSid().c_str() : "", user ? ")" : "");
}

// Makes Folder with the scope's descriptor; false (the system's error kept) when it cannot.
bool MakeSecuredFolder(const std::string& folder, TRunScope scope) {
  const TWidePath path(folder);
  // The owner is set where the token allows it (an elevated administrator, SYSTEM).
  for (const bool owner : {scope == TRunScope::Machine, false}) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(TWide(FolderDescriptor(scope, owner)), SDDL_REVISION_1,
                                                                &raw, nullptr))
      return false;
    TLocalMem descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, raw, FALSE};
    if (::CreateDirectoryW(path, &attributes)) return true;
    if (::GetLastError() != ERROR_INVALID_OWNER) return false;
  }
  return false;
}

// One copy of the throw for every place that gives up on the system's error.
[[noreturn, gnu::noinline]] void RaiseLastError() { throw EInOutError(static_cast<int>(::GetLastError())); }

std::string MachineRoot() {
  // Read from the machine's hive, never from the environment, which the user sets.
  std::string data = ReadRegistryString(HKEY_LOCAL_MACHINE, kShellFoldersKey, "Common AppData", "");
  if (data.size() < 3 || data[1] != ':') data = Format("%.2s\\ProgramData", GetWindowsDir().c_str());
  return Format("%s%s\\", WithTrailingBackslash(data).c_str(), kMachineRootName);
}

}  // namespace

TRunScope CurrentRunScope() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  BOOL member = FALSE;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) ||
      !::CheckTokenMembership(nullptr, sid, &member))
    return TRunScope::User;
  return member ? TRunScope::Machine : TRunScope::User;
}

bool OnlyTrustedCanChange(const std::string& path, TRunScope scope) {
  return OnlyTrustedCanChange(path, TTrustedAccounts(scope));
}

std::string RunFoldersRoot(TRunScope scope, bool make) {
  if (scope == TRunScope::User) return GetTempDir();
  const std::string root = MachineRoot();
  const std::string bare = root.substr(0, root.size() - 1);
  if (make) {
    ForceFolders(FolderPart(bare));
    if (MakeSecuredFolder(root, scope)) return root;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) RaiseLastError();
  } else if (!FolderExists(root)) {
    return std::string();
  }
  if (OnlyTrustedCanChange(root, scope)) return root;
  if (!make) return std::string();
  // Someone else made it, or opened it to others: nothing in it can be trusted.
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = Format("%s.untrusted~%d", bare.c_str(), n);
    if (!::MoveFileExW(TWidePath(bare), TWidePath(aside), 0)) {
      if (::GetLastError() == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    AppendLogEntry(false, kJournalLabel,
                   Format("The setups' folder \"%s\" could be changed by others than the administrators: it was set "
                          "aside, unused, as \"%s\".",
                          bare.c_str(), aside.c_str()));
    if (MakeSecuredFolder(root, scope)) return root;
    break;
  }
  RaiseLastError();
}

std::string MakeRunFolder() {
  const TRunScope scope = CurrentRunScope();
  const std::string root = RunFoldersRoot(scope, true);
  // CreateDirectory fails on a name that exists, so the folder that is made is new and ours.
  DWORD seed = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    const std::string folder = Format("%ssx%08X\\", root.c_str(), static_cast<unsigned>(seed));
    if (MakeSecuredFolder(folder, scope)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  RaiseLastError();
}

void RemoveRunFolder(const std::string& folder) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW found;
  {
    TFindHandle find(::FindFirstFileW(TWidePath(folder + "*"), &found));
    if (find.Valid()) {
      do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const TWidePath path(folder + Utf8Of(found.cFileName));
        if (!::DeleteFileW(path)) ::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      } while (::FindNextFileW(find.Get(), &found));
    }
  }
  const TWidePath bare(std::string_view(folder).substr(0, folder.size() - 1));
  if (!::RemoveDirectoryW(bare)) ::MoveFileExW(bare, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace sx
