// Signing with the author's command: how it is split and filled in, what a build does when it
// fails, and both programs signed by osslsigncode with a certificate made here, read back by
// sxpack info and osslsigncode verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tools/fake_stub.h"
#include "tests/tools/sxpack_fixture.h"
#include "tools/signing.h"

namespace sx::tools {
namespace {

using TWords = std::vector<std::string>;

// Two tables drive this test: commands with the words they must give, and commands that must be
// refused. The second argument of SplitSignCommand is the name its messages begin with, so the
// same splitting can report an option here and a manifest key elsewhere.
TEST(Signing, TheCommandIsSplitIntoWordsWithoutAShell) {
  const struct {
    const char* command;
    TWords words;
  } cases[] = {
      {"osslsigncode sign -in {in} -out {out}", {"osslsigncode", "sign", "-in", "{in}", "-out", "{out}"}},
      {"  sign\t{in}   {out} ", {"sign", "{in}", "{out}"}},
      {"sign -n \"Acme Notes Setup\" {in}", {"sign", "-n", "Acme Notes Setup", "{in}"}},
      {"sign -n 'say \"hi\"' {in}", {"sign", "-n", "say \"hi\"", "{in}"}},
      {"sign --name=\"a b\"c {in}", {"sign", "--name=a bc", "{in}"}},
      {"sign '' {in}", {"sign", "", "{in}"}},
      // What a shell would expand stays as it is.
      {"sign $HOME *.pem \\x {in}", {"sign", "$HOME", "*.pem", "\\x", "{in}"}},
  };
  // Quotes group characters and are dropped, but they don't end a word: --name="a b"c stays one
  // word, --name=a bc. A quoted nothing still counts, so '' gives an empty word instead of
  // vanishing.
  for (const auto& c : cases) EXPECT_EQ(SplitSignCommand(c.command, "--sign"), c.words) << c.command;
  const struct {
    const char* command;
    const char* message;
  } faults[] = {
      {"sign -n \"open {in}", "--sign has a double quote at character 9 that is never closed"},
      {"sign 'open {in}", "--sign has a single quote at character 6 that is never closed"},
      {"   ", "--sign is empty"},
      {"sign -out {out}", "--sign does not name {in}"},
      {"sign {in}\nrm -rf /", "--sign is one line"},
  };
  // Positions in the messages count from one: in sign -n "open {in} eight characters stand before
  // the quote, so it is character 9. Reaching ADD_FAILURE means that nothing was thrown.
  for (const auto& f : faults) {
    try {
      SplitSignCommand(f.command, "--sign");
      ADD_FAILURE() << f.command;
    } catch (const EBadInput& e) {
      EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
    }
  }
}

TEST(Signing, PathsReplaceThePlaceholdersInsideWords) {
  // The paths are filled in after the split, so the blank in /a b/in.exe does not break its word
  // in two. A placeholder is replaced wherever it stands in a word, even twice in a row, while
  // {inx} and a lone brace are left as they are.
  EXPECT_EQ(WithPaths({"sign", "-in={in}", "{out}", "{in}{out}", "{inx}", "{"}, "/a b/in.exe", "/o/out.exe"),
            (TWords{"sign", "-in=/a b/in.exe", "/o/out.exe", "/a b/in.exe/o/out.exe", "{inx}", "{"}));
}

TEST(Signing, ACertificateTableTellsASignedImage) {
  const std::string image = FakeStub();
  // The answer has three states: false is a readable image without a signature, and nullopt is
  // data that cannot be read as an image, such as plain text or a program cut after 128 bytes.
  EXPECT_EQ(IsSigned(image), false);
  EXPECT_EQ(IsSigned("not a program at all"), std::nullopt);
  EXPECT_EQ(IsSigned(image.substr(0, 0x80)), std::nullopt);
}

class SigningCli : public SxpackCli {
 protected:
  void SetUp() override {
    project.Payload("app.txt", "the product");
    project.Payload("stub.exe", FakeStub());
    const std::string dir = project.dir.Path();
    // The key and the self-signed certificate are made anew for each test, marked for code
    // signing. The output of openssl is discarded, so a failure shows only as a status other than
    // 0, and the assertion then ends the set-up.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/k.pem -out " + dir +
                           "/c.pem -days 2 -subj '/CN=sx signing test' -addext extendedKeyUsage=codeSigning "
                           ">/dev/null 2>&1")
                              .c_str()),
              0);
  }
  std::string Manifest(const std::string& extra = "") {
    return project
        .Manifest(
            "[package]\nproduct_name = \"Notes\"\n[target]\ndefault_folder = 'C:\\Notes'\n"
            "[uninstall]\nregister = true\n[[files]]\nsource = \"app.txt\"\n" +
            extra)
        .string();
  }
  std::string Build(const std::string& manifest, const std::string& options) {
    const std::string stub = project.dir.File("stub.exe");
    // One fake stub serves as both the setup stub and the uninstaller. The options come last and
    // pass through a shell, so callers quote them for it.
    auto [code, out] = Output("-q build " + manifest + " -o " + SetupProgram() + " --stub " + stub + " --uninstaller " +
                              stub + " " + options);
    EXPECT_EQ(code, 0) << out;
    return out;
  }
  std::string SetupProgram() { return project.dir.File("out/setup.exe"); }
  // With the key and the certificate named relative to the folder it runs in, or in full.
  std::string OsslSign(bool fullPaths = false) {
    const std::string dir = fullPaths ? project.dir.Path() + "/" : "";
    // The name is in single quotes because callers put this text inside double quotes, either of a
    // TOML string or of a shell argument.
    return "osslsigncode sign -certs " + dir + "c.pem -key " + dir + "k.pem -n 'Notes Setup' -in {in} -out {out}";
  }
};

// osslsigncode's own word for a file whose signed digest is the digest of its bytes.
void ExpectDigestMatches(const std::string& file, const std::string& cert) {
  // The file name goes into a shell command unquoted, so a caller whose path holds a blank must
  // add the quotes itself.
  std::FILE* pipe = ::popen(("osslsigncode verify -in " + file + " -CAfile " + cert + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  const size_t current = out.find("Current message digest    : ");
  const size_t calculated = out.find("Calculated message digest : ");
  ASSERT_NE(current, std::string::npos) << out;
  ASSERT_NE(calculated, std::string::npos) << out;
  // Both labels are 28 characters long, and the 64 characters after them are the digest in
  // hexadecimal (32 bytes). A change of the padding in either label would move both the search and
  // this offset.
  EXPECT_EQ(out.substr(current + 28, 64), out.substr(calculated + 28, 64)) << out;
  EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;
}

TEST_F(SigningCli, BothProgramsCarryTheAuthorsSignature) {
  fs::create_directories(project.dir.File("out"));
  // The manifest's command runs in the manifest's folder, where the key and the certificate lie,
  // whatever folder the build runs in and names its output from.
  const std::string manifest = Manifest("[sign]\ncommand = \"" + OsslSign() + "\"\n");
  auto [code, out] = Output("-q build " + manifest + " -o setup.exe --stub ../stub.exe --uninstaller ../stub.exe",
                            "cd " + project.dir.File("out") + " && " + SX_SXPACK_PATH);
  ASSERT_EQ(code, 0) << out;
  std::tie(code, out) = Output("info --json " + SetupProgram());
  ASSERT_EQ(code, 0) << out;
  const nlohmann::json info = nlohmann::json::parse(out);
  EXPECT_EQ(info["signature"]["program"], true);
  EXPECT_EQ(info["signature"]["uninstaller"], true);
  EXPECT_EQ(Run("verify " + SetupProgram()), 0);
  ExpectDigestMatches(SetupProgram(), project.dir.File("c.pem"));
  ASSERT_EQ(Run("extract " + SetupProgram() + " -d " + project.dir.File("x")), 0);
  ExpectDigestMatches(project.dir.File("x/SystemDir/" + UninstallerName()), project.dir.File("c.pem"));
  // Nothing of the signing is left beside the output.
  size_t files = 0;
  // The comparison adds 1 for each entry other than the setup program, so the sum counts
  // leftovers.
  for (const auto& entry : fs::directory_iterator(project.dir.File("out"))) files += entry.path() != SetupProgram();
  EXPECT_EQ(files, 0u);

  // Without a command, neither is signed; an empty --sign overrides the manifest's.
  Build(Manifest("[sign]\ncommand = \"" + OsslSign() + "\"\n"), "--sign ''");
  std::tie(code, out) = Output("info " + SetupProgram());
  EXPECT_TRUE(Has(out, "[signature]\nprogram = false\nuninstaller = false\n")) << out;
}

TEST_F(SigningCli, APerUserUninstallerIsSignedAfterItsExecutionLevelIsSet) {
  fs::create_directories(project.dir.File("out"));
  // --sign runs in the current folder, which is not the manifest's: full paths.
  Build(Manifest("[setup]\nrequire_admin = false\n"), "--sign \"" + OsslSign(true) + "\"");
  ASSERT_EQ(Run("extract " + SetupProgram() + " -d " + project.dir.File("x")), 0);
  const std::string uninstaller = project.dir.File("x/sh_Local AppData/Programs/Sx Uninstall/" + UninstallerName());
  ASSERT_TRUE(fs::exists(uninstaller)) << "extracted where";
  // Setting the execution level changes the bytes of the uninstaller. Had it been signed first,
  // the digest in the signature would no longer match, so this check proves the order. The quotes
  // are for the blanks in the path.
  ExpectDigestMatches("'" + uninstaller + "'", project.dir.File("c.pem"));
  EXPECT_NE(ReadWholeFile(uninstaller).find("asInvoker"), std::string::npos);
}

TEST_F(SigningCli, ASigningCommandThatFailsFailsTheBuildNamingIt) {
  fs::create_directories(project.dir.File("out"));
  const std::string stub = project.dir.File("stub.exe");
  const struct {
    std::string command;
    std::string message;
  } cases[] = {
      {"false {in} {out}", "the signing command \"false\" (--sign) failed on the uninstaller with exit code 1"},
      {"sx-no-such-signer {in} {out}",
       "the signing command \"sx-no-such-signer\" (--sign) cannot be started on the uninstaller: No such file or "
       "directory"},
      {"cp {in} {out}",
       "the signing command \"cp\" (--sign) ended with 0 on the uninstaller but left it without a signature"},
      {"true {in} {out}", "ended with 0 on the uninstaller but wrote no signed file to {out}"},
      {"sh -c 'kill -9 \\$\\$' {in}", "was ended by signal 9 while it signed the uninstaller"},
  };
  // The command stands in double quotes of the outer shell, which turns \$\$ into $$; the inner sh
  // then expands that to its own process number and kills itself with signal 9. Each failure must
  // also leave the output folder empty, which the next case relies on.
  for (const auto& c : cases) {
    auto [code, out] = Output("-q build " + Manifest() + " -o " + SetupProgram() + " --stub " + stub +
                              " --uninstaller " + stub + " --sign \"" + c.command + "\"");
    EXPECT_EQ(code, 1) << c.command;
    EXPECT_TRUE(Has(out, c.message + ": nothing was built")) << out;
    EXPECT_TRUE(fs::is_empty(project.dir.File("out"))) << c.command << ": nothing is left";
  }
  // The manifest's command is named by its line.
  const std::string manifest = Manifest("[sign]\ncommand = \"false {in}\"\n");
  auto [code, out] =
      Output("-q build " + manifest + " -o " + SetupProgram() + " --stub " + stub + " --uninstaller " + stub);
  EXPECT_EQ(code, 1);
  // The source in the message is the manifest's path, line and key instead of --sign. The line is
  // 10 because Manifest() writes eight lines before the [sign] header.
  EXPECT_TRUE(Has(out, "the signing command \"false\" (" + manifest + ":10: sign.command) failed")) << out;
  // A command that could never sign is refused as the manifest is read.
  std::tie(code, out) = Output("-q build " + Manifest("[sign]\ncommand = \"sign -out {out}\"\n") + " -o " +
                               SetupProgram() + " --stub " + stub);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, ":10: sign.command does not name {in}")) << out;
}

}  // namespace
}  // namespace sx::tools
