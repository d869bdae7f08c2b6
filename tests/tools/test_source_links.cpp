// Symbolic links in a folder or pattern source: followed to what they name inside the source
// folder, refused by name (with their target) when they lead out of it, to nothing, or back
// into their own way; a link the manifest names itself is the author's choice.
#include <gtest/gtest.h>

#include "tests/tools/sxpack_fixture.h"

namespace sx::tools {
namespace {

// A project whose source folder app/ holds app.exe and lib/x.dll, and beside it a file that
// is no part of the package (outside/secret.txt).
struct TLinkedProject : TProject {
  TLinkedProject() {
    Payload("app/app.exe", "the program");
    Payload("app/lib/x.dll", "the library");
    Payload("outside/secret.txt", "not for the package");
  }
  void Link(const std::string& target, const std::string& link) { fs::create_symlink(target, dir.File(link)); }
  std::string Outside() const { return dir.File("outside/secret.txt"); }
};

std::string Files(const std::string& source, const std::string& more = "") {
  return "[target]\nask_folder = true\n[[files]]\nsource = \"" + source + "\"\n" + more;
}

TEST(SourceLinks, LinksOutOfTheSourceFolderAreRefusedNamingTheLinkAndItsTarget) {
  struct Case {
    const char* what;
    std::function<void(TLinkedProject&)> make;
    std::string manifest;
    std::string link;  // below the project
    std::string why;
  };
  const Case cases[] = {
      {"a file link to a file outside, absolute", [](TLinkedProject& p) { p.Link(p.Outside(), "app/passwd"); },
       Files("app"), "app/passwd", "outside "},
      {"a file link that climbs out", [](TLinkedProject& p) { p.Link("../../outside/secret.txt", "app/lib/up.txt"); },
       Files("app"), "app/lib/up.txt", "outside "},
      {"a system file", [](TLinkedProject& p) { p.Link("/etc/passwd", "app/passwd"); }, Files("app"), "app/passwd",
       "outside "},
      {"a folder link to a folder outside", [](TLinkedProject& p) { p.Link(p.dir.File("outside"), "app/ext"); },
       Files("app"), "app/ext", "outside "},
      {"a link that a pattern matches",
       [](TLinkedProject& p) { p.Link("../../outside/secret.txt", "app/lib/leak.txt"); }, Files("app/**/*.txt"),
       "app/lib/leak.txt", "outside "},
      {"a link to a link (excluded, so not looked at itself) that leads out",
       [](TLinkedProject& p) {
         p.Link(p.Outside(), "app/lib/hop2");
         p.Link("lib/hop2", "app/hop1");
       },
       Files("app", "exclude = [\"hop2\"]\n"), "app/hop1", "outside "},
      {"a link to nothing", [](TLinkedProject& p) { p.Link("missing.txt", "app/gone.txt"); }, Files("app"),
       "app/gone.txt", "which cannot be followed"},
      {"a folder link back into its own way", [](TLinkedProject& p) { p.Link("..", "app/lib/loop"); }, Files("app"),
       "app/lib/loop", "a folder that holds the link, so"},
  };
  for (const Case& c : cases) {
    TLinkedProject project;
    c.make(project);
    // The target as the link holds it: relative, or absolute.
    const std::string target = fs::read_symlink(project.dir.File(c.link)).string();
    try {
      LoadManifest(project.Manifest(c.manifest));
      ADD_FAILURE() << "taken: " << c.what;
    } catch (const EBadInput& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("files[0].source"), std::string::npos) << c.what << ": " << message;
      EXPECT_NE(message.find(project.dir.File(c.link) + " is a symbolic link to " + target + ", " + c.why),
                std::string::npos)
          << c.what << ": " << message;
    }
  }
}

// What a link inside the folder names is packed under the link's own name (a setup writes
// files, not links); an excluded link is not looked at.
TEST(SourceLinks, LinksInsideTheSourceFolderArePackedAsWhatTheyName) {
  struct Case {
    const char* what;
    std::function<void(TLinkedProject&)> make;
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> files;  // name in the package, data
  };
  const std::vector<std::pair<std::string, std::string>> plain{{"app.exe", "the program"},
                                                               {"lib\\x.dll", "the library"}};
  const Case cases[] = {
      {"a file link",
       [](TLinkedProject& p) { p.Link("app.exe", "app/alias.exe"); },
       Files("app"),
       {{"alias.exe", "the program"}, {"app.exe", "the program"}, {"lib\\x.dll", "the library"}}},
      {"a folder link",
       [](TLinkedProject& p) { p.Link("lib", "app/plugins"); },
       Files("app"),
       {{"app.exe", "the program"}, {"lib\\x.dll", "the library"}, {"plugins\\x.dll", "the library"}}},
      {"a link out of the folder that is excluded", [](TLinkedProject& p) { p.Link(p.Outside(), "app/passwd"); },
       Files("app", "exclude = [\"passwd\"]\n"), plain},
      {"a source folder that is itself a link", [](TLinkedProject& p) { p.Link("app", "staged"); }, Files("staged"),
       plain},
      {"a file that the manifest names, a link out of the folder",
       [](TLinkedProject& p) { p.Link(p.Outside(), "app/notes.txt"); },
       Files("app/notes.txt"),
       {{"notes.txt", "not for the package"}}},
  };
  for (const Case& c : cases) {
    TLinkedProject project;
    c.make(project);
    const TPackageFile p(project.Build(c.manifest));
    ASSERT_EQ(p.Header().FileCount, static_cast<int>(c.files.size())) << c.what;
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(p.Header().GetFile(static_cast<int>(i)).Name, c.files[i].first) << c.what;
      EXPECT_EQ(project.Decoded(p, static_cast<int>(i)), c.files[i].second) << c.what;
    }
  }
}

// On the command line: exit code 1, the link and its target named, no setup program written.
TEST_F(SxpackCli, BuildRefusesALinkOutOfTheSourceFolder) {
  project.Payload("app/app.exe", "the program");
  fs::create_symlink("/etc/passwd", project.dir.File("app/passwd"));
  const std::string setup = project.dir.File("setup.dll");
  const auto [code, out] =
      Output("build " + project.Manifest(Files("app")).string() + " -o " + setup + " --module-only");
  EXPECT_EQ(code, 1) << out;
  EXPECT_TRUE(Has(out, project.dir.File("app/passwd") + " is a symbolic link to /etc/passwd, outside ")) << out;
  EXPECT_FALSE(fs::exists(setup));
}

}  // namespace
}  // namespace sx::tools
