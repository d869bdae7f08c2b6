#include "common/setup_switches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "common/command_line.h"
#include "common/exit_code.h"

namespace sx {
namespace {

TEST(SetupSwitches, KnownSwitchesInAnyCaseAndOrderBesideTheModule) {
  const TSetupSwitches s =
      ParseSetupSwitches({"/silent", "C:\\pkg\\other.exe", "/Dir=<ProgramFilesDir>\\App", "-LOG=C:\\logs\\setup.log",
                          "/PasswordFile=C:\\secret.txt", "-NORESTART", "/RemovePrevious", "/lang=pt-BR"});
  EXPECT_TRUE(s.Unattended);
  EXPECT_EQ(s.ModulePath, "C:\\pkg\\other.exe");
  EXPECT_EQ(s.TargetFolder, "<ProgramFilesDir>\\App");
  EXPECT_EQ(s.LogFile, "C:\\logs\\setup.log");
  EXPECT_EQ(s.PasswordFile, "C:\\secret.txt");
  EXPECT_TRUE(s.NoRestart);
  EXPECT_TRUE(s.RemovePrevious);
  EXPECT_EQ(s.Language, "pt-BR");
  EXPECT_FALSE(s.Help);
  EXPECT_EQ(s.Error, "");
}

TEST(SetupSwitches, EachUnattendedNameAndEachHelpNameWithEitherMark) {
  for (const char* name : {"/S", "/s", "-S", "-s", "/SILENT", "-silent", "/VerySilent", "/quiet", "-QUIET"}) {
    const TSetupSwitches s = ParseSetupSwitches({name});
    EXPECT_TRUE(s.Unattended) << name;
    EXPECT_EQ(s.Error, "") << name;
  }
  for (const char* name : {"/?", "-?", "/help", "-HELP"}) EXPECT_TRUE(ParseSetupSwitches({name}).Help) << name;
}

TEST(SetupSwitches, TheLastDTakesTheRestOfTheLine) {
  const TSetupSwitches s = ParseSetupSwitches({"/S", "/D=C:\\Program", "Files\\My", "App"});
  EXPECT_EQ(s.TargetFolder, "C:\\Program Files\\My App");
  EXPECT_TRUE(s.ModulePath.empty());
  EXPECT_EQ(s.Error, "");
}

TEST(SetupSwitches, TasksAreAListThatMayBeEmpty) {
  const struct {
    std::vector<std::string> args;
    bool given;
    const char* tasks;
    const char* error;  // a part of it; "" for none
  } cases[] = {
      {{"/S"}, false, "", ""},
      {{"/TASKS=desktop,assoc"}, true, "desktop,assoc", ""},
      {{"-tasks=desktop"}, true, "desktop", ""},
      {{"/TASKS="}, true, "", ""},  // none of them
      {{"/TASKS"}, false, "", "/TASKS needs a value: /TASKS=..."},
  };
  for (const auto& c : cases) {
    const TSetupSwitches s = ParseSetupSwitches(c.args);
    EXPECT_EQ(s.TasksGiven, c.given) << c.args[0];
    EXPECT_EQ(s.Tasks, c.tasks) << c.args[0];
    if (*c.error == '\0')
      EXPECT_EQ(s.Error, "") << c.args[0];
    else
      EXPECT_NE(s.Error.find(c.error), std::string::npos) << c.args[0] << ": " << s.Error;
  }
}

TEST(SetupSwitches, WrongFormsUnknownSwitchesAndStrayWordsAreErrorsThatNameThem) {
  struct Case {
    std::vector<std::string> args;
    const char* says;  // a part of the error
  };
  for (const Case& c : {
           Case{{"/S=1"}, "/S=1: /S takes no value"},
           Case{{"-silent=yes"}, "-silent=yes: /S takes no value"},
           Case{{"/NORESTART=0"}, "/NORESTART takes no value"},
           Case{{"/?=x"}, "/? takes no value"},
           Case{{"/DIR"}, "/DIR needs a value: /DIR=..."},
           Case{{"/DIR="}, "/DIR= needs a value"},
           Case{{"-LOG="}, "-LOG= needs a value: /LOG=..."},
           Case{{"/LOG"}, "/LOG needs a value"},
           Case{{"/PASSWORDFILE="}, "/PASSWORDFILE= needs a value"},
           Case{{"/D="}, "/D= needs a value"},
           Case{{"/SP-"}, "\"/SP-\" is not a switch of this setup"},
           Case{{"-x"}, "\"-x\" is not a switch of this setup"},
           Case{{"/"}, "\"/\" is not a switch of this setup"},
           Case{{"/S", "/NoCancel"}, "\"/NoCancel\" is not a switch"},
           // An unquoted folder with blanks: the second word cannot be the module as well.
           Case{{"/S", "/DIR=C:\\Program", "Files\\X", "Y"}, "\"Y\" is no switch, and the module"},
           Case{{"C:\\a.exe", "D:\\second.exe"}, "\"D:\\second.exe\" is no switch"},
       }) {
    const TSetupSwitches s = ParseSetupSwitches(c.args);
    EXPECT_NE(s.Error.find(c.says), std::string::npos) << c.args.back() << ": " << s.Error;
  }
  // Every problem of the line, each on a line of its own; a flag given a value is not that flag.
  const TSetupSwitches s = ParseSetupSwitches({"/S=1", "/X", "/LOG"});
  EXPECT_FALSE(s.Unattended);
  EXPECT_EQ(std::count(s.Error.begin(), s.Error.end(), '\n'), 2) << s.Error;
}

TEST(SetupSwitches, ASecretIsNeverNamedInAnError) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : {
           Case{{"/PASSWORD=s3cret pw"}, "/PASSWORD=*** is not a switch of this setup"},
           Case{{"/S", "/Password=s3cret", "pw"}, "/Password=*** is followed by words that are no switch"},
           Case{{"-MyPassPhrase=s3cret"}, "-MyPassPhrase=*** is not a switch"},
           Case{{"/PWD=s3cret"}, "/PWD=*** is not a switch"},
           Case{{"/PASSWORDFILE=C:\\s3cret", "pw.txt"}, "/PASSWORDFILE=*** is followed by words"},
       }) {
    const TSetupSwitches s = ParseSetupSwitches(c.args);
    EXPECT_NE(s.Error.find(c.says), std::string::npos) << s.Error;
    EXPECT_EQ(s.Error.find("s3cret"), std::string::npos) << s.Error;
    EXPECT_EQ(s.Error.find("pw"), std::string::npos) << s.Error;
    EXPECT_EQ(s.ModulePath, "");  // the words after a secret are no module either
  }
}

TEST(SetupSwitches, TheLoggedCommandLineShowsSecretsAsStars) {
  struct Case {
    const char* line;
    const char* logged;
  };
  for (const Case& c : {
           Case{"setup.exe /S /LOG=C:\\l.log", "setup.exe /S /LOG=C:\\l.log"},
           Case{"setup.exe /S \"/PASSWORD=s3cret pw\" /LOG=C:\\l.log", "setup.exe /S /PASSWORD=*** /LOG=C:\\l.log"},
           Case{"\"C:\\My Setup.exe\" /PASSWORD=s3cret pw -S", "\"C:\\My Setup.exe\" /PASSWORD=*** *** -S"},
           Case{"setup.exe -passphrase=\"a b\"\t/x", "setup.exe -passphrase=***\t/x"},
           Case{"setup.exe /PASSWORDFILE=C:\\pw.txt", "setup.exe /PASSWORDFILE=***"},
           Case{"setup.exe /PASSWORD /S", "setup.exe /PASSWORD /S"},  // a name alone carries nothing
       })
    EXPECT_EQ(CommandLineForLog(c.line), c.logged) << c.line;
}

TEST(CommandLineSplit, TheSystemsRulesAndAClosingQuoteAfterABackslash) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  for (const Case& c : {
           Case{"setup.exe", {}},
           Case{"setup.exe  /S\t/NORESTART ", {"/S", "/NORESTART"}},
           Case{"\"C:\\Program Files\\setup.exe\" /S", {"/S"}},
           Case{"\"setup.exe\"/S", {"/S"}},
           Case{"setup.exe a\\\\b \\ c\\", {"a\\\\b", "\\", "c\\"}},
           Case{"setup.exe /DIR=\"C:\\Program Files\\App\" /S", {"/DIR=C:\\Program Files\\App", "/S"}},
           Case{"setup.exe \"/DIR=C:\\A B\" x", {"/DIR=C:\\A B", "x"}},
           Case{"setup.exe a\\\"b \"c\"\"d\"", {"a\"b", "c\"d"}},
           Case{"setup.exe \"a\\\\\" b", {"a\\", "b"}},
           // The system would read the quote as part of the value and swallow the rest.
           Case{"setup.exe /DIR=\"C:\\Apps\\Trailing\\\" /LOG=C:\\l.log",
                {"/DIR=C:\\Apps\\Trailing\\", "/LOG=C:\\l.log"}},
           Case{"setup.exe /S /DIR=\"C:\\X\\\"", {"/S", "/DIR=C:\\X\\"}},
           Case{"setup.exe \"unclosed /S", {"unclosed /S"}},
       }) {
    std::vector<std::string> words;
    for (const TCommandLineWord& word : SplitCommandLine(c.line)) words.push_back(word.Text);
    EXPECT_EQ(words, c.words) << c.line;
  }
}

TEST(SetupSwitches, TheHelpNamesEverySwitchAndEveryExitCode) {
  const std::string setup = SetupSwitchesHelp(), uninstaller = UninstallerSwitchesHelp();
  for (const char* name : {"/S ", "/DIR=folder", "/D=folder", "/LOG=file", "/PASSWORDFILE=file", "/LANG=language",
                           "/NORESTART", "/REMOVEPREVIOUS", "/ALLOWDOWNGRADE", "/TASKS=name,name", "/? "})
    EXPECT_NE(setup.find(name), std::string::npos) << name;
  EXPECT_EQ(uninstaller.find("/DIR="), std::string::npos);
  // The uninstaller speaks the language that the setup chose.
  EXPECT_EQ(uninstaller.find("/LANG="), std::string::npos);
  EXPECT_NE(uninstaller.find("/LOG=file"), std::string::npos);
  for (const TExitCodeMeaning& code : kExitCodes) {
    const std::string listed = " " + std::to_string(code.Code) + " " + code.Help;
    EXPECT_NE(setup.find(listed), std::string::npos) << listed;
    EXPECT_EQ(ExitCodeText(code.Code), "Exit code " + std::to_string(code.Code) + ": " + code.Logged + ".");
  }
  EXPECT_NE(setup.find("1618 another setup"), std::string::npos);
  EXPECT_NE(uninstaller.find("3010 removed once"), std::string::npos);
}

#ifdef SX_README
TEST(SetupSwitches, TheExitCodesAreThoseOfTheReadmesTable) {
  std::ifstream readme(SX_README);
  ASSERT_TRUE(readme.good());
  std::string line;
  while (std::getline(readme, line) && line != "### Exit codes") {
  }
  std::vector<int> documented;
  while (std::getline(readme, line) && (documented.empty() || line.rfind("| ", 0) == 0))
    if (line.rfind("| ", 0) == 0 && line.size() > 2 && line[2] >= '0' && line[2] <= '9')
      documented.push_back(std::stoi(line.substr(2)));
  std::vector<int> coded;
  for (const TExitCodeMeaning& code : kExitCodes) coded.push_back(code.Code);
  EXPECT_EQ(coded, documented);
}

// The administrators' table names the switches that the help lists, in its order.
TEST(SetupSwitches, TheSwitchesAreThoseOfTheReadmesTable) {
  std::ifstream readme(SX_README);
  ASSERT_TRUE(readme.good());
  std::string line;
  while (std::getline(readme, line) && line.rfind("| switch |", 0) != 0) {
  }
  std::vector<std::string> documented;
  while (std::getline(readme, line) && line.rfind('|', 0) == 0)
    if (line.rfind("| `/", 0) == 0) documented.push_back(line.substr(3, line.find('`', 3) - 3));
  std::vector<std::string> helped;
  const std::string help = SetupSwitchesHelp();
  for (size_t at = 0; at < help.size();) {
    const size_t end = help.find("\r\n", at);
    const std::string shown = help.substr(at, end - at);
    if (shown.rfind('/', 0) == 0) helped.push_back(shown.substr(0, shown.find(' ')));
    at = end == std::string::npos ? help.size() : end + 2;
  }
  EXPECT_FALSE(documented.empty());
  EXPECT_EQ(documented, helped);
}
#endif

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
