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
         "/?  (or /HELP)\r\n    Show this window.\r\n\r\n"
         "Exit codes: 0 completed, 1 cancelled, 2 stopped by the package's plug-in, 5 administrator rights "
         "missing, 8 error, 3010 completed with a restart needed.";
}

}  // namespace sx
