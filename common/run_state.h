// The state of the run in progress: what its command line and its package decided, and what its
// steps did that later steps read. A program makes one at its start and makes it the current run
// (TCurrentRun) for its whole run; the log, the interaction seam and the steps read it through
// CurrentRun(). A test makes a fresh one the same way instead of resetting values by hand.
#pragma once

#include <cstdint>
#include <string>

#include "common/setup_switches.h"
#include "rtl/os_file.h"
#include "rtl/string_list.h"

struct HINSTANCE__;  // a module handle (HMODULE), without <windows.h>

namespace sx {

// Texts of the answer buttons: the package's, once its message table is read.
struct TAnswerTexts {
  std::string OK = "OK";
  std::string Cancel = "Cancel";
  std::string Yes = "&Yes";  // of the questions
  std::string No = "&No";
  std::string WelcomeYes = "&Yes";  // of the welcome, which often says "Next" and "Leave"
  std::string WelcomeNo = "&No";
};

struct TRunState {
  // The log. Without dialogs, every message goes to the log: set from the command line, and
  // from the package's options while its header is read.
  bool SilentMode = false;
  // The highest severity logged so far; never lowered.
  int32_t HighestMessageCode = 0;
  // The log text, header and entries, as it will be saved.
  std::string DiagnosticLog;
  // The log file that the command line named; empty for the default rule.
  std::string DiagnosticLogFile;
  // The default log file ("C:\\" + the program's name + ".log"), written in SilentMode only over
  // a file that is there.
  std::string DefaultLogFile;
  // The log file as it is written, entry by entry (common/diagnostic_log.cpp).
  struct TLogOutput {
    TOsFile File;
    std::string Path;    // the file open in File; empty while none is
    size_t Written = 0;  // bytes of DiagnosticLog in the file
    bool Utf8 = false;   // written as UTF-8 with its mark (the ANSI code page cannot hold it)
  } LogOutput;

  // The switches of the command line, as the administrator gave them.
  TSetupSwitches Switches;

  // The interaction seam: the package's button texts; no restart offered (the command line);
  // the module that the dialog templates come from (nullptr: the program itself).
  TAnswerTexts AnswerTexts;
  bool RestartSuppressed = false;
  HINSTANCE__* DialogModule = nullptr;
  // The texts of the chosen language by index (common/shown_text.h): the package's message table,
  // or what the uninstaller's data file recorded of it; nullptr before either is read.
  TStringList* Texts = nullptr;
  // The chosen language reads from right to left: windows and message boxes are mirrored.
  bool RightToLeft = false;

  // The folder that the files of the chosen folder go to, as "<TargetDir>" gives it (set once
  // it is chosen; empty before).
  std::string TargetDir;
  // The extraction loop was left early (the user's cancel or an error answer).
  bool ExtractionCancelled = false;
  // Some files replace files in use at the next restart.
  bool RebootRequired = false;
};

namespace detail {
extern TRunState* currentRun;
}

// The run in progress (before any program made its own: one with the values above).
inline TRunState& CurrentRun() { return *detail::currentRun; }

// Makes State the current run for its own lifetime; the run before comes back after it.
class TCurrentRun {
 public:
  explicit TCurrentRun(TRunState& state) : previous_(detail::currentRun) { detail::currentRun = &state; }
  ~TCurrentRun() { detail::currentRun = previous_; }
  TCurrentRun(const TCurrentRun&) = delete;
  TCurrentRun& operator=(const TCurrentRun&) = delete;

 private:
  TRunState* previous_;
};

}  // namespace sx
