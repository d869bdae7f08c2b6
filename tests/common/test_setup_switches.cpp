#include "common/setup_switches.h"

#include <gtest/gtest.h>

namespace sx {
namespace {

TEST(SetupSwitches, KnownSwitchesInAnyCaseAndOrderBesideTheModule) {
  const TSetupSwitches s =
      ParseSetupSwitches({"/silent", "C:\\pkg\\other.exe", "/Dir=<ProgramFilesDir>\\App", "/LOG=C:\\logs\\setup.log",
                          "/PasswordFile=C:\\secret.txt", "/NORESTART", "/RemovePrevious", "D:\\second.exe"});
  EXPECT_TRUE(s.Unattended);
  EXPECT_EQ(s.ModulePath, "C:\\pkg\\other.exe");  // the first, as before
  EXPECT_EQ(s.TargetFolder, "<ProgramFilesDir>\\App");
  EXPECT_EQ(s.LogFile, "C:\\logs\\setup.log");
  EXPECT_EQ(s.PasswordFile, "C:\\secret.txt");
  EXPECT_TRUE(s.NoRestart);
  EXPECT_TRUE(s.RemovePrevious);
  EXPECT_FALSE(s.Help);
  EXPECT_TRUE(s.Unknown.empty());
  EXPECT_TRUE(s.Error.empty());
}

TEST(SetupSwitches, EachUnattendedNameAndEachHelpName) {
  for (const char* name : {"/S", "/s", "/SILENT", "/VerySilent", "/quiet"})
    EXPECT_TRUE(ParseSetupSwitches({name}).Unattended) << name;
  for (const char* name : {"/?", "/help", "/HELP"}) EXPECT_TRUE(ParseSetupSwitches({name}).Help) << name;
  EXPECT_FALSE(ParseSetupSwitches({"-x"}).Unattended);
  EXPECT_EQ(ParseSetupSwitches({"-x"}).ModulePath, "-x");  // only a slash marks a switch
}

TEST(SetupSwitches, TheLastDTakesTheRestOfTheLine) {
  const TSetupSwitches s = ParseSetupSwitches({"/S", "/D=C:\\Program", "Files\\My", "App"});
  EXPECT_EQ(s.TargetFolder, "C:\\Program Files\\My App");
  EXPECT_TRUE(s.ModulePath.empty());
}

TEST(SetupSwitches, UnknownSwitchesAreKeptForTheLogAndBadValuesAreErrors) {
  const TSetupSwitches s = ParseSetupSwitches({"/SP-", "/S=1", "/NoCancel"});
  EXPECT_EQ(s.Unknown, (std::vector<std::string>{"/SP-", "/S=1", "/NoCancel"}));
  EXPECT_FALSE(s.Unattended);  // a flag given a value is not that flag
  EXPECT_TRUE(s.Error.empty());
  for (const char* bad : {"/DIR=", "/LOG", "/PASSWORDFILE="})
    EXPECT_NE(ParseSetupSwitches({bad}).Error.find(bad), std::string::npos) << bad;
}

// Where a folder lies (the system's folders and the others that no product may take) is the
// rule of system/product_folder.h, with its own table.
TEST(SetupSwitches, TargetFoldersThatNoProductMayTake) {
  struct Case {
    const char* folder;
    const char* problem;  // a part of the reason; empty: the folder is fine
  };
  for (const Case& c : {Case{"C:\\Apps\\Product", ""}, Case{"c:/Apps/Product/", ""}, Case{"\\\\server\\share\\App", ""},
                        Case{"C:\\windows2\\App", ""}, Case{"C:\\Windows\\App", ""}, Case{"App", "not a full path"},
                        Case{"..\\..", "not a full path"}, Case{"\\App", "not a full path"},
                        Case{"C:App", "not a full path"}, Case{"\\\\?\\C:\\App", "not a full path"},
                        Case{"\\\\server", "not a full path"}, Case{"C:\\Apps\\..\\..\\windows", "holds \"..\""},
                        Case{"C:\\.\\App", "holds \".\""}, Case{"C:\\", "root of a drive"},
                        Case{"D:/", "root of a drive"}, Case{"\\\\server\\share\\", "root of a drive or a share"}}) {
    const std::string problem = TargetFolderProblem(c.folder);
    if (*c.problem == 0)
      EXPECT_EQ(problem, "") << c.folder;
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.folder << ": " << problem;
  }
}

}  // namespace
}  // namespace sx
