// The tasks a user may choose: the manifest declares them, the setup INF's "Section:TASK"
// sections use them, and the package carries them for the setup and for sxpack info.
#include <nlohmann/json.hpp>

#include "tests/tools/sxpack_fixture.h"
#include "tools/package_checks.h"

namespace sx::tools {
namespace {

// Follows a task from the manifest's [tasks] into TManifest, from a setup INF's sections to the
// findings about them, and from a built package's header to what info prints. The first tests
// exercise the loader and the INF check alone, each case with its own input; the last takes one
// manifest through check, build and info. The two tasks here use both forms of declaration, a
// plain text and a table with text and default. The tests rely on their order, desktop before
// assoc, and on [tasks] being the first line.
const char kTwoTasks[] =
    "[tasks]\n"
    "desktop = \"Create a desktop shortcut\"\n"
    "[tasks.assoc]\n"
    "text = \"Open .acme files with Acme Notes\"\n"
    "default = false\n";

// Ends each line with a line break, so an empty list gives "" and one search covers all the
// findings.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(Tasks, TheManifestDeclaresThemInItsOrderWithTheirDefaults) {
  // kTwoTasks + 8 skips its first line, the seven characters of [tasks] and the line end, because
  // TOML lets a table be opened only once. So zeta and desktop stand under the one header written
  // here.
  TProject project;
  // Listed after the table that sorts first: the manifest's order, not the table's.
  const TManifest m = LoadManifest(project.Manifest(std::string("[tasks]\nzeta = \"Z\"\n") + (kTwoTasks + 8)));
  ASSERT_EQ(m.Tasks.size(), 3u);
  EXPECT_EQ(m.Tasks[0].Name, "zeta");
  EXPECT_EQ(m.Tasks[1].Name, "desktop");
  EXPECT_EQ(m.Tasks[1].Text, "Create a desktop shortcut");
  // The plain text form has no place for a default, and such a task is on.
  EXPECT_TRUE(m.Tasks[1].On);
  EXPECT_EQ(m.Tasks[2].Name, "assoc");
  EXPECT_FALSE(m.Tasks[2].On);
}

TEST(Tasks, AManifestThatCannotDeclareATaskIsNamedWithItsLine) {
  const struct {
    const char* toml;
    // A part of the message; where it begins with manifest.toml:2 the reported line is checked
    // too.
    const char* says;
  } cases[] = {
      {"[tasks]\n\"desk top\" = \"x\"\n", "manifest.toml:2: tasks.desk top \"desk top\" is no task name"},
      {"[tasks]\n\"d\\u00e9sk\" = \"x\"\n", "is no task name: a task is named by letters, digits, '_' and '-'"},
      {"[tasks]\n\"a:b\" = \"x\"\n", "is no task name"},
      {"[tasks]\ndesktop = \"\"\n", "manifest.toml:2: tasks.desktop is empty"},
      {"[tasks]\ndesktop = 1\n", "must be a text, or a table with text and default"},
      {"[tasks.assoc]\ndefault = false\n", "tasks.assoc.text is needed"},
      {"[tasks.assoc]\ntext = \"x\"\ndefualt = false\n", "defualt"},
      {"[tasks.assoc]\ntext = \"x\"\ndefault = \"no\"\n", "tasks.assoc.default must be true or false"},
      {"[setup]\naux_strings_1 = [\"task=x=+y\"]\n", "the setup would take it for one"},
  };
  for (const auto& c : cases) {
    TProject project;
    try {
      // Loading alone must refuse the text, before any build. ADD_FAILURE does not leave the test,
      // so the remaining cases still run.
      LoadManifest(project.Manifest(c.toml));
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const EBadInput& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.toml << "\n" << e.what();
    }
  }
}

TEST(Tasks, TheSetupInfsTaskSectionsAreChecked) {
  const std::vector<std::string> tasks = {"desktop", "assoc"};
  const struct {
    const char* inf;
    std::vector<std::string> declared;
    const char* finding;  // "" for none
    std::vector<std::string> used;
  } cases[] = {
      {"[ShellLinks.DesktopCU:desktop]\nApp=<TargetDir>\\a.exe\n[HKEY_CURRENT_USER:assoc]\nSoftware\\A:B=1",
       tasks,
       "",
       {"assoc", "desktop"}},
      {"[HKEY_CURRENT_USER:asoc]\nSoftware\\A:B=1",
       tasks,
       "t.inf:1: warning: section [HKEY_CURRENT_USER:asoc] names the task \"asoc\", which the manifest's [tasks] "
       "does not declare, so the setup never applies it (did you mean assoc?)",
       {}},
      {"[Delete Files:old files]\n<TargetDir>\\x",
       tasks,
       "t.inf:1: warning: section [Delete Files:old files]: \"old files\" is no task name",
       {}},
      // Without tasks a ':' names no task: the section stays one the setup skips, as before.
      {"[HKEY_CURRENT_USER:assoc]\nSoftware\\A:B=1",
       {},
       "t.inf:1: warning: section [HKEY_CURRENT_USER:assoc] is none that the setup knows, so the setup skips it: a "
       "section of a task needs the task in the manifest's [tasks]",
       {}},
      // A task's section is checked as its kind is.
      {"[HKEY_CURRENT_USER:assoc]\nSoftware\\A:N=DWORD:12x",
       tasks,
       "t.inf:2: warning: DWORD:12x is not a number",
       {"assoc"}},
      {"[Ini Files:desktop]\n<TargetDir>\\a.ini=Entries\n[Entries]\nGarbage",
       tasks,
       "t.inf:4: warning: \"Garbage\" is none of Section:Entry=Value",
       {"desktop"}},
      // An INI file's own section may hold a ':' as before.
      {"[Ini Files]\n<TargetDir>\\a.ini=App:x\n[App:x]\nMain:Mode=1", tasks, "", {}},
  };
  for (const auto& c : cases) {
    std::set<std::string> used;
    const std::string found = Joined(CheckSetupInf(c.inf, "t.inf", true, false, c.declared, &used));
    // An empty finding demands complete silence. Any other is looked for as a part, so further
    // findings beside it would pass.
    if (*c.finding == '\0')
      EXPECT_EQ(found, "") << c.inf;
    else
      EXPECT_NE(found.find(c.finding), std::string::npos) << c.inf << "\n" << found;
    // Compared as a set, so the order of sections does not matter. The misspelt asoc counts for no
    // task, while assoc counts as used even when a value in its section is wrong.
    EXPECT_EQ(used, std::set<std::string>(c.used.begin(), c.used.end())) << c.inf;
  }
}

TEST_F(SxpackCli, ATaskThatNoSectionUsesIsNamedAndInfoListsTheTasks) {
  project.Payload("a.txt", "a");
  project.Payload("setup.inf", "[ShellLinks.DesktopCU:desktop]\nApp=<TargetDir>\\a.txt\n");
  const std::string toml = std::string("[target]\ndefault_folder = 'C:\\App'\n[setup]\nsetup_inf = 'setup.inf'\n") +
                           "[[files]]\nsource = 'a.txt'\n[[files]]\nsource = 'setup.inf'\n" + kTwoTasks;
  const std::string found = Joined(CheckPackage(LoadManifest(project.Manifest(toml))));
  EXPECT_NE(found.find("manifest.toml:11: warning: the task \"assoc\" is named by no section of the setup INF"),
            std::string::npos)
      << found;
  // Searched with its quotes, the way the warnings write a task's name.
  EXPECT_EQ(found.find("\"desktop\""), std::string::npos) << found;

  // The manifest that drew the warning still builds: an unused task is no error.
  const fs::path file = project.Build(toml);
  TPackageFile p(file);
  // The header keeps a task as its name, '=', then '+' for on or '-' for off by default, then its
  // text, in the manifest's order.
  std::vector<std::string> carried(p.Header().Tasks.begin(), p.Header().Tasks.end());
  EXPECT_EQ(carried, (std::vector<std::string>{"desktop=+Create a desktop shortcut",
                                               "assoc=-Open .acme files with Acme Notes"}));
  EXPECT_EQ(p.Header().AuxStrings1.Count(), 0);
  auto [code, out] = Output("info --json " + file.string());
  // Stops here on failure, because parse throws on text that is not JSON.
  ASSERT_EQ(code, 0) << out;
  const nlohmann::json info = nlohmann::json::parse(out);
  EXPECT_EQ(info["tasks"]["desktop"]["text"], "Create a desktop shortcut");
  EXPECT_EQ(info["tasks"]["desktop"]["default"], true);
  EXPECT_EQ(info["tasks"]["assoc"]["default"], false);
  auto [textCode, text] = Output("info " + file.string());
  EXPECT_NE(text.find("[tasks]\ndesktop.text = \"Create a desktop shortcut\"\ndesktop.default = true\n"),
            std::string::npos)
      << text;

  // A package without tasks carries no record of them, and info shows no table.
  const fs::path plain = project.Build("[[files]]\nsource = 'a.txt'\nfolder = 0\n[[folders]]\npath = 'C:\\App'\n");
  EXPECT_EQ(TPackageFile(plain).Header().Tasks.Count(), 0);
  auto [plainCode, plainInfo] = Output("info --json " + plain.string());
  EXPECT_FALSE(nlohmann::json::parse(plainInfo).contains("tasks"));
}

}  // namespace
}  // namespace sx::tools
