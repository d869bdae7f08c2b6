#include "common/diagnostic_log.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace sx {
namespace {

const std::string kSeparator = "\r\n\r\n\r\n" + std::string(80, '*') + "\r\n";

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SilentMode = false;
    HighestMessageCode = 0;
    DiagnosticLog.clear();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(DiagnosticLogTest, FirstEntryBringsTheHeaderLaterOnesOnlyTheSeparator) {
  LogMessage(0, "Welcome Message Code 259", "Hello\\nWorld");
  const size_t headerEnd = DiagnosticLog.find(kSeparator);
  ASSERT_NE(headerEnd, std::string::npos);
  EXPECT_EQ(DiagnosticLog.substr(0, 11), "Created on ");
  EXPECT_GT(headerEnd, 11u);  // a date follows
  EXPECT_EQ(DiagnosticLog.substr(headerEnd), kSeparator + "Hidden Message (Welcome Message Code 259): \r\n\r\nHello\r\nWorld");

  const std::string before = DiagnosticLog;
  EXPECT_THROW(LogMessage(8, "Setup Extract Files Code 261", "Cannot write"), EAbort);
  EXPECT_EQ(DiagnosticLog, before + kSeparator + "Error (Setup Extract Files Code 261): \r\n\r\nCannot write");
}

TEST_F(DiagnosticLogTest, SeverityRisesNeverFallsAndOnlyErrorsAbort) {
  EXPECT_NO_THROW(LogMessage(0, "Setup Message Code 261", "Setup completed."));
  EXPECT_EQ(HighestMessageCode, 0);
  EXPECT_THROW(LogMessage(8, "Initialization Code 258", "Error"), EAbort);
  EXPECT_EQ(HighestMessageCode, 8);
  EXPECT_NO_THROW(LogMessage(0, "Setup Message Code 753", "notice"));
  EXPECT_EQ(HighestMessageCode, 8);
  EXPECT_NO_THROW(LogMessage(-3, "Negative", "is a notice"));
  EXPECT_NE(DiagnosticLog.find("Hidden Message (Negative)"), std::string::npos);
}

TEST_F(DiagnosticLogTest, BackslashNBreaksLinesAnywhereOtherEscapesStay) {
  LogMessage(0, "Label\\nTwo", "a\\tb\\nc");
  EXPECT_NE(DiagnosticLog.find("Hidden Message (Label\r\nTwo): \r\n\r\na\\tb\r\nc"), std::string::npos);
  EXPECT_EQ(DiagnosticLog.substr(DiagnosticLog.size() - 1), "c");  // no line break of its own at the end
}

TEST_F(DiagnosticLogTest, LogFileIsNamedAfterTheProgramOnDriveC) {
  EXPECT_EQ(DiagnosticLogPath("D:\\dist\\setup.exe"), "C:\\setup.log");
  EXPECT_EQ(DiagnosticLogPath("install.EXE"), "C:\\install.log");
  EXPECT_EQ(DiagnosticLogPath("C:\\x\\setup"), "C:\\setup.log");
  EXPECT_EQ(DiagnosticLogPath("C:\\x.y\\my.setup.exe"), "C:\\my.setup.log");
}

TEST_F(DiagnosticLogTest, ExitCodeOnlyInSilentMode) {
  EXPECT_THROW(LogMessage(8, "Initialization Code 258", "Error"), EAbort);
  EXPECT_EQ(FinishDiagnosticLog("C:\\nowhere\\sxtest-no-log.exe"), 0);
  SilentMode = true;
  EXPECT_EQ(FinishDiagnosticLog("C:\\nowhere\\sxtest-no-log.exe"), 8);
  DiagnosticLog.clear();
  HighestMessageCode = 0;
  EXPECT_EQ(FinishDiagnosticLog("C:\\nowhere\\sxtest-no-log.exe"), 0);
}

}  // namespace
}  // namespace sx
