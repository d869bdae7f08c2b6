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

bool Lists(const std::string& list, const std::string& name) {
  TStringList items;
  items.SetCommaText(list);
  return items.IndexOf(name) >= 0;
}

}  // namespace

void TSXExtractorSL::CheckTaskSwitch() {
  SetupInf.Tasks = SetupHeader->Tasks;
  const TSetupSwitches& switches = CurrentRun().Switches;
  if (!switches.TasksGiven) return;
  TStringList given, names;
  given.SetCommaText(switches.Tasks);
  for (int i = 0; i < SetupInf.Tasks.Count(); ++i) names.Add(SetupInf.Tasks.Names(i));
  // Before anything is done: an administrator's list that names what the package lacks would
  // install something other than what was asked for.
  for (const std::string& name : given)
    if (names.IndexOf(name) < 0)
      ReportCommandLineError(Format("/TASKS=%s: \"%s\" is no task of this setup (its tasks: %s).",
                                    switches.Tasks.c_str(), name.c_str(),
                                    names.Count() ? names.CommaText().c_str() : "none"));
}

bool TSXExtractorSL::ChooseTasks() {
  const TStringList& tasks = SetupInf.Tasks;
  if (tasks.Count() == 0) return true;
  const TSetupSwitches& switches = CurrentRun().Switches;
  // An upgrade keeps what the user chose for the installed version (named as this one or as
  // one of the versions it replaces).
  std::string earlierOn, earlierOff;
  bool earlier = false;
  if (!switches.TasksGiven) {
    const bool perUser = (Header->Options2 & so2PerUser) != 0;
    earlier = TUninstallINF::ReadEarlierTasks(MessageText(1), perUser, earlierOn, earlierOff);
    for (int i = 0; !earlier && i < SetupHeader->PreviousVersions.Count(); ++i)
      earlier =
          TUninstallINF::ReadEarlierTasks(ReplaceAll(SetupHeader->PreviousVersions[i], "<ProductName>", MessageText(1)),
                                          perUser, earlierOn, earlierOff);
  }
  std::string on(static_cast<size_t>(tasks.Count()), '0');
  for (int i = 0; i < tasks.Count(); ++i) {
    const std::string name = tasks.Names(i);
    const bool byDefault = tasks[i].size() > name.size() + 1 && tasks[i][name.size() + 1] == '+';
    const bool chosen = switches.TasksGiven                  ? Lists(switches.Tasks, name)
                        : earlier && Lists(earlierOn, name)  ? true
                        : earlier && Lists(earlierOff, name) ? false
                                                             : byDefault;
    on[static_cast<size_t>(i)] = chosen ? '1' : '0';
  }
  if (!switches.TasksGiven) AskTasks(MessageText(0), tasks, on);
  TStringList notChosen;
  for (int i = 0; i < tasks.Count(); ++i)
    (on[static_cast<size_t>(i)] == '1' ? SetupInf.Chosen : notChosen).Add(tasks.Names(i));
  Uninstall.Tasks = SetupInf.Chosen.CommaText();
  Uninstall.TasksNotChosen = notChosen.CommaText();
  Record("Setup Summary Code 274",
         Format("Tasks chosen: %s (%s)", SetupInf.Chosen.Count() ? Uninstall.Tasks.c_str() : "none",
                switches.TasksGiven        ? "/TASKS="
                : !CurrentRun().SilentMode ? "asked"
                : earlier                  ? "as the installed version chose"
                                           : "the package's defaults"));
  return true;
}

}  // namespace sx
