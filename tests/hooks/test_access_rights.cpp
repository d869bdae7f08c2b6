#include "hooks/access_rights.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/registry_traces.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

bool KeyExists(HKEY root, const char* key) {
  HKEY k;
  if (::RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  ::RegCloseKey(k);
  return true;
}

TEST(AccessRights, AnAdministratorUnderWinePassesEveryTest) {
  EXPECT_TRUE(TestFolderWrite("<ProgramFilesDir>"));
  EXPECT_TRUE(TestFolderWrite("<WindowsDir>"));
  EXPECT_TRUE(TestFolderWrite("<SystemDir>"));
  EXPECT_TRUE(HasAdminAccess());
}

TEST(AccessRights, FolderTestRemovesWhatItCreated) {
  test::TTempDir dir;
  // Four levels are missing here, so the probe has to create a chain; looking for the topmost,
  // made, shows whether the whole chain went again.
  const std::string missing = dir.File("made") + "\\for\\the\\test";
  EXPECT_TRUE(TestFolderWrite(missing));
  EXPECT_EQ(::GetFileAttributesA(dir.File("made").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(TestFolderWrite(dir.Path()));
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA((dir.Path() + "\\*.tmp").c_str(), &data);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a test file was left behind";
  if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  EXPECT_FALSE(TestFolderWrite("Q:\\no\\such\\drive"));
  test::WriteWholeFile(dir.File("file"), "x");
  // A plain file cannot hold a subfolder, so creation must fail.
  EXPECT_FALSE(TestFolderWrite(dir.File("file") + "\\sub"));
}

TEST(AccessRights, RegistryTestCreatesAMissingKeyAndDeletesItAgain) {
  const test::TRegistryTraces traces({L"Software\\SxTest Access"}, {{L"Software", L"CheckWriteKey.TestValue"}});
  EXPECT_TRUE(TestRegistryWrite(HKEY_CURRENT_USER, "Software\\SxTest Access"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\SxTest Access"));
  EXPECT_TRUE(TestRegistryWrite(HKEY_CURRENT_USER, "Software"));
  char data[64];
  DWORD size = sizeof data;
  EXPECT_NE(::RegGetValueA(HKEY_CURRENT_USER, "Software", "CheckWriteKey.TestValue", RRF_RT_ANY, nullptr, data, &size),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace sx
