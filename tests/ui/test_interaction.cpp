// The unattended form of the setup's one way to talk to the user: what reaches the log, with
// which severity, and which interactions end the run.
#include "ui/interaction.h"

#include <gtest/gtest.h>

#include "common/diagnostic_log.h"
#include "rtl/exceptions.h"

namespace sx {
namespace {

class UnattendedInteraction : public ::testing::Test {
 protected:
  // Silent mode is switched on before each test body, so the calls below take their unattended
  // path and return or throw without waiting for a person.
  void SetUp() override { run.SilentMode = true; }
  // A fresh run for each test, current while it runs.
  TRunState run;
  // Declared after run because it is built from it: members are constructed in order of
  // declaration and destroyed in reverse, so run outlives it.
  TCurrentRun current{run};
  // The log's last entry, without the separator before it.
  std::string LastEntry() const { return run.DiagnosticLog.substr(run.DiagnosticLog.rfind('*') + 3); }
};

TEST_F(UnattendedInteraction, NoticesAndRecordsAreLoggedAndTheRunGoesOn) {
  Notify("Locked Files Code 260", "Some files wait.");
  EXPECT_EQ(LastEntry(), "Hidden Message (Locked Files Code 260): \r\n\r\nSome files wait.");
  Record("Signature List Code 265", "Left as it is.");
  EXPECT_EQ(LastEntry(), "Hidden Message (Signature List Code 265): \r\n\r\nLeft as it is.");
  // The log gets the fixed words "License Accepted" and not the terms that were passed in.
  EXPECT_TRUE(AskToAccept("Accept License Code 263", "The terms"));
  EXPECT_EQ(LastEntry(), "Hidden Message (Accept License Code 263): \r\n\r\nLicense Accepted");
  EXPECT_EQ(run.HighestMessageCode, 0);
}

TEST_F(UnattendedInteraction, ErrorsAreLoggedWithSeverity8AndEndTheRun) {
  // With a third argument, that text is logged in place of the second: "Invalid file format." does
  // not appear in the entry. The call two lines on has no third argument, so its second is logged.
  EXPECT_THROW(ReportError("Initialization Code 258", "Invalid file format.", "Error"), EAbort);
  EXPECT_EQ(LastEntry(), "Error (Initialization Code 258): \r\n\r\nError");
  EXPECT_THROW(ReportError("Setup Error Code 264", "Access is denied."), EAbort);
  EXPECT_EQ(LastEntry(), "Error (Setup Error Code 264): \r\n\r\nAccess is denied.");
  // Unattended, the chance to retry changes nothing: both values log the same entry and throw.
  for (bool canRetry : {true, false}) {
    EXPECT_THROW(AskAfterFailure("Setup Extract Files Code 261", "Cannot write", canRetry), EAbort);
    EXPECT_EQ(LastEntry(), "Error (Setup Extract Files Code 261): \r\n\r\nCannot write");
  }
  EXPECT_EQ(run.HighestMessageCode, 8);
}

TEST_F(UnattendedInteraction, QuestionsTakeYesOrStopAsTheCallerSays) {
  EXPECT_TRUE(Ask("Welcome Message Code 262", "Welcome", "Install it?", TUnattendedAnswer::Yes));
  EXPECT_EQ(LastEntry(), "Hidden Message (Welcome Message Code 262): \r\n\r\nInstall it?");
  const std::string before = run.DiagnosticLog;
  EXPECT_TRUE(Ask(nullptr, "Confirmation", "For all users?", TUnattendedAnswer::Yes));
  EXPECT_EQ(run.DiagnosticLog, before) << "a question without a label is not logged";
  // Stop turns the same kind of question into an entry headed "Error" and ends the run, where Yes
  // gave a "Hidden Message" and returned true.
  EXPECT_THROW(Ask("Setup Message Code 262", "Setup", "Remove it?", TUnattendedAnswer::Stop), EAbort);
  EXPECT_EQ(LastEntry(), "Error (Setup Message Code 262): \r\n\r\nRemove it?");
}

TEST_F(UnattendedInteraction, NoFolderDialogAndWorkWithoutAProgressWindow) {
  std::string folder = "C:\\Given";
  EXPECT_EQ(AskFolder("Choose", "Where?", folder, "Setup", "Leave?", nullptr), TFolderAnswer::NotAsked);
  EXPECT_EQ(folder, "C:\\Given");
  bool ran = false;
  // The work still runs, but its dialog pointer is null, so a callback has to test it before use.
  EXPECT_TRUE(RunWithProgress("Setup", "Working", true, [&ran](TProgressDlg* dialog) { ran = dialog == nullptr; }));
  EXPECT_TRUE(ran);
  OfferRestart();  // nothing to answer: it would block otherwise
  EXPECT_TRUE(run.DiagnosticLog.empty());
}

}  // namespace
}  // namespace sx
