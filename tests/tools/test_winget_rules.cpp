// The rules of the package manager's manifests that sxpack winget keeps: every exit code of the
// setup has its response, and identifiers are checked as the format checks them.
#include <gtest/gtest.h>

#include <string>

#include "common/exit_code.h"
#include "tools/winget.h"

namespace sx::tools {
namespace {

TEST(Winget, EveryExitCodeButSuccessHasAReturnResponse) {
  for (const TExitCodeMeaning& code : kExitCodes) {
    if (code.Code == exitcode::kCompleted) {
      EXPECT_EQ(ReturnResponseOf(code.Code), nullptr);
      continue;
    }
    ASSERT_NE(ReturnResponseOf(code.Code), nullptr) << code.Code;
  }
  EXPECT_STREQ(ReturnResponseOf(exitcode::kCancelled), "cancelledByUser");
  EXPECT_STREQ(ReturnResponseOf(exitcode::kAlreadyRunning), "installInProgress");
  EXPECT_STREQ(ReturnResponseOf(exitcode::kRestartRequired), "rebootRequiredToFinish");
}

TEST(Winget, PackageIdentifiersAreCheckedAsTheFormatDoes) {
  const struct {
    const char* identifier;
    const char* fault;  // a part of the reason; empty: accepted
  } cases[] = {
      {"Acme.Notes", ""},
      {"Acme.Notes.Beta", ""},
      {"A.B.C.D.E.F.G.H", ""},
      {"Acme", "two to eight parts"},
      {"A.B.C.D.E.F.G.H.I", "two to eight parts"},
      {"Acme..Notes", "an empty part"},
      {".Notes", "an empty part"},
      {"Acme.Notes.", "an empty part"},
      {"Acme Corp.Notes", "a blank"},
      {"Acme.No:tes", "a blank, a control character or one of"},
      {"Acme.No\ttes", "a blank, a control character"},
      {"Acme.0123456789012345678901234567890123", "longer than 32"},
      {"\xC3\xA4\xC3\xA4.Notes", ""},  // 32 characters, not bytes
  };
  for (const auto& c : cases) {
    const std::string fault = PackageIdentifierFault(c.identifier);
    if (*c.fault == 0)
      EXPECT_EQ(fault, "") << c.identifier;
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.identifier << ": " << fault;
  }
}

}  // namespace
}  // namespace sx::tools
