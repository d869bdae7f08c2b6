/*
 * Checks what TUninstallINF leaves behind for a later uninstall: the data file with its sections,
 * and the registration in the system's list of installed programs. Tests fill the public fields,
 * call SaveToFile, and read the registry and the data file back. SaveToFile does both jobs, and
 * the registration must not appear when the data file fails. GetUninstallCommand then finds the
 * command again by product name, in the machine's list or the user's. The fixture removes
 * registrations and icon entries around each test, since the product names are shared.
 */
#include "system/uninstall_inf.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/folder_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/win_handles.h"
#include "system/file_helpers.h"
#include "system/path_macros.h"
#include "tests/support/registry_traces.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

const char kKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SxTest Product";

std::string Value(const char* name) {
  char data[2048] = {};
  DWORD size = sizeof data;
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return "<none>";
  return data;
}

const char kUserProduct[] = "SxTest User Product";

// The registrations of both products in either hive and view, and their icon entries, are gone
// before each test and after it, whatever it did: a per-user registration that a fault wrote to
// the machine's list must not fail the next run.
class UninstallTest : public ::testing::Test {
 protected:
  // Runs after the members are built, and the destructor's body before they are destroyed, so icon
  // entries are cleared while traces and dir exist.
  UninstallTest() { RemoveIconEntries(); }
  ~UninstallTest() override { RemoveIconEntries(); }
  static void RemoveIconEntries() {
    // A null value makes WritePrivateProfileStringA delete the entry instead of writing one.
    for (const char* name : {"SxTest Product", kUserProduct})
      ::WritePrivateProfileStringA("Uninstall Icons", name, nullptr, UninstallIconsFile().c_str());
  }
  test::TRegistryTraces traces{{L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SxTest Product",
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SxTest User Product"}};
  test::TTempDir dir;
};

TEST_F(UninstallTest, RegistrationNamesTheUninstallerAndTheDataFile) {
  TUninstallINF u;
  u.ProgramName = "SxTest Product";
  const std::string data = dir.File("Sx Test Product.del");
  u.SaveToFile(data);
  const std::string uninstaller = ExpandPathMacros("<SystemDir>\\qvUninst.exe");
  // The commands expected below have the uninstaller's path without quotes, which is right only
  // while it has no blank. The data file's name has blanks, so it is quoted in each.
  ASSERT_EQ(uninstaller.find(' '), std::string::npos);
  EXPECT_EQ(Value("DisplayName"), "SxTest Product");
  EXPECT_EQ(Value("UninstallString"), uninstaller + " \"" + data + "\"");
  EXPECT_EQ(Value("SilentUninstall"), uninstaller + " /silent \"" + data + "\"");
  EXPECT_EQ(Value("QuietUninstallString"), uninstaller + " /S \"" + data + "\"");
  EXPECT_EQ(u.UninstallKey, std::string("HKEY_LOCAL_MACHINE\\") + kKey);
  // The silent command is preferred while it is there; once it is deleted below, the same call
  // falls back to UninstallString.
  EXPECT_EQ(TUninstallINF::GetUninstallCommand("SxTest Product", false), Value("SilentUninstall"));
  // A per-user setup looks in the user's list alone.
  EXPECT_EQ(TUninstallINF::GetUninstallCommand("SxTest Product", true), "");
  ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, "SilentUninstall");
  EXPECT_EQ(TUninstallINF::GetUninstallCommand("SxTest Product", false), Value("UninstallString"));
  EXPECT_EQ(TUninstallINF::GetUninstallCommand("SxTest No Such Product", false), "");
  // An empty product name finds nothing, just as an unknown one does.
  EXPECT_EQ(TUninstallINF::GetUninstallCommand("", false), "");
}

// A per-user product: its registration in the user's list, naming the user's uninstaller, and
// nothing of the machine's.
TEST_F(UninstallTest, APerUserProductIsRegisteredForTheUserAlone) {
  const std::string name = kUserProduct;
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
  TUninstallINF u;
  u.ProgramName = name;
  u.PerUser = true;
  // Set so that there is an icon that could be written; without it, the check of the machine's
  // icons file at the end would prove nothing.
  u.UninstallIcons = "C:\\App\\app.exe,0";
  const std::string data = dir.File("Sx Test User Product.del");
  u.SaveToFile(data);
  // Results are gathered first and checked after the key is deleted, so a fatal check cannot leave
  // the registration behind.
  char quiet[2048] = {};
  DWORD size = sizeof quiet;
  const LONG read =
      ::RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "QuietUninstallString", RRF_RT_REG_SZ, nullptr, quiet, &size);
  // Only a per-user setup finds it: a per-machine one must not run what the user can write.
  const std::string forUser = TUninstallINF::GetUninstallCommand(name, true);
  const std::string forMachine = TUninstallINF::GetUninstallCommand(name, false);
  ::RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  // Stays null when the key cannot be opened, which is the expected outcome, and so tells whether
  // there is a handle to close.
  HKEY machine = nullptr;
  const bool inMachineList = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &machine) == ERROR_SUCCESS;
  if (machine) ::RegCloseKey(machine);
  ASSERT_EQ(read, ERROR_SUCCESS);
  const std::string uninstaller = UninstallerPath(true);
  // Unlike the machine's uninstaller, the user's is quoted: its path runs through the profile,
  // whose name may hold blanks.
  EXPECT_EQ(std::string(quiet), "\"" + uninstaller + "\" /S \"" + data + "\"");
  EXPECT_NE(uninstaller.find("\\AppData\\Local\\Programs\\"), std::string::npos) << uninstaller;
  EXPECT_FALSE(inMachineList);
  EXPECT_NE(forUser.find("/silent"), std::string::npos) << forUser;
  EXPECT_EQ(forMachine, "");
  EXPECT_EQ(u.UninstallKey, "HKEY_CURRENT_USER\\" + key);
  char icon[64] = {};
  ::GetPrivateProfileStringA("Uninstall Icons", name.c_str(), "", icon, sizeof icon, UninstallIconsFile().c_str());
  EXPECT_STREQ(icon, "") << "nothing in the machine's icons file";
}

DWORD Number(const char* name) {
  // The start value stays when the read fails, so a missing number cannot be taken for one of the
  // small ones expected.
  DWORD data = 0xDEADBEEF, size = sizeof data;
  ::RegGetValueA(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_REG_DWORD, nullptr, &data, &size);
  return data;
}

// What the system's list of installed programs shows, beside the commands.
TEST_F(UninstallTest, RegistrationDescribesTheProductForTheSystemsList) {
  // Only the App folder and its two files are made. The link exists as a name in the list and adds
  // nothing to the size: 1500 bytes and the 6 of "readme" make the 1506 expected below.
  const std::string link = dir.File("Programs\\App.lnk"), program = dir.File("App\\app.exe");
  ForceFolders(dir.File("App"));
  SaveStringToFile(std::string(1500, 'x'), program);
  SaveStringToFile("readme", dir.File("App\\readme.txt"));
  TUninstallINF u;
  u.ProgramName = "SxTest Product";
  u.Files.Add(link);  // a link is no place of the product
  u.Files.Add(dir.File("App\\readme.txt"));
  u.Files.Add(program);
  u.SaveToFile(dir.File("SxTest.del"));
  EXPECT_EQ(Value("DisplayVersion"), "<none>");  // only when the package has one
  EXPECT_EQ(Value("Publisher"), "<none>");
  // No location or icon was given yet, so both come from the recorded files: the folder of the
  // readme and the program, and the program itself.
  EXPECT_EQ(Value("InstallLocation"), dir.File("App"));
  EXPECT_EQ(Value("DisplayIcon"), program);
  EXPECT_EQ(Number("EstimatedSize"), 2u);  // 1506 bytes, rounded up to whole kilobytes
  EXPECT_EQ(Number("NoModify"), 1u);
  EXPECT_EQ(Number("NoRepair"), 1u);

  u.DisplayVersion = "3.1";
  u.Publisher = "Sx Makers";
  u.InstallLocation = "C:\\Given";
  u.UninstallIcons = "C:\\Icons\\product.ico";
  // Index 2 is the program, after the link and the readme. With it gone, the last save has no
  // program to take an icon from and must fall back to the uninstaller.
  u.Files.Delete(2);
  u.SaveToFile(dir.File("SxTest.del"));
  EXPECT_EQ(Value("DisplayVersion"), "3.1");
  EXPECT_EQ(Value("Publisher"), "Sx Makers");
  EXPECT_EQ(Value("InstallLocation"), "C:\\Given");
  EXPECT_EQ(Value("DisplayIcon"), "C:\\Icons\\product.ico");
  u.UninstallIcons = "app.exe,0";  // no file of its own: the uninstaller's
  u.SaveToFile(dir.File("SxTest.del"));
  EXPECT_EQ(Value("DisplayIcon"), UninstallerPath());
}

TEST_F(UninstallTest, DataFileSections) {
  TUninstallINF u;
  u.ProgramName = "SxTest Product";
  u.AfterUninstall = "C:\\cleanup.exe";
  u.AfterUninstallParamString = "/all";
  u.Files.Add("C:\\App\\a.exe");
  u.Folders.Add("C:\\App");
  // The subkey is added before its parent, and the data file must keep that order.
  u.RegistryKeys.Add("HKEY_CURRENT_USER\\Software\\App\\Sub");
  u.RegistryKeys.Add("HKEY_CURRENT_USER\\Software\\App");
  u.RegistryValues.Add("HKEY_CURRENT_USER\\Software\\Run=App");
  // A second value of the same key. An INI section keeps one entry for a name, so [Registry] can
  // hold just App, while [Registry Values] gives each value a line of its own, with a double
  // backslash between key and value name.
  u.RegistryValues.Add("HKEY_CURRENT_USER\\Software\\Run=Second");
  const std::string data = dir.File("SxTest.del");
  u.SaveToFile(data);
  TStringList lines = LoadLines(data);
  // The whole text is compared, so the order of sections and lines is fixed too. The last section
  // names the product's own registration, to be removed with the rest.
  EXPECT_EQ(
      lines.Text(),
      "[Files]\r\nC:\\App\\a.exe\r\n[Folders]\r\nC:\\App\r\n"
      // Every value to remove; [Registry] holds the first of a key only, for earlier uninstallers.
      "[Registry Values]\r\nHKEY_CURRENT_USER\\Software\\Run\\\\App\r\nHKEY_CURRENT_USER\\Software\\Run\\\\Second\r\n"
      "[General]\r\nProgramName=SxTest Product\r\nAfterUninstall=C:\\cleanup.exe\r\nAfterUninstallParamString=/all\r\n"
      "[Registry]\r\nHKEY_CURRENT_USER\\Software\\App\\Sub=*\r\nHKEY_CURRENT_USER\\Software\\App=*\r\n"
      "HKEY_CURRENT_USER\\Software\\Run=App\r\n"
      "[UninstallKey]\r\nHKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SxTest "
      "Product=*\r\n");
}

std::string Entry(const std::string& file, const char* section, const std::string& name) {
  char value[256] = {};
  ::GetPrivateProfileStringA(section, name.c_str(), "<none>", value, sizeof value, file.c_str());
  return value;
}

TEST_F(UninstallTest, AKeyTheSetupMadeKeepsItsMarkWhenItsValuesAreRecordedToo) {
  const std::string data = dir.File("SxTest.del");
  const std::string made = "HKEY_CURRENT_USER\\Software\\SxMade", other = "HKEY_CURRENT_USER\\Software\\SxOther";
  TUninstallINF first;
  // The same key is recorded as made and as holding a value. The mark * has to win over the value
  // name Run; the other key, which was not made, shows its value name.
  first.RegistryKeys.Add(made);
  first.RegistryValues.Add(made + "=Run");
  first.RegistryValues.Add(other + "=Path");
  first.SaveToFile(data);
  EXPECT_EQ(Entry(data, "Registry", made), "*");
  EXPECT_EQ(Entry(data, "Registry", other), "Path");
  // A later setup into the same data file finds the key there, made before.
  TUninstallINF second;
  // Spelled in another case on purpose: it must be recognised as the same key, so that * is not
  // replaced by Again.
  second.RegistryValues.Add("HKEY_CURRENT_USER\\software\\SXMADE=Again");
  second.SaveToFile(data);
  EXPECT_EQ(Entry(data, "Registry", made), "*");
}

TEST_F(UninstallTest, TheDataFileFolderIsMadeWhenMissing) {
  TUninstallINF u;
  u.ProgramName = "SxTest Product";
  // Two levels are missing, New Folder and Sub, so making only the last one would not do.
  const std::string data = dir.File("New Folder") + "\\Sub\\SxTest.del";
  u.SaveToFile(data);
  EXPECT_EQ(Entry(data, "General", "ProgramName"), "SxTest Product");
  EXPECT_EQ(Value("DisplayName"), "SxTest Product");
}

TEST_F(UninstallTest, NothingIsRegisteredWhenTheDataFileCannotBeWritten) {
  const std::string file = dir.File("plain.txt"), held = dir.File("held.del");
  test::WriteWholeFile(file, "x");
  test::WriteWholeFile(held, "[General]\r\n");
  THandle lock(::CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock.Valid());
  // Two ways to fail: in the first a plain file stands where a folder is needed, in the second the
  // data file exists but is held open without sharing.
  for (const std::string& data : {file + "\\Sub\\SxTest.del", held}) {
    TUninstallINF u;
    u.ProgramName = "SxTest Product";
    u.Files.Add("C:\\App\\a.exe");
    try {
      u.SaveToFile(data);
      // Not fatal, so the registration is still checked below and the second path still gets its
      // turn.
      ADD_FAILURE() << "no error for " << data;
    } catch (const Exception& error) {
      EXPECT_NE(error.Message().find(data), std::string::npos) << error.Message();
    }
    // The data file has to be written before the registration, or the system's list would offer an
    // uninstall command whose data file is not there.
    EXPECT_EQ(Value("DisplayName"), "<none>") << data;
  }
}

TEST_F(UninstallTest, NoProgramNameWritesNoRegistration) {
  TUninstallINF u;
  // Called directly, without SaveToFile, so this checks the registry step alone; UninstallKey
  // stays empty because no key was written.
  u.WriteRegistry(dir.File("x.del"));
  EXPECT_EQ(u.UninstallKey, "");
  EXPECT_EQ(Value("DisplayName"), "<none>");
}

}  // namespace
}  // namespace sx
