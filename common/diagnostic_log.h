// The diagnostic log of an unattended run: messages that would have been shown are logged
// instead, the highest severity becomes the exit code, and an error ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/run_state.h"

namespace sx {

// Makes the log file that the command line named (with its folder) and makes it
// DiagnosticLogFile; false when it cannot be written, and a run should not start then.
bool UseLogFile(const std::string& path);

// Writes what the log holds and its file has not: to the file that the command line named, or
// in SilentMode over the default log file when that is there. Each entry reaches the file as it
// is appended, so that a run that is killed leaves what it did until then.
void WriteLogSoFar();

// Appends one entry without touching the severity: a message that an interactive run showed.
void AppendLogEntry(bool error, const char* label, std::string_view text);
// Appends one entry, Text as given (its line breaks already made). Code > 0 is an error: it is
// appended, then EAbort is raised.
void LogMessage(int32_t code, const char* label, std::string_view text);

// The current local date and time as the user's short date and long time (the time left out
// at midnight).
std::string CurrentDateTimeText();

// "C:\" + the program's file name with its extension replaced by ".log".
std::string DiagnosticLogPath(const std::string& programPath);

// The exit step: writes the rest of the log to DiagnosticLogFile when one was named (whatever
// the mode), else in SilentMode over an existing default log file (ProgramPath's, unless the run
// set DefaultLogFile), and closes it. The exit code is the run's outcome
// (common/exit_code.h).
void FinishDiagnosticLog(const std::string& programPath);

}  // namespace sx
