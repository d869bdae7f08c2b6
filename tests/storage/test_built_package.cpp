// A setup program built by sxpack on the build machine, read under Windows with the stub's
// own reader: resource lookup, header, message table and every file's decode chain.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/shown_text.h"
#include "rtl/resource_stream.h"
#include "rtl/win_handles.h"
#include "storage/decode_file.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win_process.h"

#include "sx_config.h"

namespace sx {
namespace {

void CheckPackage(const std::string& name, const std::string& password) {
  const std::string file = test::WinPath(std::string(SX_FIXTURES) + "/" + name);
  TLibrary module(::LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module.Valid()) << file;
  TResourceStream storage(module.Get(), "SX_STORAGE", RT_RCDATA);
  TSXHeaderSL header;
  TStringList messages;
  ASSERT_TRUE(ReadPackageHeader(storage, header, messages));
  // Every text of this version: the author's 24 and the texts that the windows show.
  EXPECT_EQ(messages.Count(), kShownTextEnd);
  EXPECT_EQ(messages[0], "Demo Setup");
  EXPECT_EQ(header.Folders[0], "<ProgramFilesDir>\\Demo");
  EXPECT_EQ((header.Options1 & soPassword) != 0, !password.empty());
  if (!password.empty()) {
    EXPECT_TRUE(PasswordMatches(header, password));
    EXPECT_FALSE(PasswordMatches(header, password + "!"));
  }
  // The demo's three files, and the uninstaller that a package registering one carries.
  ASSERT_EQ(header.Files.size(), 4u);
  const TFileInfo& uninstaller = *header.Files.back();
  EXPECT_EQ(uninstaller.Name, config::kUninstallerName);
  EXPECT_EQ(header.Folders[uninstaller.FolderIndex], "<SystemDir>");
  EXPECT_EQ(header.UninstallFolderMask & (1u << uninstaller.FolderIndex), 0u);
  for (const auto& entry : header.Files) {
    TMemoryStream staged, target;
    staged.CopyFrom(storage, entry->StoredSize);
    staged.SetPosition(0);
    ASSERT_TRUE(DecodeFile(staged, target, password, *entry));
    const std::string expected = test::ReadWholeFile(test::WinPath(
        entry.get() == &uninstaller ? std::string(SX_UNINSTALLER) : std::string(SX_DEMO_PAYLOAD) + "/" + entry->Name));
    EXPECT_EQ(std::string(static_cast<const char*>(target.Memory()), target.Size()), expected) << entry->Name;
  }
  EXPECT_EQ(storage.Position(), storage.Size());  // the data ends where the resource ends
}

TEST(BuiltPackage, SetupProgramReadsBackThroughTheResourceApi) { CheckPackage("demo.exe", ""); }
TEST(BuiltPackage, EncryptedModuleReadsBackWithItsPassword) { CheckPackage("demo-encrypted.dll", "demo password"); }

}  // namespace
}  // namespace sx
