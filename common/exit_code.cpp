/*
 * Turns a run's outcome into its process exit code, with logged errors taking precedence: if
 * HighestMessageCode is 1, even a Completed run that needs a restart returns 8, not 3010.
 */
#include "common/exit_code.h"

#include "common/diagnostic_log.h"

namespace sx {

int32_t ExitCodeFor(TRunOutcome outcome, bool restartRequired) {
  if (HighestMessageCode > 0) return exitcode::kFailed;
  switch (outcome) {
    case TRunOutcome::Completed: return restartRequired ? exitcode::kRestartRequired : exitcode::kCompleted;
    case TRunOutcome::Cancelled: return exitcode::kCancelled;
    case TRunOutcome::StoppedByPlugin: return exitcode::kStoppedByPlugin;
    case TRunOutcome::NoAdminRights: return exitcode::kNoAdminRights;
    case TRunOutcome::Failed: break;
  }
  return exitcode::kFailed;
}

}  // namespace sx
