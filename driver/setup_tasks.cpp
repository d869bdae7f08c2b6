// The tasks the user may choose: the command line's, else the installed version's choice or the
// package's defaults, offered interactively. A setup INF section "Name:TASK" is applied only for
// a chosen TASK.
#include "common/command_line.h"
#include "common/run_state.h"
#include "common/setup_switches.h"
#include "common/text_helpers.h"
#include "driver/setup_extractor.h"
#include "rtl/format.h"
#include "ui/interaction.h"

namespace sx {

namespace {

// The item of a comma-separated List that starts at At, and At moved past it.
std::string_view NextItem(std::string_view list, size_t& at) {
  const size_t comma = std::min(list.find(',', at), list.size());
  const std::string_view item = Trim(list.substr(at, comma - at));
  at = comma + 1;
  return item;
}

bool Lists(std::string_view list, std::string_view name) {
  for (size_t at = 0; at < list.size();)
    if (SameText(NextItem(list, at), name)) return true;
  return false;
}

}  // namespace

void TSXExtractorSL::CheckTaskSwitch() {
  const TStringList& tasks = SetupInf.Tasks = SetupHeader->Tasks;
  const std::string& given = CurrentRun().Switches.Tasks;
  // Before anything is done: an administrator's list that names what the package lacks would
  // install something other than what was asked for.
  for (size_t at = 0; at < given.size();) {
    const std::string_view name = NextItem(given, at);
    if (name.empty() || tasks.IndexOfName(name) >= 0) continue;
    std::string names;
    for (int i = 0; i < tasks.Count(); ++i) names.append(i ? "," : "").append(tasks.Names(i));
    ReportCommandLineErrorFormat("/TASKS=%s: \"%.*s\" is no task of this setup (its tasks: %s).", given.c_str(),
                                 static_cast<int>(name.size()), name.data(), names.empty() ? "none" : names.c_str());
  }
}

bool TSXExtractorSL::ChooseTasks() {
  const TStringList& tasks = SetupInf.Tasks;
  if (tasks.Count() == 0) return true;
  const TSetupSwitches& switches = CurrentRun().Switches;
  // An upgrade keeps what the user chose for the installed version of the product.
  std::string earlierOn, earlierOff;
  const bool earlier =
      !switches.TasksGiven &&
      TUninstallINF::ReadEarlierTasks(MessageText(1), (Header->Options2 & so2PerUser) != 0, earlierOn, earlierOff);
  std::string on;
  for (int i = 0; i < tasks.Count(); ++i) {
    const std::string name = tasks.Names(i);
    const bool chosen = switches.TasksGiven                                 ? Lists(switches.Tasks, name)
                        : Lists(earlierOn, name) || Lists(earlierOff, name) ? Lists(earlierOn, name)
                                                                            : tasks[i][name.size() + 1] == '+';
    on += chosen ? '1' : '0';
  }
  if (!switches.TasksGiven) AskTasks(MessageText(0), tasks, on);
  std::string& chosen = Uninstall.Tasks;
  for (int i = 0; i < tasks.Count(); ++i) {
    const std::string name = tasks.Names(i);
    const bool yes = on[static_cast<size_t>(i)] == '1';
    std::string& list = yes ? chosen : Uninstall.TasksNotChosen;
    list.append(list.empty() ? "" : ",").append(name);
    if (yes) SetupInf.Chosen.Add(name);
  }
  RecordFormat("Setup Summary Code 274", "Tasks chosen: %s (%s)", chosen.empty() ? "none" : chosen.c_str(),
               switches.TasksGiven        ? "/TASKS="
               : !CurrentRun().SilentMode ? "asked"
               : earlier                  ? "as the installed version chose"
                                          : "the package's defaults");
  return true;
}

}  // namespace sx
