// The log file on drive C under Wine: written only over a file that is already there.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/diagnostic_log.h"
#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

TEST(DiagnosticLogFile, WrittenOnlyWhenTheFileExists) {
  TRunState run;
  TCurrentRun current(run);
  run.SilentMode = true;
  const std::string name = "sxtest-" + std::to_string(::GetCurrentProcessId());
  const std::string log = "C:\\" + name + ".log";
  ::DeleteFileA(log.c_str());
  EXPECT_THROW(LogMessage(8, "Setup Extract Files Code 261", "text"), EAbort);

  FinishDiagnosticLog("D:\\dist\\" + name + ".exe");
  EXPECT_EQ(::GetFileAttributesA(log.c_str()), INVALID_FILE_ATTRIBUTES) << "created a log file";

  test::WriteWholeFile(log, "old contents that are longer than the log itself" + std::string(5000, '.'));
  FinishDiagnosticLog("D:\\dist\\" + name + ".exe");
  EXPECT_EQ(test::ReadWholeFile(log), run.DiagnosticLog);
  ::DeleteFileA(log.c_str());
}

TEST(DiagnosticLogFile, EachEntryIsInTheNamedFileAsItIsAppended) {
  TRunState run;
  TCurrentRun current(run);
  const std::string log = "C:\\sxtest-live-" + std::to_string(::GetCurrentProcessId()) + "\\run.log";
  AppendLogEntry(false, "Setup Summary Code 274", "before the switch");
  ASSERT_TRUE(UseLogFile(log));
  EXPECT_EQ(test::ReadWholeFile(log), run.DiagnosticLog) << "what was logged before it was named";
  AppendLogEntry(false, "Setup Summary Code 274", "Files written: 2");
  EXPECT_EQ(test::ReadWholeFile(log), run.DiagnosticLog) << "written before the run ends";
  // A text that the ANSI code page cannot hold: the whole file again, as UTF-8 with its mark.
  AppendLogEntry(false, "Setup Summary Code 274", "Target folder: C:\\\xCE\xA9");
  EXPECT_EQ(test::ReadWholeFile(log), "\xEF\xBB\xBF" + run.DiagnosticLog);
  AppendLogEntry(false, "Setup Exit Code 275", "Exit code 0: completed.");
  FinishDiagnosticLog("D:\\dist\\setup.exe");
  EXPECT_EQ(test::ReadWholeFile(log), "\xEF\xBB\xBF" + run.DiagnosticLog);
  ::DeleteFileA(log.c_str());
  ::RemoveDirectoryA(FolderPart(log).c_str());
}

}  // namespace
}  // namespace sx
