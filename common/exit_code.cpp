#include "common/exit_code.h"

#include "common/diagnostic_log.h"
#include "rtl/format.h"

namespace sx {

int32_t ExitCodeFor(TRunOutcome outcome, bool restartRequired) {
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
  const char* meaning = "the setup failed";
  switch (code) {
    case exitcode::kCompleted: meaning = "the setup completed"; break;
    case exitcode::kRestartRequired: meaning = "the setup completed; a restart finishes it"; break;
    case exitcode::kCancelled: meaning = "the setup was cancelled"; break;
    case exitcode::kStoppedByPlugin: meaning = "the setup was stopped by its client DLL"; break;
    case exitcode::kNoAdminRights: meaning = "the setup needs administrator rights"; break;
    case exitcode::kAlreadyRunning: meaning = "another setup or uninstaller is running"; break;
    default: break;
  }
  return Format("Exit code %d: %s.", static_cast<int>(code), meaning);
}

}  // namespace sx
