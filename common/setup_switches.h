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
  // The first argument that does not begin with "/": a module whose package is used.
  std::string ModulePath;
  bool Unattended = false;      // /S, /SILENT, /VERYSILENT, /QUIET
  std::string TargetFolder;     // /DIR=folder, or /D=folder last on the line (path macros allowed)
  std::string LogFile;          // /LOG=file
  std::string PasswordFile;     // /PASSWORDFILE=file
  bool NoRestart = false;       // /NORESTART
  bool RemovePrevious = false;  // /REMOVEPREVIOUS
  bool Help = false;            // /? or /HELP
  // Switches this setup does not know: ignored, and named in the log.
  std::vector<std::string> Unknown;
  // A known switch given wrongly ("/DIR=" without a folder): the run must not start.
  std::string Error;
};

// Arguments without the program's own name, as the system splits the command line.
TSetupSwitches ParseSetupSwitches(const std::vector<std::string>& args);

// The window text of /?.
std::string SetupSwitchesHelp();

// Why Folder (a /DIR= folder, its macros expanded) cannot name a target folder as it is
// written, worded to follow its name: a relative path, "." or ".." parts, a drive root. Empty
// when it can. Where the folder lies is the rule of system/product_folder.h.
std::string TargetFolderProblem(std::string_view folder);

}  // namespace sx
