// The one way the setup talks to the user. The driver says what happened (a notice, an error, a
// question, a failure with its choices); this decides how: an unattended run logs the label,
// the text and a severity, an interactive one shows the setup's own dialog.
#pragma once

#include <string>
#include <string_view>

#include "common/run_state.h"
#include "rtl/string_list.h"
#include "ui/callback.h"
#include "ui/setup_dialogs.h"

namespace sx {

// What an unattended run does with a question.
enum class TUnattendedAnswer {
  Yes,   // takes Yes; a labelled question is logged as a notice
  Stop,  // logs the question as an error, which ends the run
};

// A notice with one button; logged with severity 0 unattended. LoggedText, when given, is what
// the log says instead of Text (the log's English where the window shows the user's language).
void Notify(const char* label, std::string_view text, TNoticeIcon icon = TNoticeIcon::Information,
            std::string_view loggedText = {});
// An error that ends what the setup was doing. Unattended it is logged with severity 8, which
// ends the run (EAbort); LoggedText, when given, is what the log says instead of Text.
void ReportError(const char* label, std::string_view text, std::string_view loggedText = {});
// Written to the log only: what an administrator should know and a user cannot act on.
void Record(const char* label, std::string_view text);
// A yes/no question; true for Yes. A question without a label is never logged. StopReason,
// when given, follows the question in the error that TUnattendedAnswer::Stop logs: what the
// administrator can do about it. LoggedText, when given, is what the log says instead of Text.
bool Ask(const char* label, std::string_view caption, std::string_view text, TUnattendedAnswer unattended,
         std::string_view stopReason = {}, std::string_view loggedText = {});
// The welcome: a question with the welcome's own answers, taken as Yes unattended.
bool AskWelcome(const char* label, std::string_view caption, std::string_view text);

// The licence: true when the user accepted it. Unattended it counts as accepted, and the log
// says so. The window's caption, question and answers are the run's texts (common/shown_text.h).
bool AskToAccept(const char* label, const std::string& licenseText);

// The tasks the user may choose ("NAME=+TEXT" chosen by default, "NAME=-TEXT" not), a question
// each, asked only interactively. Chosen holds '1' or '0' for each task: the suggestion, then
// the answer.
void AskTasks(std::string_view caption, const TStringList& tasks, std::string& chosen);

// What the user chose after a file could not be written.
enum class TFailureChoice { Stop, Retry, Skip };
// Abort, Retry and Ignore when an attempt may help (CanRetry), OK and Cancel when it cannot (a
// damaged entry). Unattended: logged as an error, which ends the run.
TFailureChoice AskAfterFailure(const char* label, const std::string& text, bool canRetry);

// The folder step: Chosen with Folder set, Abandoned when the user gave up, NotAsked in an
// unattended run (the folder stays as it is). A chosen folder for which Refusal gives a reason
// (worded to follow the folder's name) is not taken: the user is told why and chooses again.
enum class TFolderAnswer { Chosen, Abandoned, NotAsked };
using TFolderRefusal = TCallback<std::string(const std::string& folder)>;
TFolderAnswer AskFolder(const std::string& caption, const std::string& instruction, std::string& folder,
                        const std::string& giveUpCaption, const std::string& giveUpQuestion, TFolderRefusal refusal);

// Runs Work under a progress window (given to it), or without one (nullptr) unattended. The
// result is the window's: true unless the work ended it as failed or cancelled; true
// unattended, where a failure raises instead.
bool RunWithProgress(const std::string& caption, const std::string& text, bool canCancel,
                     TCallback<void(TProgressDlg*)> work);

// Lets the user restart the machine now; never in an unattended run, nor when suppressed.
void OfferRestart();

// The command line's help: a window that lists the switches; unattended, where nobody would
// close a window, the text goes to standard output (where a caller redirected it) and to the log.
void ShowHelp(const std::string& text);

}  // namespace sx
