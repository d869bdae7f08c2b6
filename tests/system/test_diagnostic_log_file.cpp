// The log file on drive C under Wine: written only over a file that is already there.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/diagnostic_log.h"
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

}  // namespace
}  // namespace sx
