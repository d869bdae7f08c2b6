// The setup extractor's steps driven directly, with a progress window that records what it
// is told.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/diagnostic_log.h"
#include "common/run_state.h"
#include "driver/setup_extractor.h"
#include "storage/message_table.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

// Each test here runs one extractor step in-process and compares what it leaves behind with exact
// expectations. The fixture builds a new extractor and loads the default messages; the test then
// fills the header, lists or source that its step reads and calls that step. Steps that show
// progress get a recorder in place of a real window, and its percentages and final result are
// checked in call order. SilentMode and DiagnosticLog outlive a test, so they are reset around
// their use.
class TRecordingProgress : public TProgressDlg {
 public:
  TRecordingProgress() : TProgressDlg(nullptr, "", "", "", nullptr, true) {}
  bool SetProgress(int32_t percent, const std::string&) override {
    values.push_back(percent);
    return true;
  }
  void Finish(bool result) override { finished.push_back(result); }
  std::vector<int> values;
  std::vector<bool> finished;
};

class SetupSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    extractor = TSXExtractor::New<TSXExtractorSL>();
    for (const std::string& t : DefaultMessageTexts()) extractor->Messages.Add(t);
  }
  // A fresh run for each test, current while it runs.
  TRunState run;
  TCurrentRun current{run};
  std::unique_ptr<TSXExtractorSL> extractor;
};

TEST_F(SetupSteps, ExtractionProgressRoundsHalvesToEven) {
  test::TTempDir dir;
  TMemoryStream source;
  for (int i = 0; i < 8; ++i) {
    auto file = std::make_unique<TFileInfo>();
    file->Name = "f" + std::to_string(i) + ".txt";
    file->StoredSize = file->OriginalSize = 1;
    file->FolderIndex = -1;
    extractor->Header->Files.push_back(std::move(file));
    source.WriteBuffer("x", 1);
  }
  source.SetPosition(0);
  extractor->Source = &source;
  extractor->TargetFolder = dir.Path();
  TRecordingProgress progress;
  extractor->ExtractFiles(&progress);
  // 12.5 a file: 6 at the start, then 12, 25, 38, 50, 62, 75, 88, 100; a fast run shows 95 and 100.
  EXPECT_EQ(progress.values, (std::vector<int>{6, 12, 25, 38, 50, 62, 75, 88, 100, 95, 100}));
  EXPECT_EQ(progress.finished, std::vector<bool>{true});
  EXPECT_FALSE(run.ExtractionCancelled);
  EXPECT_EQ(extractor->ExtractedFiles.Count(), 8);
  EXPECT_EQ(source.Position(), 8);
}

TEST_F(SetupSteps, ComponentProgressShowsBeforeEachComponent) {
  for (const char* name : {"C:\\none\\a.exe", "C:\\none\\b.exe", "C:\\none\\c.exe"}) extractor->Components.Add(name);
  TRecordingProgress progress;
  extractor->RunComponents(&progress);
  // The first value is 5 and each later component adds 33, a third of 100 without its fraction.
  // The end is told through Finish, not by a value of 100.
  EXPECT_EQ(progress.values, (std::vector<int>{5, 38, 71}));
  EXPECT_EQ(progress.finished, std::vector<bool>{true});
}

TEST_F(SetupSteps, AnEmptyFileTableCountsAsDoneAtOnce) {
  TMemoryStream source;
  extractor->Source = &source;
  TRecordingProgress progress;
  extractor->ExtractFiles(&progress);
  EXPECT_EQ(progress.values.front(), 50);  // half of the whole step
  EXPECT_EQ(progress.values.back(), 100);
  EXPECT_EQ(progress.finished, std::vector<bool>{true});
}

TEST_F(SetupSteps, LicenceIsAcceptedSilentlyAndLogged) {
  run.SilentMode = true;
  extractor->Messages.Put(20, "The licence\\nterms");
  EXPECT_TRUE(extractor->AcceptLicense());
  EXPECT_NE(run.DiagnosticLog.find("Hidden Message (Accept License Code 263): \r\n\r\nLicense Accepted"),
            std::string::npos);
}

TEST_F(SetupSteps, AFileInUseIsRecordedForUninstallUnderTheNameItWillHave) {
  extractor->SetupHeader->Folders.Add("C:\\app");
  extractor->SetupHeader->UninstallFolderMask = 1;
  // The two lists pair by position: this temporary name stands for the target added next.
  extractor->LockedTempNames.Add("C:\\app\\tmp~00000.tmp");
  extractor->LockedTargets.Add("C:\\app\\in-use.dll");
  TFileInfo file;
  file.FolderIndex = 0;
  extractor->AfterWriteFile("C:\\app\\tmp~00000.tmp", file);
  // This path is not among the locked names, so it must be recorded unchanged.
  extractor->AfterWriteFile("C:\\app\\free.txt", file);
  EXPECT_EQ(extractor->Uninstall.Files.Text(), "C:\\app\\in-use.dll\r\nC:\\app\\free.txt\r\n");
  // The written file is what was extracted; the restart gives it its name.
  EXPECT_EQ(extractor->ExtractedFiles[0], "C:\\app\\tmp~00000.tmp");
}

}  // namespace
}  // namespace sx
