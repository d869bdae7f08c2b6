// The journal's keeping of an earlier file beside it, on drive C under Wine.
#include "system/journal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "rtl/format.h"
#include "system/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

TEST(Journal, KeepAsideStepsOverANameThatIsTakenAndUndoBringsTheFileBack) {
  TTempDir dir;
  TJournal journal;
  journal.Start(dir.Path() + "\\");
  const std::string target = dir.File("app.exe");
  WriteWholeFile(target, "version 1");
  // The name that the count gives next is taken (a stray file, someone else's): KeepAside does
  // not look before it links, so the link must fail and the next name be tried.
  const std::string given = NextUniqueName(dir.Path(), ".sx~");
  const int number = std::stoi(given.substr(given.size() - 9, 5));
  const std::string stray = dir.Path() + Format("\\tmp~%.5d.sx~", number + 1);
  WriteWholeFile(stray, "not the setup's");
  const std::string aside = journal.KeepAside(target);
  EXPECT_EQ(aside, dir.Path() + Format("\\tmp~%.5d.sx~", number + 2));
  EXPECT_EQ(ReadWholeFile(aside), "version 1");
  EXPECT_EQ(ReadWholeFile(stray), "not the setup's");
  // The new file takes the target's name; the undo puts the kept one back.
  ASSERT_TRUE(::DeleteFileA(target.c_str()));
  WriteWholeFile(target, "version 2");
  journal.Undo();
  EXPECT_EQ(ReadWholeFile(target), "version 1");
  EXPECT_EQ(ReadWholeFile(stray), "not the setup's");
  EXPECT_EQ(::GetFileAttributesA(aside.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace sx
