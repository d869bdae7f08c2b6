#include "system/user_account.h"

#include <gtest/gtest.h>

namespace sx {
namespace {

// A per-user setup stops for the service accounts, whose profile no user logs on to, unless the
// package allows it; every other account goes.
TEST(UserAccount, APerUserSetupStopsForTheServiceAccountsOnly) {
  struct Case {
    const char* sid;
    bool allowSystem;
    bool go;
  };
  const Case cases[] = {
      {"S-1-5-18", false, false},                                      // SYSTEM, as a deployment tool runs it
      {"S-1-5-19", false, false},                                      // LOCAL SERVICE
      {"S-1-5-20", false, false},                                      // NETWORK SERVICE
      {"S-1-5-18", true, true},                                        // [setup] allow_system = true
      {"S-1-5-21-1004336348-1177238915-682003330-1001", false, true},  // a user of the machine
      {"S-1-5-21-1004336348-1177238915-682003330-500", false, true},   // its administrator
      {"S-1-5-180", false, true},                                      // no prefix match
      {"S-1-5-1", false, true},
      {"", false, true},  // the token cannot be read: as before the check
  };
  for (const Case& c : cases) EXPECT_EQ(PerUserSetupMayRun(c.sid, c.allowSystem), c.go) << c.sid << c.allowSystem;
}

// The run's own account, as the token gives it: under Wine an ordinary user, whose per-user setup goes.
TEST(UserAccount, TheRunsAccountIsAUser) {
  const std::string sid = UserSid();
  EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << sid;
  EXPECT_TRUE(PerUserSetupMayRun(sid, false));
}

}  // namespace
}  // namespace sx
