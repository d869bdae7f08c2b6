/*
 * Tests the folder routines against the real file system, inside a temporary folder made for each
 * test that needs one. GetTempDir must name an existing folder with a backslash at its end,
 * FolderExists answers for drives from the text alone, and ForceFolders builds a path level by
 * level.
 */
#include "common/folder_helpers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace sx {
namespace {

// Asks the system directly, so that the results of ForceFolders are not judged by FolderExists,
// which is itself under test.
bool IsDir(const std::string& path) {
  DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FolderHelpers, GetTempDirEndsWithBackslashAndExists) {
  std::string dir = GetTempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_TRUE(IsDir(dir));
}

TEST(FolderHelpers, FolderExistsJudgesDrivesByShapeAndOthersByLookup) {
  test::TTempDir dir;
  test::WriteWholeFile(dir.File("file.txt"), "x");
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {"", false},
      {"Q", false},
      {"Q:", true},  // no drive Q needed
      {"Q:\\", true},
      {"Q:x", false},
      {"QQ", false},
      {dir.Path(), true},
      {dir.Path() + "\\", true},
      {dir.File("file.txt"), false},
      {dir.File("absent"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderExists(c.path), c.exists) << c.path;
}

TEST(FolderHelpers, ForceFoldersCreatesEveryMissingLevel) {
  test::TTempDir dir;
  const std::string deep = dir.File("a") + "\\b\\c";
  // Two levels are missing below "a", which is missing too. The backslash at the end must not
  // count as a further, nameless level.
  EXPECT_TRUE(ForceFolders(deep + "\\"));
  EXPECT_TRUE(IsDir(dir.File("a")));
  EXPECT_TRUE(IsDir(deep));
  EXPECT_TRUE(ForceFolders(deep));  // already there
}

TEST(FolderHelpers, ForceFoldersFailsWithoutAFolderPartOrOnAFile) {
  test::TTempDir dir;
  test::WriteWholeFile(dir.File("file.txt"), "x");
  EXPECT_FALSE(ForceFolders(""));
  EXPECT_FALSE(ForceFolders("abc"));
  EXPECT_FALSE(ForceFolders("ab:"));  // its parent is itself
  // A file stands where a folder is needed, so no level below it can be made and the failure
  // reaches the caller.
  EXPECT_FALSE(ForceFolders(dir.File("file.txt") + "\\sub"));
  EXPECT_FALSE(IsDir(dir.File("file.txt") + "\\sub"));
}

}  // namespace
}  // namespace sx
