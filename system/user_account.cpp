#include "system/user_account.h"

#include <windows.h>
#include <sddl.h>

#include "rtl/wide_text.h"
#include "rtl/win_handles.h"

namespace sx {

std::string UserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::string();
  THandle token(raw);
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } buffer;
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (!::GetTokenInformation(token.Get(), TokenUser, &buffer, sizeof buffer, &size) ||
      !::ConvertSidToStringSidW(buffer.user.User.Sid, &text))
    return std::string();
  TLocalMem guard(text);
  return Utf8Of(text);
}

bool PerUserSetupMayRun(std::string_view userSid, bool allowSystem) {
  return allowSystem || (userSid != "S-1-5-18" && userSid != "S-1-5-19" && userSid != "S-1-5-20");
}

}  // namespace sx
