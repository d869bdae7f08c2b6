// The setup program's command line: the module argument and the switches that administrators
// type for unattended deployment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sx {

// The log's label of what the command line asked for and could not be done, and of the
// switches that were ignored.
inline constexpr const char* kCommandLineLabel = "Command Line Code 268";

struct TSetupSwitches {
  // The first argument that is no switch: a module whose package is used.
  std::string ModulePath;
  bool Unattended = false;      // /S, /SILENT, /VERYSILENT, /QUIET
  std::string TargetFolder;     // /DIR=folder, or /D=folder last on the line (path macros allowed)
  std::string LogFile;          // /LOG=file
  std::string PasswordFile;     // /PASSWORDFILE=file
  std::string Language;         // /LANG=tag: the package's language to show
  bool NoRestart = false;       // /NORESTART
  bool RemovePrevious = false;  // /REMOVEPREVIOUS
  bool AllowDowngrade = false;  // /ALLOWDOWNGRADE
  bool Help = false;            // /? or /HELP
  // /TASKS=a,b: exactly these of the package's tasks; "/TASKS=" none of them.
  bool TasksGiven = false;
  std::string Tasks;
  // What makes the command line one that must not run, a line for each problem: a switch this
  // setup does not know, a known one given wrongly ("/S=1", "/DIR" without "=folder"), a word
  // that is no switch after the module. Empty when the line can be followed.
  std::string Error;
};

// Arguments without the program's own name, as SplitCommandLine gives them. A switch begins
// with "/" or "-"; its name is case-insensitive.
TSetupSwitches ParseSetupSwitches(const std::vector<std::string>& args);

// The help text of /?: the setup's switches (or the uninstaller's), and every exit code.
std::string SetupSwitchesHelp();
std::string UninstallerSwitchesHelp();

// Whether a switch of this name ("password", "PassPhrase", "/PASSWORDFILE") may carry a secret:
// its value never reaches the log.
bool IsSecretSwitch(std::string_view name);

// LINE (a whole command line, the program's name first) as the log shows it: the value of
// every switch that may carry a secret, and the words after it up to the next switch, as ***.
std::string CommandLineForLog(std::string_view line);

// Why Folder (a /DIR= folder, its macros expanded) cannot name a target folder as it is
// written, worded to follow its name: a relative path, "." or ".." parts, a drive root. Empty
// when it can. Where the folder lies is the rule of system/product_folder.h.
std::string TargetFolderProblem(std::string_view folder);
// The advice for a value that the system split at its blanks.
extern const char* const kQuoteAdvice;

}  // namespace sx
