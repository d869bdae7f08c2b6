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
#include "common/shown_text.h"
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

// Labels that go with the messages to ReportError, Record and Notify, one for each stage of the
// run.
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
  // The uninstaller speaks the language that the setup chose.
  if (!switches.Language.empty()) ignore("/LANG=");
  if (!ignored.empty())
    sx::Record(sx::kCommandLineLabel,
               "Switches of the setup that the uninstaller has no use for were ignored: " + ignored);
  return true;
}

// At most a few lines of a list: the notice has room for no more.
std::string Lines(const sx::TStringList& list) {
  // Each line brings its own line break in front, so the result can follow a colon directly. A
  // list of eight gives six lines and "... and 2 more"; a list of six gives no such tail.
  constexpr int kShown = 6;
  std::string out;
  for (int i = 0; i < list.Count() && i < kShown; ++i) out += "\r\n" + list[i];
  if (list.Count() > kShown) out += "\r\n... and " + std::to_string(list.Count() - kShown) + " more";
  return out;
}

constexpr const char* kLeftInPlace = "Left in place:";
constexpr const char* kRemovedAtRestart = "In use, removed when you restart your machine:";

// "\r\n\r\nHEADING" (shown: in the user's language) and the list's lines, when it has any.
void AddList(std::string& text, int heading, const char* english, const sx::TStringList& list, bool shown = true) {
  if (list.Count() > 0)
    text.append("\r\n\r\n").append(shown ? sx::ShownText(heading, english) : english).append(Lines(list));
}

// The notice after the removal: Shown in the user's language, else the log's English.
std::string Summary(const std::string& product, const sx::TRemovalReport& report, bool shown) {
  const char* removed = "%s was removed from your system (%d files, folders and registry entries).";
  std::string text = shown ? sx::ShownFormat(sx::kTextRemoved, removed, product.c_str(), report.Removed)
                           : sx::Format(removed, product.c_str(), report.Removed);
  // Deleted by hand, or by a setup of the product that went elsewhere: nothing was left of them.
  if (report.Gone > 0) text += sx::Format("\r\n\r\n%d of its files were gone already.", report.Gone);
  AddList(text, sx::kTextLeftInPlace, kLeftInPlace, report.Kept, shown);
  AddList(text, sx::kTextRemovedAtRestart, kRemovedAtRestart, report.Scheduled, shown);
  return text;
}

// The texts that the setup recorded in the data file, for every window from now on; the
// uninstaller's English where it recorded none.
void TakeTexts(const sx::TUninstallData& data, sx::TStringList& texts) {
  for (const auto& [index, text] : data.Texts) {
    if (index >= sx::kShownTextEnd) continue;
    while (texts.Count() <= index) texts.Add(std::string());
    texts.Put(index, text);
  }
  sx::TRunState& run = sx::CurrentRun();
  run.Texts = &texts;
  run.RightToLeft = sx::IsRightToLeftLanguage(data.LanguageId);
  if (run.RightToLeft) ::SetProcessDefaultLayout(LAYOUT_RTL);
  sx::TAnswerTexts& answers = run.AnswerTexts;
  answers.OK = sx::ShownText(15, "OK");
  answers.Cancel = sx::ShownText(14, "Cancel");
  answers.Yes = sx::ShownText(22, "&Yes");
  answers.No = sx::ShownText(23, "&No");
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
sx::TRunOutcome Uninstall(const std::string& dataFile, bool noRestart, bool& restart, sx::TRunGuard& guard,
                          sx::TStringList& texts) {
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
  TakeTexts(data, texts);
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
  const std::string caption = sx::ShownFormat(sx::kTextUninstallCaption, "Uninstall %s", product.c_str());
  if (!sx::Ask(
          nullptr, caption,
          sx::ShownFormat(sx::kTextUninstallQuestion, "Do you want to remove %s from your system?", product.c_str()),
          sx::TUnattendedAnswer::Yes))
    return TRunOutcome::Cancelled;

  sx::TRemovalReport report;
  const std::string removing = sx::ShownFormat(sx::kTextRemoving, "Removing %s. Please wait...", product.c_str());
  sx::RunWithProgress(caption, removing, false, [&](sx::TProgressDlg* dialog) {
    report = uninstaller->Run([dialog](int percent) {
      if (!dialog) return;
      dialog->SetProgress(percent);
      sx::ProcessOneMessage();
    });
    if (dialog) dialog->Finish(true);
  });
  if (report.Failed.Count() > 0) {
    const char* notRemoved = "%s could not be removed completely. These could not be removed:";
    const char* staysRegistered = "It stays registered: close the programs that use them, then uninstall it again.";
    const std::string failed = Lines(report.Failed);
    std::string text = sx::Format(notRemoved, product.c_str()) + failed + "\r\n\r\n" + staysRegistered;
    std::string shown = sx::ShownFormat(sx::kTextNotRemoved, notRemoved, product.c_str()) + failed + "\r\n\r\n" +
                        sx::ShownText(sx::kTextStaysRegistered, staysRegistered);
    if (report.Scheduled.Count() > 0) {
      text.append("\r\n\r\n").append(kRemovedAtRestart).append(Lines(report.Scheduled));
      AddList(shown, sx::kTextRemovedAtRestart, kRemovedAtRestart, report.Scheduled);
    }
    sx::ReportError(kFailedLabel, shown, text);
    return TRunOutcome::Failed;
  }
  RunAfterCommand(data);
  sx::Notify(kMessageLabel, Summary(product, report, true), sx::TNoticeIcon::Information,
             Summary(product, report, false));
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
  // The data file's texts, which the run shows until it ends.
  sx::TStringList texts;
  try {
    std::string dataFile;
    bool helped = false, noRestart = false;
    if (ReadArguments(dataFile, helped, noRestart))
      outcome = Uninstall(dataFile, noRestart, restart, guard, texts);
    else if (helped)
      outcome = sx::TRunOutcome::Completed;
  } catch (...) {
    // Told already (an error in the log ends an unattended run), or nothing could be told.
  }
  sx::FinishDiagnosticLog(sx::GetProgramPath());
  return sx::ExitCodeFor(outcome, restart);
}
