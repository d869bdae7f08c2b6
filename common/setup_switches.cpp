#include "common/setup_switches.h"

#include "common/command_line.h"
#include "common/exit_code.h"
#include "rtl/format.h"
#include "rtl/string_list.h"

namespace sx {

namespace {

enum class TSwitchForm {
  Flag,        // /S: no value
  Value,       // /LOG=file: a value that is not empty
  RestOfLine,  // /D=folder: the value runs to the end of the line, blanks and all
  List,        // /TASKS=a,b: a value that may be empty (none), given or not (Flag)
};

// One switch: the parser and both help texts read this table, so that they cannot disagree.
struct TSwitchInfo {
  const char* Names;  // its name, then its other names, in lower case, each followed by "|"
  TSwitchForm Form;
  bool TSetupSwitches::*Flag;
  std::string TSetupSwitches::*Text;
  const char* Usage;  // its line in the help; nullptr: another switch's line names it
  const char* Help;
  bool Uninstaller;  // the uninstaller follows it too (it names the others as ignored)
};

constexpr TSwitchInfo kSwitches[] = {
    {"s|silent|verysilent|quiet|", TSwitchForm::Flag, &TSetupSwitches::Unattended, nullptr,
     "/S  (or /SILENT, /VERYSILENT, /QUIET)", "Run unattended: no windows; the exit code tells the outcome.", true},
    {"dir|", TSwitchForm::Value, nullptr, &TSetupSwitches::TargetFolder,
     "/DIR=folder  (or /D=folder, last on the line)", "Install into this folder (path macros allowed), without asking.",
     false},
    // As other setups have it: /D= comes last and takes the rest of the line, blanks and all.
    {"d|", TSwitchForm::RestOfLine, nullptr, &TSetupSwitches::TargetFolder, nullptr, nullptr, false},
    {"log|", TSwitchForm::Value, nullptr, &TSetupSwitches::LogFile, "/LOG=file",
     "Write the log to this file (created with its folder).", true},
    {"passwordfile|", TSwitchForm::Value, nullptr, &TSetupSwitches::PasswordFile, "/PASSWORDFILE=file",
     "Read the password of an encrypted package from the first line of this file.", false},
    {"lang|", TSwitchForm::Value, nullptr, &TSetupSwitches::Language, "/LANG=language",
     "Show the package's texts in this language (\"de\", \"pt-BR\") instead of the user's.", false},
    {"norestart|", TSwitchForm::Flag, &TSetupSwitches::NoRestart, nullptr, "/NORESTART",
     "Never ask for or start a restart; exit code 3010 says that one is needed.", true},
    {"removeprevious|", TSwitchForm::Flag, &TSetupSwitches::RemovePrevious, nullptr, "/REMOVEPREVIOUS",
     "Unattended: remove earlier versions through their silent uninstallers.", false},
    {"allowdowngrade|", TSwitchForm::Flag, &TSetupSwitches::AllowDowngrade, nullptr, "/ALLOWDOWNGRADE",
     "Install over a later version of the product that is installed.", false},
    {"tasks|", TSwitchForm::List, &TSetupSwitches::TasksGiven, &TSetupSwitches::Tasks, "/TASKS=name,name",
     "Choose exactly these of the package's tasks (/TASKS= none); without it, the defaults or the earlier choice.",
     false},
    {"?|help|", TSwitchForm::Flag, &TSetupSwitches::Help, nullptr, "/?  (or /HELP)",
     "Show this text (unattended: write it to the log and to standard output).", true},
};

bool IsSwitchWord(std::string_view word) { return !word.empty() && (word[0] == '/' || word[0] == '-'); }

const TSwitchInfo* FindSwitch(std::string_view name) {
  for (const TSwitchInfo& info : kSwitches) {
    for (std::string_view names = info.Names; !names.empty();) {
      const size_t bar = names.find('|');
      if (names.substr(0, bar) == name) return &info;
      names.remove_prefix(bar + 1);
    }
  }
  return nullptr;
}

// The switch as the log may show it: a secret's value as ***.
std::string Shown(std::string_view word) {
  const size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals + 1 == word.size() || !IsSecretSwitch(word.substr(0, equals)))
    return std::string(word);
  return Format("%.*s***", static_cast<int>(equals + 1), word.data());
}

// "/DIR", the switch's first name as the help writes it.
std::string Spelled(const TSwitchInfo& info) {
  const std::string_view names = info.Names;
  std::string spelled = Format("/%.*s", static_cast<int>(names.find('|')), names.data());
  for (char& c : spelled) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return spelled;
}

void AddError(TSetupSwitches& switches, const std::string& problem) {
  if (!switches.Error.empty()) switches.Error += "\r\n";
  switches.Error += problem;
}

std::string Help(const char* usage, bool uninstaller) {
  std::string text = usage;
  for (const TSwitchInfo& info : kSwitches)
    if (info.Usage && (info.Uninstaller || !uninstaller))
      text.append(info.Usage).append("\r\n    ").append(info.Help).append("\r\n");
  text.append("A switch begins with / or -, in any case.\r\n\r\n").append(ExitCodesHelp(uninstaller));
  return text;
}

}  // namespace

const char* const kQuoteAdvice = "a value with blanks is quoted, as in /DIR=\"C:\\Program Files\\App\"";

bool IsSecretSwitch(std::string_view name) {
  const std::string lower = LowerCase(name);
  return lower.find("pass") != std::string::npos || lower.find("pwd") != std::string::npos;
}

TSetupSwitches ParseSetupSwitches(const std::vector<std::string>& args) {
  TSetupSwitches switches;
  // A secret's words that the system split at blanks: neither the module nor named anywhere.
  bool afterSecret = false, secretTold = false;
  bool moduleSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsSwitchWord(arg)) {
      if (arg.empty()) continue;  // "" stands for nothing
      if (afterSecret) {
        if (!secretTold)
          AddError(switches,
                   Format("%s is followed by words that are no switch: %s.", Shown(args[i - 1]).c_str(), kQuoteAdvice));
        secretTold = true;
      } else if (!moduleSeen) {
        switches.ModulePath = arg;
        moduleSeen = true;
      } else {
        AddError(switches,
                 Format("\"%s\" is no switch, and the module to read the package from is named before it (\"%s\"): %s.",
                        arg.c_str(), switches.ModulePath.c_str(), kQuoteAdvice));
      }
      continue;
    }
    const size_t equals = arg.find('=');
    const bool hasValue = equals != std::string::npos;
    const std::string name = LowerCase(std::string_view(arg).substr(1, hasValue ? equals - 1 : std::string::npos));
    afterSecret = hasValue && IsSecretSwitch(name);
    secretTold = false;
    const TSwitchInfo* info = FindSwitch(name);
    if (!info) {
      if (IsSecretSwitch(name))
        AddError(switches, Format("%s is not a switch of this setup: the password of an encrypted package is read "
                                  "from a file, with /PASSWORDFILE=file.",
                                  Shown(arg).c_str()));
      else
        AddError(switches, Format("\"%s\" is not a switch of this setup (/? lists them).", arg.c_str()));
      continue;
    }
    if (info->Form == TSwitchForm::Flag) {
      if (hasValue)
        AddError(switches, Format("%s: %s takes no value.", Shown(arg).c_str(), Spelled(*info).c_str()));
      else
        switches.*(info->Flag) = true;
      continue;
    }
    std::string value = hasValue ? arg.substr(equals + 1) : std::string();
    if (info->Form == TSwitchForm::RestOfLine)
      for (++i; i < args.size(); ++i) value.append(" ").append(args[i]);
    if (info->Form == TSwitchForm::List && hasValue) switches.*(info->Flag) = true;
    if (value.empty() && !(info->Form == TSwitchForm::List && hasValue))
      AddError(switches, Format("%s needs a value: %s=...", Shown(arg).c_str(), Spelled(*info).c_str()));
    else
      switches.*(info->Text) = value;
  }
  return switches;
}

std::string SetupSwitchesHelp() { return Help("Usage: setup [switches] [module]\r\n\r\n", false); }

std::string UninstallerSwitchesHelp() {
  return Help(
      "Usage: qvUninst [switches] DATAFILE\r\n\r\n"
      "DATAFILE\r\n    The uninstall data file of the product to remove, as its registration names it.\r\n",
      true);
}

std::string CommandLineForLog(std::string_view line) {
  std::string shown;
  size_t copied = 0;
  bool afterSecret = false;
  for (const TCommandLineWord& word : SplitCommandLine(line)) {
    std::string masked = "***";
    if (IsSwitchWord(word.Text)) {
      masked = Shown(word.Text);
      afterSecret = masked != word.Text;
      if (!afterSecret) continue;
    } else if (!afterSecret) {
      continue;
    }
    shown.append(line.substr(copied, word.Start - copied)).append(masked);
    copied = word.End;
  }
  shown.append(line.substr(copied));
  return shown;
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
      return Format("holds \"%.*s\": name the folder itself, as in /DIR=C:\\Apps\\Product",
                    static_cast<int>(part.size()), part.data());
    named = named || !part.empty();
    start = end + 1;
  }
  if (!named) return "is the root of a drive or a share, which belongs to everything on it";
  return "";
}

}  // namespace sx
