// Entry point of the uninstaller: "sxuninst [/silent] DATAFILE", as the registration of every
// product that registered it starts it.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/command_line.h"
#include "common/diagnostic_log.h"
#include "common/exit_code.h"
#include "common/setup_switches.h"
#include "common/window_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "system/file_helpers.h"
#include "system/journal.h"
#include "system/path_macros.h"
#include "system/run_guard.h"
#include "system/safe_library.h"
#include "ui/interaction.h"
#include "uninstall/uninstaller.h"

namespace __gnu_cxx {
// As in the stub: nothing reaches std::terminate, and the demangler stays out.
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace {

constexpr const char* kDataLabel = "Uninstall Data Code 270";
constexpr const char* kMessageLabel = "Uninstall Message Code 271";
constexpr const char* kFailedLabel = "Uninstall Files Code 272";
constexpr const char* kCommandLabel = "Uninstall Command Code 273";

// The setup's switches where they make sense here; the first argument without "/" is the data
// file. False when the run must not go on (the help given); a line that cannot be followed ends
// the run before any window (ReportCommandLineError raises EAbort).
bool ReadArguments(std::string& dataFile, bool& helped, bool& noRestart) {
  const sx::TSetupSwitches switches = sx::ParseSetupSwitches(sx::CommandLineArguments());
  sx::CurrentRun().SilentMode = switches.Unattended;
  dataFile = switches.ModulePath;
  if (!switches.LogFile.empty() && !sx::UseLogFile(switches.LogFile))
    sx::ReportCommandLineError("The log file \"" + switches.LogFile + "\" cannot be written.");
  if (!switches.Error.empty()) sx::ReportCommandLineError(switches.Error + "\r\n\r\n/? lists the switches.");
  if (switches.Help) {
    helped = true;
    sx::ShowHelp(sx::UninstallerSwitchesHelp());
    return false;
  }
  noRestart = switches.NoRestart;
  std::string ignored;
  auto ignore = [&ignored](const std::string& name) { ignored += (ignored.empty() ? "" : " ") + name; };
  // The setup's own: nothing here to follow them with.
  if (!switches.TargetFolder.empty()) ignore("/DIR=");
  if (!switches.PasswordFile.empty()) ignore("/PASSWORDFILE=");
  if (switches.RemovePrevious) ignore("/REMOVEPREVIOUS");
  if (switches.AllowDowngrade) ignore("/ALLOWDOWNGRADE");
  if (!ignored.empty())
    sx::Record(sx::kCommandLineLabel,
               "Switches of the setup that the uninstaller has no use for were ignored: " + ignored);
  return true;
}

// At most a few lines of a list: the notice has room for no more.
std::string Lines(const sx::TStringList& list) {
  constexpr int kShown = 6;
  std::string out;
  for (int i = 0; i < list.Count() && i < kShown; ++i) out += "\r\n" + list[i];
  if (list.Count() > kShown) out += "\r\n... and " + std::to_string(list.Count() - kShown) + " more";
  return out;
}

std::string Summary(const std::string& product, const sx::TRemovalReport& report) {
  std::string text = product + " was removed from your system (" + std::to_string(report.Removed) +
                     " files, folders and registry entries).";
  // Deleted by hand, or by a setup of the product that went elsewhere: nothing was left of them.
  if (report.Gone > 0) text += "\r\n\r\n" + std::to_string(report.Gone) + " of its files were gone already.";
  if (report.Kept.Count() > 0) text += "\r\n\r\nLeft in place:" + Lines(report.Kept);
  if (report.Scheduled.Count() > 0)
    text += "\r\n\r\nIn use, removed when you restart your machine:" + Lines(report.Scheduled);
  return text;
}

void RunAfterCommand(const sx::TUninstallData& data) {
  if (data.AfterUninstall.empty()) return;
  if (sx::RunProgram(data.AfterUninstall, data.AfterUninstallParamString)) return;
  // A document or an address rather than a program.
  const auto opened = reinterpret_cast<INT_PTR>(::ShellExecuteW(
      nullptr, L"open", sx::TWide(data.AfterUninstall),
      data.AfterUninstallParamString.empty() ? nullptr
                                             : static_cast<const wchar_t*>(sx::TWide(data.AfterUninstallParamString)),
      nullptr, SW_SHOWNORMAL));
  if (opened <= 32)
    sx::Record(kCommandLabel, "The command after the uninstall, \"" + data.AfterUninstall + "\", cannot be started.");
}

// How the uninstall ended; its messages are told on the way.
sx::TRunOutcome Uninstall(const std::string& dataFile, bool noRestart, bool& restart, sx::TRunGuard& guard) {
  using sx::TRunOutcome;
  if (dataFile.empty()) {
    sx::ReportError(kDataLabel,
                    "No uninstall data file was named. The uninstaller is started with the data file of "
                    "the product to remove, as the system's list of installed programs does.");
    return TRunOutcome::Failed;
  }
  // A data file that is gone can name nothing to remove; what still names it, its
  // registration, goes, so that the product leaves the list and upgrades are not stopped by it.
  const std::string fullPath = sx::FullPathName(dataFile).empty() ? dataFile : sx::FullPathName(dataFile);
  bool guarded = false;
  if (!sx::FileExists(fullPath)) {
    const sx::TUninstallScope scope = sx::ScopeOfThisProgram();
    if (!guard.Take(scope.PerUser ? sx::TGuardScope::User : sx::TGuardScope::Machine,
                    "the uninstaller of " + dataFile)) {
      sx::Notify(kMessageLabel, sx::GuardTakenText(guard.Holder()), sx::TNoticeIcon::Warning);
      return TRunOutcome::AlreadyRunning;
    }
    guarded = true;
    const std::vector<std::string> removed = sx::RemoveRegistrationsNaming(fullPath, scope);
    if (!removed.empty()) {
      std::string names;
      for (const std::string& name : removed) names += (names.empty() ? "" : ", ") + name;
      sx::Notify(kMessageLabel, sx::Format("The uninstall data file \"%s\" is gone, and with it the list of what the "
                                           "setup made: nothing else could be removed. The registration that named "
                                           "it (%s) was removed.",
                                           fullPath.c_str(), names.c_str()));
      return TRunOutcome::Completed;
    }
  }
  std::unique_ptr<sx::TUninstaller> uninstaller;
  try {
    uninstaller = std::make_unique<sx::TUninstaller>(dataFile, sx::MachineFolderGuard(), sx::ScopeOfThisProgram());
  } catch (const sx::EAbort&) {
    throw;
  } catch (const std::exception& error) {
    sx::ReportError(kDataLabel, error.what());
    return TRunOutcome::Failed;
  }
  const sx::TUninstallData& data = uninstaller->Data();
  // One setup or uninstaller at a time, before anything changes: a setup of this product that
  // is running would be left registered with its files gone. A product registered only for its
  // user takes that user's guard.
  const bool perUser = !data.UninstallKeys.empty() && std::all_of(data.UninstallKeys.begin(), data.UninstallKeys.end(),
                                                                  [](const auto& each) { return each.User; });
  if (!guarded && !guard.Take(perUser ? sx::TGuardScope::User : sx::TGuardScope::Machine,
                              "the uninstaller of " + (data.ProgramName.empty() ? dataFile : data.ProgramName))) {
    sx::Notify(kMessageLabel, sx::GuardTakenText(guard.Holder()), sx::TNoticeIcon::Warning);
    return TRunOutcome::AlreadyRunning;
  }
  // A setup of this product that was killed half-way is undone first: its files may be among
  // those to remove. Only once the data file is known to be the product's own, and only that
  // product's runs.
  if (!data.ProgramName.empty()) sx::RecoverAbandonedRuns(data.ProgramName);
  const std::string product = data.ProgramName.empty() ? std::string("The product") : data.ProgramName;
  const std::string caption = data.ProgramName.empty() ? std::string("Uninstall") : "Uninstall " + data.ProgramName;
  if (!sx::Ask(nullptr, caption, "Do you want to remove " + product + " from your system?", sx::TUnattendedAnswer::Yes))
    return TRunOutcome::Cancelled;

  sx::TRemovalReport report;
  sx::RunWithProgress(caption, "Removing " + product + ". Please wait...", false, [&](sx::TProgressDlg* dialog) {
    report = uninstaller->Run([dialog](int percent) {
      if (!dialog) return;
      dialog->SetProgress(percent);
      sx::ProcessOneMessage();
    });
    if (dialog) dialog->Finish(true);
  });
  if (report.Failed.Count() > 0) {
    std::string text = product +
                       " could not be removed completely. These could not be removed:" + Lines(report.Failed) +
                       "\r\n\r\nIt stays registered: close the programs that use them, then uninstall it again.";
    if (report.Scheduled.Count() > 0)
      text += "\r\n\r\nIn use, removed when you restart your machine:" + Lines(report.Scheduled);
    sx::ReportError(kFailedLabel, text);
    return TRunOutcome::Failed;
  }
  RunAfterCommand(data);
  sx::Notify(kMessageLabel, Summary(product, report));
  restart = report.Scheduled.Count() > 0;
  if (restart && !noRestart) sx::OfferRestart();
  return TRunOutcome::Completed;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sx::RestrictDllSearch();
  // The run's state, the current run for the whole program.
  sx::TRunState run;
  sx::TCurrentRun current(run);
  run.DefaultLogFile = sx::DiagnosticLogPath(sx::GetProgramPath());
  sx::TRunOutcome outcome = sx::TRunOutcome::Failed;
  bool restart = false;
  // Held until the program ends.
  sx::TRunGuard guard;
  try {
    std::string dataFile;
    bool helped = false, noRestart = false;
    if (ReadArguments(dataFile, helped, noRestart))
      outcome = Uninstall(dataFile, noRestart, restart, guard);
    else if (helped)
      outcome = sx::TRunOutcome::Completed;
  } catch (...) {
    // Told already (an error in the log ends an unattended run), or nothing could be told.
  }
  sx::FinishDiagnosticLog(sx::GetProgramPath());
  return sx::ExitCodeFor(outcome, restart);
}
