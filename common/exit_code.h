// How a run ended, and the process exit code that tells it to whoever started the setup.
#pragma once

#include <cstdint>
#include <string>

namespace sx {

enum class TRunOutcome {
  Completed,        // every step succeeded
  Cancelled,        // the user declined or cancelled
  StoppedByPlugin,  // the package's client DLL answered zero
  NoAdminRights,    // the package needs administrator rights that the user lacks
  AlreadyRunning,   // another setup or uninstaller is running
  Failed,           // an error: a package that cannot be read, a file or a step that failed
};

namespace exitcode {
inline constexpr int32_t kCompleted = 0;
inline constexpr int32_t kCancelled = 1;
inline constexpr int32_t kStoppedByPlugin = 2;
inline constexpr int32_t kNoAdminRights = 5;
// The code that deployment tools know as "another installation is in progress".
inline constexpr int32_t kAlreadyRunning = 1618;
inline constexpr int32_t kFailed = 8;
// The code that deployment tools already read as "done, restart to finish".
inline constexpr int32_t kRestartRequired = 3010;
}  // namespace exitcode

// What each exit code means, in the order the README's table lists them: the help texts and the
// log's last entry are made from this one list.
struct TExitCodeMeaning {
  int32_t Code;
  const char* Help;       // the setup's /?: "completed"
  const char* Logged;     // the log's last entry: "the setup completed"
  const char* Uninstall;  // the uninstaller's /?; nullptr when it never ends so
};
inline constexpr TExitCodeMeaning kExitCodes[] = {
    {exitcode::kCompleted, "completed", "the setup completed", "removed"},
    {exitcode::kCancelled, "cancelled", "the setup was cancelled", "cancelled"},
    {exitcode::kStoppedByPlugin, "stopped by the package's plug-in", "the setup was stopped by its client DLL",
     nullptr},
    {exitcode::kNoAdminRights, "administrator rights missing", "the setup needs administrator rights", nullptr},
    {exitcode::kFailed, "error (a switch given wrongly too)", "the setup failed", "error (a switch given wrongly too)"},
    {exitcode::kAlreadyRunning, "another setup or uninstaller is running", "another setup or uninstaller is running",
     "another setup or uninstaller is running"},
    {exitcode::kRestartRequired, "completed with a restart needed", "the setup completed; a restart finishes it",
     "removed once the machine restarts"},
};

// "Exit codes: 0 completed, 1 cancelled, ..." for the help text of the setup, or of the
// uninstaller.
std::string ExitCodesHelp(bool uninstaller);

// The exit code of a run that ended so; an error logged on the way (HighestMessageCode > 0)
// always makes it a failure.
int32_t ExitCodeFor(TRunOutcome outcome, bool restartRequired);
// "Exit code 0: the setup completed." and the like, for the log.
std::string ExitCodeText(int32_t code);

}  // namespace sx
