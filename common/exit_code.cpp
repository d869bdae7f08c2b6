/*
 * Turns a run's outcome into its process exit code, and words codes for the log and the help text
 * from the one table kExitCodes.
 */
#include "common/exit_code.h"

#include "common/diagnostic_log.h"
#include "rtl/format.h"

namespace sx {

int32_t ExitCodeFor(TRunOutcome outcome, bool restartRequired) {
  // Checked before the outcome, so a completed run that needs a restart still gives 8, not 3010,
  // once an error was logged.
  if (CurrentRun().HighestMessageCode > 0) return exitcode::kFailed;
  switch (outcome) {
    case TRunOutcome::Completed: return restartRequired ? exitcode::kRestartRequired : exitcode::kCompleted;
    case TRunOutcome::Cancelled: return exitcode::kCancelled;
    case TRunOutcome::StoppedByPlugin: return exitcode::kStoppedByPlugin;
    case TRunOutcome::NoAdminRights: return exitcode::kNoAdminRights;
    case TRunOutcome::AlreadyRunning: return exitcode::kAlreadyRunning;
    case TRunOutcome::Failed: break;
  }
  return exitcode::kFailed;
}

std::string ExitCodeText(int32_t code) {
  // Stays for a code that the table lacks.
  const char* meaning = "the setup failed";
  for (const TExitCodeMeaning& known : kExitCodes)
    if (known.Code == code) meaning = known.Logged;
  return Format("Exit code %d: %s.", static_cast<int>(code), meaning);
}

std::string ExitCodesHelp(bool uninstaller) {
  std::string text = "Exit codes:";
  for (const TExitCodeMeaning& known : kExitCodes) {
    const char* meaning = uninstaller ? known.Uninstall : known.Help;
    if (!meaning) continue;
    // Only the first entry follows the colon, so it gets no comma: "Exit codes:", " 0 removed", ",
    // 1 cancelled".
    text += Format("%s %d %s", text.back() == ':' ? "" : ",", static_cast<int>(known.Code), meaning);
  }
  text += '.';
  return text;
}

}  // namespace sx
