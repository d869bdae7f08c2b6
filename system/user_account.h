// The account that the run's token belongs to.
#pragma once

#include <string>
#include <string_view>

namespace sx {

// The token's user as a string SID ("S-1-5-21-..."); empty when the token cannot be read.
std::string UserSid();

// Whether a per-user setup may run for the account UserSid: not for the service accounts
// (SYSTEM, LOCAL SERVICE, NETWORK SERVICE), whose profile no one logs on to, so that a
// deployment tool's run would install where no user sees it; unless the package allows it. An
// account that cannot be read (empty) is let go, as before this check.
bool PerUserSetupMayRun(std::string_view userSid, bool allowSystem);

}  // namespace sx
