// The author's mistakes that the build names, with the file and the line, before a user meets
// them.
#include "tools/package_checks.h"

#include "tests/tools/sxpack_fixture.h"

namespace sx::tools {
namespace {

// Ends each finding with a line break, so a check that finds nothing gives "" and a comparison
// with the whole result also fails on an extra finding.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Runs each INF through CheckSetupInf under the name "t.inf", with a chosen folder allowed (the
// third argument), so <TargetDir> by itself causes no finding here. A case with a text needs that
// text somewhere in the findings; a case with "" needs no findings at all.
TEST(PackageChecks, SetupInfMistakesAreNamedWithTheirLine) {
  const struct {
    const char* inf;
    const char* finding;  // "" for none
  } cases[] = {
      {"[ShellLink.Programs]\nApp=C:\\app.exe",
       "t.inf:1: warning: section [ShellLink.Programs] is none that the "
       "setup knows, so the setup skips it (did you mean ShellLinks.Programs?)"},
      {"[shelllinks.programs]\nApp=C:\\app.exe", ""},  // the system matches section names without case
      {"[HKEY_CURRENT_USER]\n-(ux)Software\\Typo:Value=1",
       "t.inf:2: warning: malformed registry line "
       "\"-(ux)Software\\Typo:Value=1\": its marker -(ux) is none"},
      {"[HKEY_CURRENT_USER]\n\nSoftware\\NoEquals",
       "t.inf:3: warning: malformed registry line \"Software\\NoEquals\": "
       "it has no '='"},
      {"[HKEY_CURRENT_USER]\nSoftware\\App=C:\\App", "the first ':' ends the key, and no '=' follows it"},
      {"[HKEY_CURRENT_USER]\nSoftware\\App:N=DWORD:12x", "t.inf:2: warning: DWORD:12x is not a number"},
      {"[HKEY_CURRENT_USER]\nSoftware\\App:B=HEX:01,zz", "HEX:01,zz is not a list of at most 2049 hexadecimal bytes"},
      {"[HKEY_CURRENT_USER]\nSoftware\\App:Path=<programfilesdir>\\App",
       "<programfilesdir> is not a macro: macros are written with this case, <ProgramFilesDir>"},
      {"[HKEY_CURRENT_USER]\nSoftware\\App:Xml=<config/>", ""},  // data that is no macro
      {"[HKEY_CURRENT_USER]\nSoftware\\App:Home=<TargetDir>", ""},
      {"[ShellLinks.Desktop]\nApp=<ProgramFiles>\\App\\app.exe",
       "t.inf:2: warning: <ProgramFiles> is not a macro, so it stays as written (did you mean <ProgramFilesDir>?)"},
      {"[ShellLinks.Desktop]\nApp=<TargetDir>\\app.exe<<--home <TargetDir>>>", "the arguments end at the first \">>\""},
      {"[ShellLinks.Desktop]\nApp=<sh:Personal>\\app.exe<<\"<TargetDir>\">>;<TargetDir>\\app.ico", ""},
      {"[ShellLinks.Desktop]\nNoLink", "\"NoLink\" is no link: a link line is Name=Target[;Icon][<<Arguments>>]"},
      {"[Ini Files]\n<TargetDir>\\app.ini=Missing",
       "t.inf:2: warning: <TargetDir>\\app.ini takes its entries from "
       "[Missing], which this INF does not have"},
      {"[Ini Files]\n<TargetDir>\\app.ini=AppIni\n[AppIni]\nMain:Path=<ThisDir>",
       "t.inf:4: warning: the value \"<ThisDir>\" is written as it stands: the setup expands no macros"},
      {"[Ini Files]\n<TargetDir>\\app.ini=AppIni\n[AppIni]\nGarbage", "\"Garbage\" is none of Section:Entry=Value"},
      {"[Ini Files]\n<TargetDir>\\app.ini=AppIni\n[AppIni]\n-(ds)Old\n-(dv)Main:Gone\nMain:Mode=1", ""},
      {"[File Attributes]\n<TargetDir>\\a.txt=rq", "attributes \"rq\": the setup knows A, H, S and R"},
      {"[Delete Files]\n<Windows>\\old.txt", "<Windows> is not a macro"},
      {"; a comment\n[Register ActiveX]\n<SystemDir>\\a.dll=1\r\n[Delete Files]\r\n<TempDir>\\x.tmp", ""},
  };
  for (const auto& c : cases) {
    const std::string found = Joined(CheckSetupInf(c.inf, "t.inf", true));
    // The empty case needs its own branch: find("") succeeds at position 0 in any string, so the
    // search below would accept every unexpected warning.
    if (*c.finding == '\0')
      EXPECT_EQ(found, "") << c.inf;
    else
      EXPECT_NE(found.find(c.finding), std::string::npos) << c.inf << "\n" << found;
  }
}

// The same INF is checked twice and only the third argument differs, so the warning can come from
// nothing but the lack of a chosen folder. Both comparisons are of the whole result: one finding,
// not at least one.
TEST(PackageChecks, TheChosenFolderMacroNeedsAChosenFolder) {
  const std::string inf = "[HKEY_CURRENT_USER]\nSoftware\\App:Home=<TargetDir>\n";
  EXPECT_EQ(Joined(CheckSetupInf(inf, "t.inf", true)), "");
  EXPECT_EQ(Joined(CheckSetupInf(inf, "t.inf", false)),
            "t.inf:2: warning: <TargetDir> names the chosen folder, but this package has none: it stays as written\n");
}

TEST(PackageChecks, APerUserPackageIsToldOfTheMachinesPlaces) {
  const std::string inf =
      "[HKEY_LOCAL_MACHINE]\nSoftware\\App:Home=<TargetDir>\n[HKEY_CURRENT_USER]\nSoftware\\App:X=1\n";
  EXPECT_EQ(Joined(CheckSetupInf(inf, "t.inf", true, false)), "");
  EXPECT_EQ(Joined(CheckSetupInf(inf, "t.inf", true, true)),
            "t.inf:1: warning: [HKEY_LOCAL_MACHINE] is the machine's, which a per-user package's user may not write "
            "(require_admin = false): write to [HKEY_CURRENT_USER]\n");
  TProject project;
  project.Payload("a.txt", "a");
  const std::string toml = "[[folders]]\npath = '<ProgramFilesDir>\\App'\n[[files]]\nsource = 'a.txt'\nfolder = 0\n";
  EXPECT_EQ(Joined(CheckPackage(LoadManifest(project.Manifest(toml)))), "");
  EXPECT_NE(Joined(CheckPackage(LoadManifest(project.Manifest("[setup]\nrequire_admin = false\n" + toml))))
                .find("manifest.toml:4: warning: \"<ProgramFilesDir>\\App\" is a folder of the machine"),
            std::string::npos);
}

// Each manifest must load without an exception, since these mistakes are warnings of CheckPackage
// and not errors of LoadManifest. A finding names the line of the key or table it is about; the
// one about a package without files belongs to no line and has none.
TEST(PackageChecks, ManifestMistakesAreNamedWithTheirLine) {
  TProject project;
  project.Payload("a.txt", "a");
  const struct {
    std::string toml;
    // Starts at the manifest's file name, because the project's folder is known only at run time;
    // the comparison below puts it in front.
    const char* finding;
  } cases[] = {
      {"[[folders]]\npath = 'RelProd'\n[[files]]\nsource = 'a.txt'\nfolder = 0\n",
       "manifest.toml:2: warning: \"RelProd\" is relative"},
      {"[[folders]]\npath = '<ProgramFiles>\\App'\n[[files]]\nsource = 'a.txt'\nfolder = 0\n",
       "manifest.toml:2: warning: <ProgramFiles> is not a macro"},
      {"[[folders]]\npath = '<TargetDir>\\App'\n[target]\ndefault_folder = 'C:\\App'\n[[files]]\nsource = 'a.txt'\n"
       "folder = 0\n",
       "manifest.toml:2: warning: <TargetDir> cannot be used here: this is read before the folder is chosen"},
      {"[target]\ndefault_folder = 'C:\\App'\n[uninstall]\nregister = true\ndata_folder = '<TargetDir>\\data'\n"
       "[command]\npath = '<TargetDir>\\app.exe'\nparams = '--home \"<TargetDir>\"'\n[[files]]\nsource = 'a.txt'\n",
       ""},
      {"[uninstall]\nregister = true\ndata_folder = 'C:\\Data'\n[[folders]]\npath = 'C:\\App'\n[[files]]\n"
       "source = 'a.txt'\nfolder = 0\n",
       "manifest.toml:4: warning: folders[0] (C:\\App) holds files[0] (a.txt) but is not recorded for uninstall"},
      {"[package]\nsilent = true\n", "manifest.toml: warning: the package installs no files"},
      {"[package]\nproduct_code = '{6B29FC40-CA47-1067-B31D-00DD010662DA}'\n[[folders]]\npath = 'C:\\App'\n"
       "[[files]]\nsource = 'a.txt'\nfolder = 0\n",
       "manifest.toml:2: warning: package.product_code names the registration's key, but the package registers no "
       "uninstaller"},
      {"[setup]\nallow_downgrade = true\n[[folders]]\npath = 'C:\\App'\n[[files]]\nsource = 'a.txt'\nfolder = 0\n",
       "manifest.toml:2: warning: setup.allow_downgrade applies to an installed copy"},
      {"[package]\nproduct_code = '{6B29FC40-CA47-1067-B31D-00DD010662DA}'\n[setup]\nallow_downgrade = true\n"
       "[uninstall]\nregister = true\ndata_folder = 'C:\\Data'\n[[folders]]\npath = 'C:\\App'\nuninstall = true\n"
       "[[files]]\nsource = 'a.txt'\nfolder = 0\n",
       ""},
      {"[uninstall]\nregister = true\n[[folders]]\npath = 'C:\\App'\n[[files]]\nsource = 'a.txt'\nfolder = 0\n",
       "manifest.toml:2: warning: the package names no [uninstall] data_folder and installs no file into a folder "
       "recorded for uninstall"},
      // 40 for the macro, 1 + 200 for the folder, 1 + 25 for the name.
      {("[[folders]]\npath = '<ProgramFilesDir>\\" + std::string(200, 'd') +
        "'\n[[files]]\nsource = 'a.txt'\nname = '\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB" + std::string(17, 'n') +
        ".txt'\nfolder = 0\n"),
       "manifest.toml:3: warning: files[0] (\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBBnnnnnnnnnnnnnnnnn.txt) comes to about 267 "
       "characters with its folder"},
  };
  for (const auto& c : cases) {
    // In the last case the name is 4 Cyrillic letters, 17 times "n" and ".txt", so 25 characters,
    // though 29 bytes in UTF-8. The expected 267 is 40 + 201 + 26; a count of bytes would give
    // 271.
    const std::string found = Joined(CheckPackage(LoadManifest(project.Manifest(c.toml))));
    if (*c.finding == '\0')
      EXPECT_EQ(found, "") << c.toml;
    else
      EXPECT_NE(found.find(fs::path(project.dir.Path()).string() + "/" + c.finding), std::string::npos)
          << c.toml << "\n"
          << found;
  }
}

// An icon of one 16-pixel image: Explorer and the desktop would show it scaled up.
TEST(PackageChecks, AnIconWithoutTheLargeSizesIsNamed) {
  TProject project;
  // The lengths are given for this and the following literals because they contain zero bytes, at
  // which a string made from the bare pointer would end.
  std::string ico("\0\0\1\0\1\0", 6);
  const std::string bitmap = std::string("\x28\0\0\0", 4) + std::string("\x10\0\0\0\x20\0\0\0\1\0\x20\0", 12) +
                             std::string(24, '\0') + std::string(16 * 16 * 4 + 16 * 4, '\0');
  ico += std::string("\x10\x10\0\0\1\0\x20\0", 8);
  // The image's data begins after the 6 bytes above, the 8 just added and these two 4-byte
  // numbers: 6 + 8 + 4 + 4 = 22. Its size is 4 + 12 + 24 + 1024 + 64 = 1128 bytes. A change to any
  // of these pieces ahead of the bitmap must change the offset too.
  const uint32_t size = static_cast<uint32_t>(bitmap.size()), offset = 22;
  // Copies the numbers in the host's byte order, which is the icon format's on a little-endian
  // machine. append returns the string itself, so the final += adds the bitmap to ico.
  ico.append(reinterpret_cast<const char*>(&size), 4).append(reinterpret_cast<const char*>(&offset), 4) += bitmap;
  project.Payload("small.ico", ico);
  project.Payload("a.txt", "a");
  const std::string found = Joined(CheckPackage(
      LoadManifest(project.Manifest("[package]\nicon = 'small.ico'\n[[folders]]\npath = 'C:\\App'\n[[files]]\n"
                                    "source = 'a.txt'\nfolder = 0\n"))));
  EXPECT_NE(found.find("manifest.toml:2: warning: the icon has no 32x32 and 48x48 image"), std::string::npos) << found;
}

// Builds one package with one warning three times: plainly, with --strict, and with strict in the
// manifest. The first must succeed and still print the warning despite -q; the other two must
// print it and exit with 1.
TEST_F(SxpackCli, WarningsArePrintedAndStrictMakesThemErrors) {
  project.Payload("a.txt", "a");
  project.Payload("setup.inf", "[ShellLink.Programs]\r\nApp=C:\\app.exe\r\n");
  const std::string toml =
      "[setup]\nsetup_inf = 'setup.inf'\n[[folders]]\npath = 'C:\\App'\n[[files]]\nsource = 'a.txt'\nfolder = 0\n"
      "[[files]]\nsource = 'setup.inf'\nfolder = 0\n";
  const fs::path manifest = project.Manifest(toml);
  const std::string out = project.dir.File("s.exe");
  const std::string warning = project.dir.File("setup.inf") + ":1: warning: section [ShellLink.Programs]";
  auto [code, printed] = Output("build " + manifest.string() + " -o " + out + " --module-only -q");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Has(printed, warning)) << printed;
  EXPECT_TRUE(fs::exists(out));
  // Without this the package of the first build would still be there, and the check that --strict
  // built nothing would fail.
  fs::remove(out);
  std::tie(code, printed) = Output("build " + manifest.string() + " -o " + out + " --module-only --strict");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(printed, warning)) << printed;
  // The number in the message also shows that the INF's section is the only warning of this
  // package.
  EXPECT_TRUE(Has(printed, "1 warning (above), which --strict makes errors: nothing was built")) << printed;
  EXPECT_FALSE(fs::exists(out));
  // Replaces the manifest under the same path, so the command below reads the new text. That
  // command has no --strict: the key alone must turn the warning into an error.
  project.Manifest("[package]\nstrict = true\n" + toml);
  std::tie(code, printed) = Output("build " + manifest.string() + " -o " + out + " --module-only");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(printed, "which [package] strict = true makes errors")) << printed;
}

}  // namespace
}  // namespace sx::tools
