#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pe/pe_image.h"
#include "storage/message_table.h"
#include "tests/storage/package_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/commands.h"
#include "tools/manifest.h"
#include "tools/package_builder.h"
#include "tools/package_file.h"

namespace sx::tools {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

// A folder with a manifest and its payload files.
struct TProject {
  TTempDir dir;
  fs::path Manifest(const std::string& toml) {
    fs::path path = fs::path(dir.Path()) / "manifest.toml";
    WriteWholeFile(path.string(), toml);
    return path;
  }
  void Payload(const std::string& name, const std::string& data) {
    fs::path path = fs::path(dir.Path()) / name;
    fs::create_directories(path.parent_path());
    WriteWholeFile(path.string(), data);
  }
  fs::path Build(const std::string& toml, int level = 12) {
    TManifest m = LoadManifest(Manifest(toml));
    TBuildOptions options;
    options.Level = level;
    TBuiltPackage built = BuildPackage(m, options);
    std::vector<pe::TResource> resources{{pe::TResourceId::Number(pe::kRtRcData), pe::TResourceId::Named("SX_STORAGE"), 0, 0, built.Storage}};
    if (built.ClientDll) resources.push_back({pe::TResourceId::Number(pe::kRtRcData), pe::TResourceId::Named("CLIENT_DLL"), 0, 0, *built.ClientDll});
    fs::path out = fs::path(dir.Path()) / "package.dll";
    WriteWholeFile(out.string(), pe::MakeResourceOnlyDll(resources));
    return out;
  }
  std::string Decoded(const TPackageFile& p, int index, const std::string& password = "") {
    TMemoryStream out;
    p.Decode(index, password, out);
    return test::Bytes(out);
  }
};

TEST(Sxpack, RoundTripsOfFilesStoredCompressedAndEncrypted) {
  const std::string big = test::Pattern(3 << 20, 2), text(200000, 'a');
  struct Case {
    const char* what;
    std::string password;
    int level;
  };
  for (const Case& c : {Case{"plain", "", 12}, Case{"level 0", "", 0}, Case{"fast", "", 1}, Case{"encrypted", "s3cret", 12}}) {
    TProject project;
    project.Payload("payload/empty.bin", "");
    project.Payload("payload/big.bin", big);
    project.Payload("payload/text.txt", text);
    project.Payload("payload/raw.bin", "stored as it is");
    const fs::path file = project.Build(std::string("[package]\npassword = \"") + c.password + "\"\n" + R"(
[target]
ask_folder = true
[[folders]]
path = "<ProgramFilesDir>\\Demo"
[[files]]
source = "payload/empty.bin"
folder = 0
[[files]]
source = "payload/big.bin"
folder = 0
[[files]]
source = "payload/text.txt"
name = "docs\\text.txt"
[[files]]
source = "payload/raw.bin"
compress = false
folder = 0
)", c.level);
    TPackageFile p(file);
    ASSERT_EQ(p.Header().Files.size(), 4u) << c.what;
    EXPECT_EQ(p.Encrypted(), !c.password.empty());
    EXPECT_EQ(project.Decoded(p, 0, c.password), "");
    EXPECT_EQ(project.Decoded(p, 1, c.password), big) << c.what;
    EXPECT_EQ(project.Decoded(p, 2, c.password), text);
    EXPECT_EQ(project.Decoded(p, 3, c.password), "stored as it is");
    EXPECT_EQ(p.Header().GetFile(2).Name, "docs\\text.txt");
    EXPECT_EQ(p.Header().GetFile(2).FolderIndex, -1);
    EXPECT_EQ(p.Header().GetFile(3).Compressed, 0);
    EXPECT_EQ(p.Header().GetFile(1).OriginalSize, static_cast<int32_t>(big.size()));
    if (!c.password.empty()) {
      EXPECT_EQ(p.Header().GetFile(3).StoredSize, 16);
      EXPECT_EQ(p.Header().GetFile(3).PlainSize, 15);
      EXPECT_NO_THROW(p.CheckPassword(c.password));
      EXPECT_THROW(p.CheckPassword("wrong"), EBadInput);
      EXPECT_THROW(p.CheckPassword(""), EBadInput);
    }
    EXPECT_EQ(p.DataOffsets()[1], p.DataOffsets()[0] + static_cast<size_t>(p.Header().GetFile(0).StoredSize));
  }
}

TEST(Sxpack, NoFilesIsAValidPackage) {
  TProject project;
  TPackageFile p(project.Build("[package]\nsetup_name = \"Empty\"\n"));
  EXPECT_TRUE(p.Header().Files.empty());
  EXPECT_EQ(p.Messages().Count(), kMessageCount);
  EXPECT_EQ(p.Messages()[0], "Empty");
}

TEST(Sxpack, EveryOptionAndSetupFieldReachesTheHeader) {
  TProject project;
  project.Payload("setup.inf", "[Registry]\n");
  project.Payload("client.dll", "MZ client");
  const fs::path file = project.Build(R"(
[package]
setup_name = "Full Setup"
product_name = "Full"
version = "2.0.1"
publisher = "Full Makers"
silent = true
final_message = false
password = "pw"
[target]
ask_folder = true
default_folder = "<ProgramFilesDir>\\Full"
numbered_folder = true
[command]
path = "<AppDir>\\full.exe"
params = "/first"
run = true
wait = true
[setup]
setup_inf = "setup.inf"
temp_folder = 1
delete_temp_folder = true
require_admin = true
ask_all_users = true
component_folder = 1
delete_components = true
file_stamp = 2009-08-09T12:00:00
keep_copy_path = "<WinDir>\\full-setup.exe"
keep_copy_key = "Software\\Full"
aux_strings_1 = ["one"]
aux_strings_2 = ["two", "three"]
[uninstall]
register = true
data_folder = "<ProgramFilesDir>\\Full"
icon = "full.exe,0"
after_command = "cleanup.exe"
after_params = "/all"
previous_versions = ["<ProductName> 1.0", "Old"]
[plugins]
client_dll = "client.dll"
[[folders]]
path = "<ProgramFilesDir>\\Full"
uninstall = true
[[folders]]
path = "<TempDir>\\full"
[[files]]
source = "setup.inf"
folder = 0
[messages]
"3" = """Welcome.
Line two."""
"21" = "Full %d"
)");
  TPackageFile p(file);
  const TSXHeaderSL& h = p.Header();
  EXPECT_EQ(h.Options1, soPassword | soRunCommand | soDefaultFolder | soNumberedFolder | soAskFolder | soDeleteTempFolder | soWaitForCommand);
  EXPECT_EQ(h.Options2, so2ClientDll | so2Uninstall | so2NoFinalMessage | so2Silent | so2ProductInfo);
  EXPECT_EQ(h.DisplayVersion, "2.0.1");
  EXPECT_EQ(h.Publisher, "Full Makers");
  EXPECT_TRUE(p.HasClientDll());
  EXPECT_EQ(h.SetupInfIndex, 0);
  EXPECT_EQ(h.TempFolderIndex, 1);
  EXPECT_EQ(h.DefaultFolder, "<ProgramFilesDir>\\Full");
  EXPECT_EQ(h.Command, "<AppDir>\\full.exe");
  EXPECT_EQ(h.CommandParams, "/first");
  EXPECT_EQ(h.Folders.Count(), 2);
  EXPECT_EQ(h.PreviousVersions[0], "<ProductName> 1.0");
  EXPECT_EQ(h.UninstallFolderMask, 1u);
  EXPECT_EQ(h.UninstallDataFolder, "<ProgramFilesDir>\\Full");
  EXPECT_EQ(h.UninstallIcon, "full.exe,0");
  EXPECT_EQ(h.AfterUninstallCmd, "cleanup.exe");
  EXPECT_EQ(h.AfterUninstallParams, "/all");
  EXPECT_EQ(h.AuxStrings2.Count(), 2);
  EXPECT_EQ(h.StampFiles, 1);
  EXPECT_DOUBLE_EQ(h.FileStamp, 40034.5);
  EXPECT_EQ(h.KeepSetupCopy, 1);
  EXPECT_EQ(h.SetupCopyKey, "Software\\Full");
  EXPECT_EQ(h.RequireAdmin, 1);
  EXPECT_EQ(h.AskAllUsers, 1);
  EXPECT_EQ(h.ComponentFolderIndex, 1);
  EXPECT_EQ(h.DeleteComponents, 1);
  EXPECT_EQ(p.Messages()[3], "Welcome.\\nLine two.");
  EXPECT_EQ(p.Messages()[21], "Full %d");
  EXPECT_EQ(p.Messages()[4], "Extracting files. Please wait...");
}

// Shipping the uninstaller: an ordinary file into the system folder, whose folder is never one
// that the package records for uninstall.
TEST(Sxpack, TheUninstallerGoesIntoAnUnrecordedSystemFolder) {
  struct Case {
    const char* what;
    std::string manifest;
    int files;         // in the package afterwards
    int folder;        // the uninstaller's folder index; -1: not added
    bool refused;
  };
  const std::string reg = "[uninstall]\nregister = true\n";
  const std::string system = "[[folders]]\npath = \"<SystemDir>\"\n";
  const std::string recordedSystem = system + "uninstall = true\n";
  const std::string own = "[[files]]\nsource = \"a.txt\"\nfolder = 0\n";
  std::string many;
  for (int i = 0; i < 32; ++i) many += "[[folders]]\npath = \"C:\\\\f" + std::to_string(i) + "\"\nuninstall = true\n";
  for (const Case& c : {
           Case{"appended with its folder", reg + "[[folders]]\npath = \"<ProgramFilesDir>\\\\App\"\nuninstall = true\n" + own, 2, 1, false},
           Case{"an unrecorded system folder is taken", reg + system + own, 2, 0, false},
           Case{"a recorded one is not", reg + recordedSystem + own, 2, 1, false},
           Case{"the author ships an own", reg + "ship_uninstaller = false\n" + system + own, 1, -1, false},
           Case{"nothing registered", system + own, 1, -1, false},
           Case{"its name taken", reg + system + own + "[[files]]\nsource = \"a.txt\"\nname = \"QVUNINST.EXE\"\nfolder = 0\n", 0, 0, true},
           Case{"no unrecorded index left", reg + many, 0, 0, true},
       }) {
    TProject project;
    project.Payload("a.txt", "a");
    project.Payload("uninst.exe", "MZ uninstaller");
    TManifest m = LoadManifest(project.Manifest(c.manifest));
    const size_t foldersBefore = m.Folders.size();
    if (c.refused) {
      EXPECT_THROW(AddUninstaller(m, project.dir.File("uninst.exe")), EBadInput) << c.what;
      continue;
    }
    AddUninstaller(m, project.dir.File("uninst.exe"));
    ASSERT_EQ(m.Files.size(), static_cast<size_t>(c.files)) << c.what;
    if (c.folder < 0) continue;
    const TManifestFile& added = m.Files.back();
    EXPECT_EQ(added.Name, UninstallerName()) << c.what;
    EXPECT_EQ(added.Folder, c.folder) << c.what;
    EXPECT_EQ(m.Folders[static_cast<size_t>(c.folder)].Path, "<SystemDir>") << c.what;
    EXPECT_FALSE(m.Folders[static_cast<size_t>(c.folder)].Uninstall) << c.what;
    EXPECT_EQ(m.Folders.size(), foldersBefore + (static_cast<size_t>(c.folder) == foldersBefore)) << c.what;
  }
  TProject project;
  TManifest m = LoadManifest(project.Manifest(reg));
  EXPECT_THROW(AddUninstaller(m, project.dir.File("missing.exe")), EBadInput);
}

// Laid out like the sample package: one compressed file in <TempDir>, the same field values,
// a 505-byte message table, so its data starts 608 bytes into the package.
TEST(Sxpack, SampleLikePackageHasItsFileDataAt608) {
  TProject project;
  project.Payload("payload/qvSetupSrv.exe", test::Pattern(1962544, 8));
  project.Payload("client.dll", "MZ");
  // The typical texts with an empty setup name, to size the name so that the table is 505 bytes.
  const size_t others = [] {
    TStringList m;
    for (const std::string& t : DefaultMessageTexts()) m.Add(t);
    m.Put(0, "");
    m.Put(1, "Product");
    return m.Text().size();
  }();
  const std::string setupName(505 - others, 'S');
  TPackageFile p(project.Build(R"([package]
setup_name = ")" + setupName + R"("
silent = true
final_message = false
[plugins]
client_dll = "client.dll"
[setup]
temp_folder = 0
file_stamp = 2009-08-09T12:00:00
require_admin = true
delete_components = true
[[folders]]
path = "<TempDir>"
[[files]]
source = "payload/qvSetupSrv.exe"
folder = 0
)"));
  const TSXHeaderSL& h = p.Header();
  EXPECT_EQ(h.Options1, 0x00);
  EXPECT_EQ(h.Options2, 0x0D);
  EXPECT_EQ(h.PasswordCheckLength, 0);
  ASSERT_EQ(h.Files.size(), 1u);
  EXPECT_EQ(h.GetFile(0).Name.size(), 14u);
  EXPECT_EQ(h.GetFile(0).Compressed, 1);
  EXPECT_EQ(h.GetFile(0).OriginalSize, 1962544);
  EXPECT_EQ(h.GetFile(0).PlainSize, 0);
  EXPECT_EQ(h.TempFolderIndex, 0);
  EXPECT_EQ(h.SetupInfIndex, -1);
  EXPECT_EQ(h.FileStamp, 40034.5);
  EXPECT_EQ(h.RequireAdmin, 1);
  EXPECT_EQ(h.AskAllUsers, 0);
  EXPECT_EQ(h.ComponentFolderIndex, -1);
  EXPECT_EQ(h.DeleteComponents, 1);
  EXPECT_EQ(p.Messages().Text().size(), 505u);
  EXPECT_EQ(p.DataOffsets()[0], 608u);
  EXPECT_EQ(p.StorageSize(), 608u + static_cast<size_t>(h.GetFile(0).StoredSize));
}

TEST(Sxpack, SameManifestGivesTheSameBytes) {
  TProject project;
  project.Payload("a.bin", test::Pattern(500000));
  project.Payload("b.bin", test::Pattern(100, 3));
  const std::string toml = "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n[[files]]\nsource = \"b.bin\"\n";
  const std::string first = ReadWholeFile(project.Build(toml).string());
  const std::string second = ReadWholeFile(project.Build(toml).string());
  EXPECT_EQ(first, second);
}

TEST(Sxpack, ManifestMistakesNameTheFileAndTheKey) {
  const std::string longPassword = "[package]\npassword = \"" + std::string(128, 'p') + "\"\n";
  struct Case {
    const char* toml;
    const char* expected;
  };
  const Case cases[] = {
      {"[package]\nsilnet = true\n", "package.silnet unknown key"},
      {"[package]\nsilent = \"yes\"\n", "package.silent must be true or false"},
      {"[[folders]]\npath = \"x\"\n[[files]]\nsource = \"missing.bin\"\nfolder = 0\n", "missing.bin: cannot be read"},
      {"[[files]]\nsource = \"a.bin\"\nfolder = 3\n", "files[0].folder is not an index"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"..\\\\evil.exe\"\n", "must not climb out"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"C:\\\\evil.exe\"\n", "must be a relative name"},
      {"[setup]\nsetup_inf = \"nope.inf\"\n", "setup.setup_inf names no file"},
      {longPassword.c_str(), "longer than 127"},
      {"[package\n", "manifest.toml:1"},
      {"[setup]\nfile_stamp = \"yesterday\"\n", "must be a date-time"},
  };
  for (const Case& c : cases) {
    TProject project;
    project.Payload("a.bin", "x");
    try {
      project.Build(c.toml);
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const EBadInput& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// Packages the stub would get wrong: a numbered folder it cannot number (it would look for a
// free name forever) and files that would land in whatever the current directory is.
TEST(Sxpack, TargetFolderSettingsTheStubCannotUseAreRefused) {
  const std::string file = "[[files]]\nsource = \"a.bin\"\n";
  const std::string numbered = "[target]\nask_folder = true\nnumbered_folder = true\n";
  struct Case {
    const char* what;
    std::string toml;
    const char* refusal;  // nullptr: built
  };
  const Case cases[] = {
      {"numbered, Setup%d", numbered + "[messages]\n\"21\" = \"Setup%d\"\n", nullptr},
      {"numbered, v%03u and a percent", numbered + "[messages]\n\"21\" = \"v%03u 100%%\"\n", nullptr},
      {"text 21 without numbering", "[messages]\n\"21\" = \"Setup\"\n", nullptr},
      {"numbered, default text 21", numbered, "numbered_folder needs [messages] \"21\" to hold exactly one integer conversion such as \"Setup%d\", or the setup would look for a free name forever; it is empty"},
      {"numbered, no conversion", numbered + "[messages]\n\"21\" = \"Setup\"\n", "it is \"Setup\""},
      {"numbered, only a percent", numbered + "[messages]\n\"21\" = \"100%%\"\n", "it is \"100%%\""},
      {"numbered, two numbers", numbered + "[messages]\n\"21\" = \"%d-%d\"\n", "it is \"%d-%d\""},
      {"numbered, a text conversion", numbered + "[messages]\n\"21\" = \"%s\"\n", "it is \"%s\""},
      {"chosen by the user", "[target]\nask_folder = true\n" + file, nullptr},
      {"default folder", "[target]\ndefault_folder = \"<ProgramFilesDir>\\\\App\"\n" + file, nullptr},
      {"chosen by the client DLL", "[plugins]\nclient_dll = \"a.bin\"\n" + file, nullptr},
      {"own folder", "[[folders]]\npath = \"<TempDir>\"\n[[files]]\nsource = \"a.bin\"\nfolder = 0\n", nullptr},
      {"never chosen", "[[files]]\nsource = \"a.bin\"\nname = \"x.txt\"\n",
       "files[0] (x.txt) goes to the chosen target folder (folder = -1), but the package never chooses one: set its "
       "folder to a [[folders]] index, or set [target] default_folder or ask_folder = true"},
      {"asked in a silent package", "[package]\nsilent = true\n[target]\nask_folder = true\n" + file,
       "files[0] (a.bin) goes to the chosen target folder (folder = -1), but the package never chooses one ([target] "
       "ask_folder is ignored in a silent package): set its folder to a [[folders]] index, or set [target] default_folder"},
  };
  for (const Case& c : cases) {
    TProject project;
    project.Payload("a.bin", "x");
    try {
      project.Build(c.toml);
      EXPECT_EQ(c.refusal, nullptr) << "built: " << c.what;
    } catch (const EBadInput& e) {
      ASSERT_NE(c.refusal, nullptr) << c.what << ": " << e.what();
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(project.dir.File("manifest.toml") + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << c.what << ": " << message;
    }
  }
}

TEST(Sxpack, ExtractPathsStayInsideTheFolder) {
  EXPECT_EQ(ExtractPath("<ProgramFilesDir>\\Demo", "app.exe"), fs::path("ProgramFilesDir/Demo/app.exe"));
  EXPECT_EQ(ExtractPath("<sh:Programs>\\Demo", "sub\\a.txt"), fs::path("sh_Programs/Demo/sub/a.txt"));
  EXPECT_EQ(ExtractPath("<TargetFolder>", ".\\a.txt"), fs::path("TargetFolder/a.txt"));
  for (auto [folder, name] : {std::pair<const char*, const char*>{"C:\\Program Files", "a.exe"},
                              {"\\\\server\\share", "a.exe"},
                              {"<AppDir>\\..\\..", "a.exe"},
                              {"<AppDir>", "..\\a.exe"},
                              {"<AppDir>", "/etc/passwd"},
                              {"<AppDir>", "x:stream"},
                              {"<AppDir>", ""}}) {
    EXPECT_THROW(ExtractPath(folder, name), EBadInput) << folder << " | " << name;
  }
}

TEST(Sxpack, NamesAreConvertedFromTheCodePage) {
  TProject project;
  project.Payload("a.bin", "x");
  TPackageFile p(project.Build("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\nname = \"r\xC3\xA9sum\xC3\xA9.txt\"\n"));
  EXPECT_EQ(p.Header().GetFile(0).Name, "r\xE9sum\xE9.txt");  // Windows-1252 in the package
}

// The command line as a user sees it: exit codes and what reaches the disk.
class SxpackCli : public ::testing::Test {
 protected:
  static int Run(const std::string& args) {
    std::string command = std::string(SX_SXPACK_PATH) + " " + args + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  TProject project;
};

TEST_F(SxpackCli, ExitCodesForSuccessBadInputAndUsage) {
  project.Payload("a.bin", "payload");
  const std::string manifest =
      project.Manifest("[package]\npassword = \"pw\"\n[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n").string();
  const std::string out = project.dir.File("setup.dll");
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --module-only"), 0);
  EXPECT_EQ(Run("list " + out), 0);
  EXPECT_EQ(Run("info --json " + out), 0);
  EXPECT_EQ(Run("verify " + out + " --password pw"), 0);
  EXPECT_EQ(Run("verify " + out), 1);  // encrypted, no password
  EXPECT_EQ(Run("extract " + out + " -d " + project.dir.File("x") + " --password wrong"), 1);
  EXPECT_FALSE(fs::exists(project.dir.File("x")));  // nothing written
  EXPECT_EQ(Run("extract " + out + " -d " + project.dir.File("x") + " --password pw"), 0);
  EXPECT_EQ(ReadWholeFile(project.dir.File("x") + "/TargetFolder/a.bin"), "payload");
  EXPECT_EQ(Run("list " + manifest), 1);  // not a Windows program
  EXPECT_EQ(Run("frobnicate"), 2);
  EXPECT_EQ(Run("build " + manifest), 2);  // no -o
  EXPECT_EQ(Run("build --help"), 0);
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --level 13"), 2);
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --stub " + manifest), 1);
}

TEST_F(SxpackCli, SilentOptionOverridesTheManifest) {
  project.Payload("a.bin", "payload");
  const std::string manifest =
      project.Manifest("[package]\nsilent = true\n[target]\ndefault_folder = \"App\"\n[[files]]\nsource = \"a.bin\"\n").string();
  const std::string out = project.dir.File("setup.dll");
  for (const auto& [option, silent] : std::vector<std::pair<std::string, bool>>{{"", true}, {" --silent false", false},
                                                                                {" --silent true", true}}) {
    ASSERT_EQ(Run("build " + manifest + " -o " + out + " --module-only" + option), 0) << option;
    TPackageFile package(out);
    EXPECT_EQ((package.Header().Options2 & so2Silent) != 0, silent) << option;
  }
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --module-only --silent maybe"), 2);
  // Made unattended on the command line, a package that only asks for its folder chooses none.
  const std::string asking =
      project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n").string();
  EXPECT_EQ(Run("build " + asking + " -o " + out + " --module-only"), 0);
  EXPECT_EQ(Run("build " + asking + " -o " + out + " --module-only --silent true"), 1);
}

TEST_F(SxpackCli, DamagedPackagesAreReportedNotCrashedOn) {
  project.Payload("a.bin", test::Pattern(100000));
  const std::string manifest = project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n").string();
  const std::string out = project.dir.File("setup.dll");
  ASSERT_EQ(Run("build " + manifest + " -o " + out + " --module-only"), 0);
  std::string bytes = ReadWholeFile(out);
  pe::TPeImage image(bytes);
  // Damage the stored data inside SX_STORAGE, keeping the header intact.
  const std::string storage = *image.FindRcData("SX_STORAGE");
  const size_t at = bytes.find(storage);
  ASSERT_NE(at, std::string::npos);
  std::string damaged = bytes;
  for (size_t i = storage.size() - 2000; i < storage.size() - 1000; ++i) damaged[at + i] ^= 0x5A;
  WriteWholeFile(out, damaged);
  EXPECT_EQ(Run("verify " + out), 1);
  EXPECT_EQ(Run("list " + out), 0);
  // Cut inside the file data: the entry runs past the end.
  WriteWholeFile(out, bytes.substr(0, at + 200));
  EXPECT_EQ(Run("list " + out), 1);
}

}  // namespace
}  // namespace sx::tools
