#include "common/setup_switches.h"

#include "rtl/string_list.h"

namespace sx {

namespace {

// "/NAME=value" split at the first "=", the name without its slash (Value stays as it was when
// there is no "=").
void SplitSwitch(const std::string& arg, std::string& name, std::string& value, bool& hasValue) {
  const size_t equals = arg.find('=');
  hasValue = equals != std::string::npos;
  name = LowerCase(std::string_view(arg).substr(1, hasValue ? equals - 1 : std::string::npos));
  if (hasValue) value.assign(arg, equals + 1);
}

}  // namespace

TSetupSwitches ParseSetupSwitches(const std::vector<std::string>& args) {
  TSetupSwitches switches;
  bool moduleSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '/') {
      if (!moduleSeen) switches.ModulePath = arg;
      moduleSeen = true;
      continue;
    }
    std::string name, value;
    bool hasValue = false;
    SplitSwitch(arg, name, value, hasValue);
    std::string* text = nullptr;
    if (name == "dir" || name == "d")
      text = &switches.TargetFolder;
    else if (name == "log")
      text = &switches.LogFile;
    else if (name == "passwordfile")
      text = &switches.PasswordFile;
    if (name == "d") {
      // As other setups have it: /D= comes last and takes the rest of the line, blanks and all.
      for (++i; i < args.size(); ++i) value += " " + args[i];
    }
    if (text) {
      if (value.empty() && switches.Error.empty()) switches.Error = arg + " needs a value: /" + name + "=...";
      *text = value;
      continue;
    }
    bool* flag = nullptr;
    if (name == "s" || name == "silent" || name == "verysilent" || name == "quiet")
      flag = &switches.Unattended;
    else if (name == "norestart")
      flag = &switches.NoRestart;
    else if (name == "removeprevious")
      flag = &switches.RemovePrevious;
    else if (name == "?" || name == "help")
      flag = &switches.Help;
    if (flag && !hasValue)
      *flag = true;
    else
      switches.Unknown.push_back(arg);
  }
  return switches;
}

std::string SetupSwitchesHelp() {
  return "Usage: setup [switches] [module]\r\n\r\n"
         "/S  (or /SILENT, /VERYSILENT, /QUIET)\r\n    Run unattended: no windows; the exit code tells the outcome.\r\n"
         "/DIR=folder  (or /D=folder, last on the line)\r\n    Install into this folder (path macros allowed), without "
         "asking.\r\n"
         "/LOG=file\r\n    Write the setup's log to this file (created with its folder).\r\n"
         "/PASSWORDFILE=file\r\n    Read the password of an encrypted package from the first line of this file.\r\n"
         "/NORESTART\r\n    Never ask for or start a restart; exit code 3010 says that one is needed.\r\n"
         "/REMOVEPREVIOUS\r\n    Unattended: remove earlier versions through their silent uninstallers.\r\n"
         "/?  (or /HELP)\r\n    Show this text (unattended: write it to the log and to standard output).\r\n\r\n"
         "Exit codes: 0 completed, 1 cancelled, 2 stopped by the package's plug-in, 5 administrator rights "
         "missing, 8 error, 3010 completed with a restart needed.";
}

std::string TargetFolderProblem(std::string_view folder) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  size_t root = 0;
  const bool drive = folder.size() >= 3 && folder[1] == ':' && separator(folder[2]) &&
                     ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
  if (drive) {
    root = 3;
  } else if (folder.size() > 2 && separator(folder[0]) && separator(folder[1]) && folder[2] != '?' &&
             folder[2] != '.') {
    // \\server\share: the share is the root.
    const size_t server = folder.find_first_of("\\/", 2);
    const size_t share = server == std::string_view::npos ? server : folder.find_first_of("\\/", server + 1);
    if (server == std::string_view::npos || server == 2 || share == server + 1) return "is not a full path";
    root = share == std::string_view::npos ? folder.size() : share + 1;
  } else {
    return "is not a full path: give a drive letter or a network share, as in /DIR=C:\\Apps\\Product";
  }
  bool named = false;
  for (size_t start = root; start < folder.size();) {
    size_t end = start;
    while (end < folder.size() && !separator(folder[end])) ++end;
    const std::string_view part = folder.substr(start, end - start);
    if (part == "." || part == "..")
      return "holds \"" + std::string(part) + "\": name the folder itself, as in /DIR=C:\\Apps\\Product";
    named = named || !part.empty();
    start = end + 1;
  }
  if (!named) return "is the root of a drive or a share, which belongs to everything on it";
  return "";
}

}  // namespace sx
