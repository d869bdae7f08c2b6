#include "common/diagnostic_log.h"
#include "common/exit_code.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace sx {
namespace {

// Three line breaks, 80 asterisks and one more line break. It stands before each entry, also the
// first, where it ends the header.
const std::string kSeparator = "\r\n\r\n\r\n" + std::string(80, '*') + "\r\n";

class DiagnosticLogTest : public ::testing::Test {
 protected:
  // A fresh run for each test, current while it runs.
  TRunState run;
  TCurrentRun current{run};
};

TEST_F(DiagnosticLogTest, FirstEntryBringsTheHeaderLaterOnesOnlyTheSeparator) {
  LogMessage(0, "Welcome Message Code 259", "Hello\r\nWorld");
  const size_t headerEnd = run.DiagnosticLog.find(kSeparator);
  ASSERT_NE(headerEnd, std::string::npos);
  EXPECT_EQ(run.DiagnosticLog.substr(0, 11), "Created on ");
  EXPECT_GT(headerEnd, 11u);  // a date follows
  EXPECT_EQ(run.DiagnosticLog.substr(headerEnd),
            kSeparator + "Hidden Message (Welcome Message Code 259): \r\n\r\nHello\r\nWorld");

  const std::string before = run.DiagnosticLog;
  EXPECT_THROW(LogMessage(8, "Setup Extract Files Code 261", "Cannot write"), EAbort);
  EXPECT_EQ(run.DiagnosticLog, before + kSeparator + "Error (Setup Extract Files Code 261): \r\n\r\nCannot write");
}

TEST_F(DiagnosticLogTest, SeverityRisesNeverFallsAndOnlyErrorsAbort) {
  EXPECT_NO_THROW(LogMessage(0, "Setup Message Code 261", "Setup completed."));
  EXPECT_EQ(run.HighestMessageCode, 0);
  EXPECT_THROW(LogMessage(8, "Initialization Code 258", "Error"), EAbort);
  EXPECT_EQ(run.HighestMessageCode, 8);
  EXPECT_NO_THROW(LogMessage(0, "Setup Message Code 753", "notice"));
  EXPECT_EQ(run.HighestMessageCode, 8);
  EXPECT_NO_THROW(LogMessage(-3, "Negative", "is a notice"));
  EXPECT_NE(run.DiagnosticLog.find("Hidden Message (Negative)"), std::string::npos);
}

TEST_F(DiagnosticLogTest, TextsAreLoggedAsGivenSoPathsStayWhole) {
  // The texts come with their line breaks made; a backslash and an n in a path are no break.
  LogMessage(0, "Register ActiveX Code 266", "Cannot register \"C:\\new\\tools.dll\"\r\nat all");
  EXPECT_NE(run.DiagnosticLog.find(
                "Hidden Message (Register ActiveX Code 266): \r\n\r\nCannot register \"C:\\new\\tools.dll\"\r\nat all"),
            std::string::npos);
  EXPECT_EQ(run.DiagnosticLog.substr(run.DiagnosticLog.size() - 3),
            "all");  // no line break of its own at the end
}

TEST_F(DiagnosticLogTest, LogFileIsNamedAfterTheProgramOnDriveC) {
  EXPECT_EQ(DiagnosticLogPath("D:\\dist\\setup.exe"), "C:\\setup.log");
  EXPECT_EQ(DiagnosticLogPath("install.EXE"), "C:\\install.log");
  EXPECT_EQ(DiagnosticLogPath("C:\\x\\setup"), "C:\\setup.log");
  // The folder goes, dots included, and then just the last extension is replaced: my.setup.exe
  // becomes my.setup.log.
  EXPECT_EQ(DiagnosticLogPath("C:\\x.y\\my.setup.exe"), "C:\\my.setup.log");
}

TEST_F(DiagnosticLogTest, ExitCodeTellsHowTheRunEndedInEveryMode) {
  struct Case {
    TRunOutcome outcome;
    bool restart;
    int32_t code;
  };
  const Case cases[] = {
      {TRunOutcome::Completed, false, 0},       {TRunOutcome::Completed, true, 3010},
      {TRunOutcome::Cancelled, false, 1},       {TRunOutcome::Cancelled, true, 1},
      {TRunOutcome::StoppedByPlugin, false, 2}, {TRunOutcome::NoAdminRights, false, 5},
      {TRunOutcome::Failed, false, 8},          {TRunOutcome::Failed, true, 8},
  };
  for (bool silent : {false, true}) {
    run.SilentMode = silent;
    for (const Case& c : cases)
      EXPECT_EQ(ExitCodeFor(c.outcome, c.restart), c.code) << static_cast<int>(c.outcome) << " silent " << silent;
  }
  // An error on the way is a failure, whatever the steps said afterwards.
  EXPECT_THROW(LogMessage(8, "Initialization Code 258", "Error"), EAbort);
  EXPECT_EQ(ExitCodeFor(TRunOutcome::Completed, false), 8);
  EXPECT_EQ(ExitCodeFor(TRunOutcome::Cancelled, false), 8);
}

}  // namespace
}  // namespace sx
