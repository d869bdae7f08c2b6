// sxpack: builds setup programs from a manifest, and reads them back.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>

#include "rtl/exceptions.h"
#include "tools/codepage.h"
#include "tools/commands.h"
#include "tools/manifest.h"
#include "tools/resource_limits.h"
#include "tools/winget.h"

// Ends with 2 for a command line that cannot be used, 1 for an exception caught while a command
// runs, and otherwise with what the command's own function returns. The options are bound by
// reference to the locals declared here; CLI11 fills them during app.parse, so these must live
// until the command has run and hold their defaults before parsing.
int main(int argc, char** argv) {
  using namespace sx::tools;
  CLI::App app{"sxpack: builds self-extracting setup programs and reads them back", "sxpack"};
  // Exactly one command: the dispatch below takes the first one it finds set and relies on there
  // being no second.
  app.require_subcommand(1);
  // -q and -v may also follow the command, as users type them.
  app.fallthrough();
  // CLI11 reports --version, like --help, by throwing a ParseError whose exit code is 0, so both
  // end in the handler around app.parse.
  app.set_version_flag("--version", std::string("sxpack ") + SX_VERSION);
  TCommonOptions common;
  app.add_flag("-q,--quiet", common.Quiet, "Print nothing but warnings and errors");
  app.add_flag("-v,--verbose", common.Verbose, "Print every file handled");

  TBuildCommand build;
  CLI::App* buildCmd = app.add_subcommand("build", "Build a setup program (or a resource-only module) from a manifest");
  buildCmd->add_option("manifest", build.Manifest, "The package manifest (TOML)")->required()->check(CLI::ExistingFile);
  buildCmd->add_option("-o,--output", build.Output, "The file to write")->required();
  buildCmd->add_option("--stub", build.Stub,
                       "The setup stub to put the package into (default: $SXPACK_STUB, then "
                       "../share/sx/sxstub.exe, then ../win32/sxstub.exe beside sxpack)");
  buildCmd->add_option("--uninstaller", build.Uninstaller,
                       "The uninstaller that a package registering one ships (default: $SXPACK_UNINSTALLER, then "
                       "sxuninst.exe beside the stub)");
  buildCmd->add_option("--level", build.Level, "Compression level, 0 to 12")->check(CLI::Range(0, 12));
  buildCmd->add_option("--silent", build.Silent,
                       "true: an unattended setup, false: an interactive one (overrides the manifest)");
  buildCmd->add_flag("--strict", build.Strict,
                     "Treat the warnings about the manifest and the setup INF as errors (as [package] strict = true)");
  buildCmd->add_flag("--module-only", build.ModuleOnly,
                     "Write a resource-only DLL that the stub takes as its argument");
  buildCmd
      ->add_option("--threads", build.Threads,
                   "Compressor threads (default: $SXPACK_THREADS, then [package] threads, then one per CPU that "
                   "this process may run on; 0: one per CPU; never more than those CPUs)")
      ->check(CLI::Range(0, 4096));
  // The text is parsed twice: the check runs first and turns a bad size into a usage error, then
  // the callback parses the accepted text again to store the number.
  buildCmd
      ->add_option_function<std::string>(
          "--memory", [&](const std::string& text) { build.Memory = ParseMemorySize(text); },
          "The most memory the build may take, as 1500M or 1.5G (besides the limits of its cgroup and ulimit, "
          "which hold without it)")
      ->check(CLI::Validator(
          [](std::string& text) {
            // EBadInput is no CLI::ParseError, so letting it out of here would pass by the handler
            // around app.parse. An empty string tells CLI11 that the value is good; any other
            // string is its error message.
            try {
              ParseMemorySize(text);
              return std::string();
            } catch (const EBadInput& e) {
              return std::string(e.what());
            }
          },
          "SIZE"));
  buildCmd->add_option("--sign", build.Sign,
                       "Sign the uninstaller and the setup program with this command, run without a shell, {in} "
                       "and {out} standing for the file to sign and the signed file (overrides [sign] command; "
                       "\"\" signs nothing)");

  TWingetCommand winget;
  CLI::App* wingetCmd = app.add_subcommand(
      "winget", "Write the package manager's manifests (version, installer, default locale) of a setup program");
  wingetCmd->add_option("program", winget.Program, "The setup program, as built")->required()->check(CLI::ExistingFile);
  wingetCmd->add_option("-m,--manifest", winget.Manifest, "The manifest it was built from")
      ->required()
      ->check(CLI::ExistingFile);
  wingetCmd->add_option("--url", winget.Url, "Where the package manager downloads the setup program (https://...)")
      ->required();
  wingetCmd->add_option("-d,--dir", winget.Out, "The folder to write the three files into (default: .)");
  wingetCmd->add_option("--id", winget.Identifier,
                        "The package identifier, Publisher.Product (overrides [winget] package_identifier)");

  // Shared by list, info, extract and verify, which bind their options to the same variables. That
  // works because one run has one command.
  std::string file, password, passwordFile, passwordEnv;
  TExtractCommand extract;
  bool json = false;
  // CodePage sits in the common options but is offered to the commands that read a package through
  // this helper. The build and winget commands have no --codepage and see the value that
  // TCommonOptions starts with.
  auto addFile = [&](CLI::App* cmd) {
    cmd->add_option("file", file, "A setup program or a resource-only module")->required()->check(CLI::ExistingFile);
    cmd->add_option("--codepage", common.CodePage,
                    "Code page of the names and the password in the package (default 1252)");
  };
  // A password on the command line shows in the process list of the machine: a file or a
  // variable does not.
  auto addPassword = [&](CLI::App* cmd) {
    CLI::Option* fileOption =
        cmd->add_option("--password-file", passwordFile, "The package password: the first line of this file");
    CLI::Option* envOption =
        cmd->add_option("--password-env", passwordEnv, "The package password: the value of this environment variable");
    CLI::Option* plain = cmd->add_option("--password", password,
                                         "The package password itself (other users of the machine can see it: "
                                         "prefer --password-file or --password-env)");
    // With the exclusion on the next line, each pair of the three password options is ruled out,
    // since CLI11 applies an exclusion in both directions. At most one source is therefore set
    // when the password is read.
    plain->excludes(fileOption)->excludes(envOption);
    fileOption->excludes(envOption);
  };
  CLI::App* listCmd = app.add_subcommand("list", "List the files of a package");
  addFile(listCmd);
  CLI::App* infoCmd = app.add_subcommand(
      "info", "Show the package's settings under the manifest's key names, and the program's identity");
  addFile(infoCmd);
  infoCmd->add_flag("--json", json, "As JSON");
  CLI::App* extractCmd = app.add_subcommand("extract", "Write every file of a package under a folder");
  addFile(extractCmd);
  extractCmd
      ->add_option("-d,--dir", extract.Dir,
                   "The folder to write into; nothing is written outside it, and no "
                   "symbolic link inside it is followed or replaced")
      ->required();
  extractCmd->add_flag("--overwrite", extract.Overwrite,
                       "Replace files that are already there (without it they are "
                       "refused, and nothing is extracted)");
  addPassword(extractCmd);
  CLI::App* verifyCmd = app.add_subcommand("verify", "Decode every file, check the image checksum, and report damage");
  addFile(verifyCmd);
  addPassword(verifyCmd);

  // Comes before parsing, which would report a missing command as an error instead of showing the
  // help. The status is still 2, as nothing was done.
  if (argc < 2) {
    std::printf("%s", app.help().c_str());
    return 2;
  }
  // The first word that is no option is the command: name a wrong one as such.
  for (int i = 1; i < argc; ++i) {
    // The options that belong before the command (-q, -v, --help, --version) are flags without a
    // value, so the first word without a dash is the command: in "-q build a.toml" it is "build".
    // An option with a value must follow its command, or its value would be taken for one.
    if (argv[i][0] == '-') continue;
    bool known = false;
    // The empty filter makes CLI11 return every registered command; the overload without an
    // argument returns those already parsed, which would be none at this point.
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == argv[i];
    if (!known) {
      std::fprintf(stderr,
                   "sxpack: unknown command \"%s\": the commands are build, list, info, extract, verify and winget "
                   "(sxpack --help tells more)\n",
                   argv[i]);
      return 2;
    }
    // Later words are the command's own arguments, such as file names, and must not be compared
    // with the command names.
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the error message and returns CLI11's code. Its
    // various error codes are folded into 2, which keeps them apart from the 1 of a command that
    // failed.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  try {
    // Read inside this try, after parsing, so that a failure to get the password is reported like
    // one of the command itself.
    if (!passwordFile.empty()) password = ReadPasswordFile(passwordFile);
    if (!passwordEnv.empty()) password = ReadPasswordVariable(passwordEnv);
    // A CLI::App converts to true when its command was given on the command line.
    if (*buildCmd) return RunBuild(build, common);
    if (*listCmd) return RunList(file, common);
    if (*infoCmd) return RunInfo(file, json, common);
    if (*extractCmd) {
      // RunExtract takes its password within the command's structure, while RunVerify takes it as
      // an argument, so the shared variable is copied here.
      extract.Password = password;
      return RunExtract(file, extract, common);
    }
    if (*verifyCmd) return RunVerify(file, password, common);
    if (*wingetCmd) return RunWinget(winget, common);
  } catch (const EBadInput& e) {
    std::fprintf(stderr, "sxpack: %s\n", e.what());
    return 1;
  } catch (const ECodePageError& e) {
    std::fprintf(stderr, "sxpack: %s\n", e.what());
    return 1;
  } catch (const sx::Exception& e) {
    std::fprintf(stderr, "sxpack: %s\n", e.what());
    return 1;
  } catch (const std::filesystem::filesystem_error& e) {
    // The path and the system's reason, without the library's wording around them.
    std::fprintf(stderr, "sxpack: %s: %s\n", e.path1().c_str(), e.code().message().c_str());
    return 1;
  } catch (const std::exception& e) {
    // Must stay the last handler: filesystem_error also derives from std::exception, and handlers
    // are tried in order, so placing this one earlier would lose the path in the message. It also
    // reports the std::runtime_error that the translations and the winget code raise.
    std::fprintf(stderr, "sxpack: %s\n", e.what());
    return 1;
  }
  // Reached when no branch above matched the command. A command registered with add_subcommand but
  // not dispatched in the try block would end here without a message.
  return 2;
}
