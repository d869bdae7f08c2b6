// Entry point of the setup stub.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/diagnostic_log.h"
#include "common/exit_code.h"
#include "common/folder_helpers.h"
#include "common/run_state.h"
#include "common/setup_switches.h"
#include "common/text_helpers.h"
#include "driver/setup_extractor.h"
#include "rtl/resource_stream.h"
#include "rtl/win_handles.h"
#include "system/file_helpers.h"
#include "system/path_macros.h"
#include "system/safe_library.h"
#include "ui/interaction.h"

// The library's default terminate handler prints the exception's demangled type name, which
// links the whole demangler into the program. Nothing can reach std::terminate here (main
// catches everything), so a plain abort serves and keeps the stub small.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace {

// What the command line asks before any package is read. A line that cannot be followed ends
// the run here, before any window, through ReportCommandLineError (which raises EAbort).
void ApplySwitches() {
  const sx::TSetupSwitches& switches = sx::CurrentRun().Switches;
  sx::CurrentRun().SilentMode = switches.Unattended;
  sx::CurrentRun().RestartSuppressed = switches.NoRestart;
  // First, so that whatever follows, a switch's error included, reaches the log that was asked for.
  if (!switches.LogFile.empty() && !sx::UseLogFile(switches.LogFile))
    sx::ReportCommandLineErrorFormat("The log file \"%s\" cannot be written.", switches.LogFile.c_str());
  if (!switches.Error.empty())
    sx::ReportCommandLineErrorFormat("%s\r\n\r\n/? lists the switches.", switches.Error.c_str());
  // A word that names no file is most often a value that the system split at its blanks.
  if (!switches.ModulePath.empty() && !sx::FileExists(switches.ModulePath))
    sx::ReportCommandLineErrorFormat(
        "\"%s\" is neither a switch nor a file to read the package from: %s.\r\n\r\n/? lists the switches.",
        switches.ModulePath.c_str(), sx::kQuoteAdvice);
}

// Runs the package and tells how it ended. Whatever ends the run early is told to the user (or
// the log) here, unless a step already did, and ends with "Setup aborted.".
sx::TRunOutcome RunSetup(sx::TSXExtractorSL& extractor) {
  using sx::TRunOutcome;
  try {
    ApplySwitches();
  } catch (const sx::EAbort&) {
    return TRunOutcome::Failed;  // logged: the run does not start
  }
  // Without a package nothing tells whether anyone watches: no window, only the exit code.
  if (!extractor.OpenSource(sx::CurrentRun().Switches.ModulePath)) return TRunOutcome::Failed;
  if (!::FindResourceA(extractor.SourceModule, "SX_STORAGE", RT_RCDATA)) return TRunOutcome::Failed;
  TRunOutcome outcome = TRunOutcome::Failed;
  try {
    sx::TResourceStream storage(extractor.SourceModule, "SX_STORAGE", RT_RCDATA);
    if (!extractor.ReadStorage(storage)) {
      outcome = extractor.EndReason;  // failed, or another run holds the guard
    } else if (!extractor.Welcome()) {
      outcome = TRunOutcome::Cancelled;
    } else {
      // Run ends with its own final notice.
      return extractor.Run() ? TRunOutcome::Completed : extractor.EndReason;
    }
  } catch (const sx::EStoppedByPlugin& stop) {
    // Quietly, as plug-ins expect: they show their own reason.
    sx::RecordFormat("Client DLL Code 267", "The setup was stopped by its client DLL in %s.", stop.Hook);
    return TRunOutcome::StoppedByPlugin;
  } catch (const sx::EAbort&) {
    // Told already: an error in the log, or a step that showed its own reason.
  } catch (const std::exception& error) {
    try {
      sx::ReportError(sx::kSetupErrorLabel, error.what());
    } catch (const sx::EAbort&) {
    }
  }
  try {
    extractor.ShowFinalNotice(false);
  } catch (...) {
  }
  return outcome;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sx::RestrictDllSearch();
  // The run's state, the current run for the whole program.
  sx::TRunState run;
  sx::TCurrentRun current(run);
  run.DefaultLogFile = sx::DiagnosticLogPath(sx::GetProgramPath());
  sx::TRunOutcome outcome = sx::TRunOutcome::Failed;
  try {
    run.Switches = sx::ParseSetupSwitches(sx::CommandLineArguments());
    if (run.Switches.Help && run.Switches.Error.empty()) {
      run.SilentMode = run.Switches.Unattended;
      if (run.Switches.LogFile.empty() || sx::UseLogFile(run.Switches.LogFile)) sx::ShowHelp(sx::SetupSwitchesHelp());
      sx::FinishDiagnosticLog(sx::GetProgramPath());
      return sx::exitcode::kCompleted;
    }
    auto extractor = sx::TSXExtractor::New<sx::TSXExtractorSL>();
    outcome = RunSetup(*extractor);
  } catch (...) {
    // Even the clean-up failed: the outcome stays a failure.
  }
  const int32_t code = sx::ExitCodeFor(outcome, run.RebootRequired);
  sx::AppendLogEntry(false, "Setup Exit Code 275", sx::ExitCodeText(code));
  sx::FinishDiagnosticLog(sx::GetProgramPath());
  return code;
}
