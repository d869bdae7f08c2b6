#include "system/path_macros.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/run_state.h"
#include "rtl/exceptions.h"

namespace sx {
namespace {

const char kShellFolders[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::string RawString(HKEY root, const char* key, const char* name) {
  char buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (::RegGetValueA(root, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return "<none>";
  return buffer;
}

// A registry value of the test's, removed (or restored) afterwards.
class TValueGuard {
 public:
  TValueGuard(HKEY root, const char* key, const char* name, const std::string& value)
      : root_(root), key_(key), name_(name) {
    // The old value must be read before the new one is written over it, or the destructor would
    // restore the test's own.
    old_ = RawString(root, key, name);
    ::RegSetKeyValueA(root, key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
  }
  ~TValueGuard() {
    if (old_ == "<none>")
      ::RegDeleteKeyValueA(root_, key_.c_str(), name_.c_str());
    else
      ::RegSetKeyValueA(root_, key_.c_str(), name_.c_str(), REG_SZ, old_.c_str(), static_cast<DWORD>(old_.size() + 1));
  }

 private:
  HKEY root_;
  // Copies, so that the destructor does not depend on the caller's strings still being there.
  std::string key_, name_, old_;
};

std::string Temp() {
  char buffer[MAX_PATH];
  ::GetTempPathA(MAX_PATH, buffer);
  return buffer;
}

std::string Windows() {
  char buffer[MAX_PATH];
  ::GetWindowsDirectoryA(buffer, MAX_PATH);
  return buffer;
}

TEST(PathMacros, FoldersOfTheSystem) {
  const std::string programFiles =
      RawString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
  ASSERT_NE(programFiles, "<none>");
  EXPECT_EQ(ExpandPathMacros("<ProgramFilesDir>\\Demo"), programFiles + "\\Demo");
  EXPECT_EQ(ExpandPathMacros("<WindowsDir>\\WININIT.INI"), Windows() + "\\WININIT.INI");
  char system[MAX_PATH];
  ::GetSystemDirectoryA(system, MAX_PATH);
  EXPECT_EQ(ExpandPathMacros("<SystemDir>\\qvUninst.exe"), std::string(system) + "\\qvUninst.exe");
  // The next check needs the closing backslash: it makes a pair with the one after the macro.
  ASSERT_EQ(Temp().back(), '\\');
  EXPECT_EQ(ExpandPathMacros("<TempDir>\\a.txt"), Temp() + "a.txt");  // the two backslashes collapse
}

TEST(PathMacros, ThisDirIsTheProgramsFolder) {
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string folder = self;
  // Cuts off the last backslash too, so the one after the macro is the only one between folder and
  // file.
  folder.resize(folder.find_last_of('\\'));
  EXPECT_EQ(GetThisDir(), folder);
  EXPECT_EQ(ExpandPathMacros("<ThisDir>\\setup.ini"), folder + "\\setup.ini");
}

TEST(PathMacros, OneKindPerPassInTheFixedOrder) {
  // <TempDir> stands first but <WindowsDir> is resolved in the first pass.
  EXPECT_EQ(ExpandPathMacros("<TempDir>x;<WindowsDir>\\y"), Temp() + "x;" + Windows() + "\\y");
  // One pass replaces all macros of its kind, not just the first.
  EXPECT_EQ(ExpandPathMacros("<WindowsDir>|<WindowsDir>"), Windows() + "|" + Windows());
}

TEST(PathMacros, BackslashPairsCollapseOnlyWhenAMacroWasReplaced) {
  // Once a macro was replaced, pairs collapse in the whole text, even the two that begin a network
  // path. The same start without a macro, below, keeps both.
  EXPECT_EQ(ExpandPathMacros("\\\\server\\share\\<WindowsDir>"), "\\server\\share\\" + Windows());
  EXPECT_EQ(ExpandPathMacros("\\\\server\\share\\app"), "\\\\server\\share\\app");
  // The text is gone through once: the first two backslashes become one, the third stays, and the
  // new pair is not looked at again.
  EXPECT_EQ(ExpandPathMacros("<WindowsDir>\\\\\\x"), Windows() + "\\\\x");  // three become two
}

TEST(PathMacros, UnknownOrMiscasedMacrosStayAsTheyAre) {
  // Names match with case, and text that is no known macro, even an unfinished one, is passed
  // through without an error.
  for (const char* text : {"a < b", "<programfilesdir>\\x", "<NoSuchMacro>", "<sh", ""})
    EXPECT_EQ(ExpandPathMacros(text), text);
}

TEST(PathMacros, ShellFoldersComeFromTheUserOrTheMachine) {
  // COMMON in the folder's name selects HKEY_LOCAL_MACHINE, other names HKEY_CURRENT_USER. Each
  // value is set under one root with its own text, so a read from the wrong root would show.
  TValueGuard user(HKEY_CURRENT_USER, kShellFolders, "SxTest Folder", "C:\\sx\\user");
  TValueGuard common(HKEY_LOCAL_MACHINE, kShellFolders, "SxTest COMMON Folder", "C:\\sx\\common");
  EXPECT_EQ(ExpandPathMacros("<sh:SxTest Folder>\\app"), "C:\\sx\\user\\app");
  EXPECT_EQ(ExpandPathMacros("<sh:SxTest COMMON Folder>\\app"), "C:\\sx\\common\\app");
  // Nothing after a shell folder is expanded, and pairs are not collapsed.
  EXPECT_EQ(ExpandPathMacros("<sh:SxTest Folder>\\\\<AppDataCU>"), "C:\\sx\\user\\\\<AppDataCU>");
  // Caught by hand because the message is compared too: it must name the root, the key and the
  // value that was not found.
  try {
    ExpandPathMacros("<sh:SxTest Missing>\\app");
    FAIL() << "no error for a missing shell folder";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Cannot access system registry infromation in:\r\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders:SxTest Missing"
              "\r\n\r\nPlease make sure that you have proper access rights to the system.");
  }
}

TEST(PathMacros, AppDataValuesMayBeAbsent) {
  const std::string appData = RawString(HKEY_CURRENT_USER, kShellFolders, "AppData");
  // Unlike a shell folder, a missing AppData is no error: the macro becomes empty and \x is left.
  EXPECT_EQ(ExpandPathMacros("<AppDataCU>\\x"), (appData == "<none>" ? "" : appData) + "\\x");
  // The default is returned for a missing value as well as for a missing key.
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kShellFolders, "SxTest No Value", "default"), "default");
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Software\\SxTest\\No Such Key", "x", "default"), "default");
}

TEST(PathMacros, AMissingValueOfAReadableKeyIsEmpty) { EXPECT_EQ(ReadCurrentVersionValue("SxTest No Such Value"), ""); }

TEST(PathMacros, AValueHoldingItsOwnMacroStopsAfterABoundedNumberOfPasses) {
  // Replaces the machine's real value until the guard goes. Each replacement brings the macro back
  // with one more x behind it, so the text never settles and a limit on the passes must end the
  // loop.
  TValueGuard loop(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                   "<CommonFilesDir>x");
  const std::string result = ExpandPathMacros("<CommonFilesDir>");
  // The macro still stands in the result, at its very start, which shows that the expansion gave
  // up instead of resolving it.
  EXPECT_NE(result.find("<CommonFilesDir>"), std::string::npos);
  EXPECT_EQ(result.find("<CommonFilesDir>"), 0u);
}

TEST(PathMacros, TargetDirIsTheChosenFolderOnceARunHasSetIt) {
  const std::string windows = Windows();
  TRunState run;  // a run that has chosen no folder yet
  TCurrentRun current(run);
  EXPECT_EQ(ExpandPathMacros("<TargetDir>\\bin;<WindowsDir>"), "<TargetDir>\\bin;" + windows);
  const struct {
    const char* chosen;
    const char* text;
    std::string expected;
  } cases[] = {
      {"C:\\Apps\\Acme\\", "<TargetDir>\\bin\\tool.exe", "C:\\Apps\\Acme\\bin\\tool.exe"},
      {"C:\\Apps\\Acme", "\"<TargetDir>\" /home=<TargetDir>", "\"C:\\Apps\\Acme\" /home=C:\\Apps\\Acme"},
      {"D:\\", "<TargetDir>\\bin", "D:\\bin"},
      {"D:\\", "<TargetDir>", "D:\\"},
      {"\\\\server\\share\\Acme\\", "<TargetDir>\\bin", "\\\\server\\share\\Acme\\bin"},
      {"C:\\Apps\\Acme\\", "<TargetDir>\\<WindowsDir>", "C:\\Apps\\Acme\\" + windows},
      {"C:\\Apps\\Acme\\", "<targetdir>\\bin", "<targetdir>\\bin"},
  };
  for (const auto& c : cases) {
    SetTargetDir(c.chosen);
    EXPECT_EQ(ExpandPathMacros(c.text), c.expected) << c.chosen << " " << c.text;
  }
}

// The names that sxpack checks an author's paths against are the names the stub expands: each
// becomes an absolute folder of this machine, and one letter changed does not.
TEST(PathMacros, EveryNameOfTheSharedTableIsExpanded) {
  TRunState run;
  TCurrentRun current(run);
  SetTargetDir("C:\\Apps\\Acme");
  for (const char* name : kPathMacroNames) {
    const std::string expanded = ExpandPathMacros(std::string(name) + "\\sx.txt");
    EXPECT_EQ(expanded.find('<'), std::string::npos) << name << " -> " << expanded;
    EXPECT_GT(expanded.size(), 3 + std::string("\\sx.txt").size()) << name << " -> " << expanded;
    EXPECT_EQ(expanded.substr(1, 2), ":\\") << name << " -> " << expanded;
    std::string misspelt = name;
    misspelt[1] = static_cast<char>(misspelt[1] ^ 0x20);  // the case of its first letter
    EXPECT_EQ(ExpandPathMacros(misspelt), misspelt) << misspelt;
  }
  EXPECT_EQ(ExpandPathMacros(std::string(kShellFolderMacro) + "Personal>\\sx.txt").find('<'), std::string::npos);
}

TEST(RegistryEx, ReadOnlyKeysOpenAbsoluteOrRelative) {
  TRegistryEx r;
  r.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(r.OpenKeyReadOnly("Software\\Microsoft"));
  EXPECT_EQ(r.CurrentPath(), "Software\\Microsoft");
  // Without a leading backslash the name is opened below the current key; with one, as in
  // \Software, it starts at the root again.
  ASSERT_TRUE(r.OpenKeyReadOnly("Windows"));
  EXPECT_EQ(r.CurrentPath(), "Software\\Microsoft\\Windows");
  ASSERT_TRUE(r.OpenKeyReadOnly("\\Software"));
  EXPECT_EQ(r.CurrentPath(), "Software");
  // A failed open leaves the current key as it was.
  EXPECT_FALSE(r.OpenKeyReadOnly("No Such Key Of SxTest"));
  EXPECT_EQ(r.CurrentPath(), "Software");
  // Read-only: writing through it fails.
  EXPECT_THROW(r.WriteString("SxTest", "x"), ERegistryException);
}

TEST(ConvertEscapes, PairsStayPairsOrBecomeSingle) {
  // The flag decides about a pair of backslashes: true makes it one, false keeps both. Either way
  // the pair is used up, so the n after it does not become a line break.
  EXPECT_EQ(ConvertEscapes("a\\nb", false), "a\r\nb");
  EXPECT_EQ(ConvertEscapes("a\\\\nb", false), "a\\\\nb");
  EXPECT_EQ(ConvertEscapes("a\\\\nb", true), "a\\nb");
  // A single backslash before n is an escape even in a path: C:\new turns into C:, a line break
  // and ew.
  EXPECT_EQ(ConvertEscapes("C:\\new", false), "C:\r\new");
}

}  // namespace
}  // namespace sx
