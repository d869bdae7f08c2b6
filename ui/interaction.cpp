/*
 * Puts notices, errors, questions and longer work to the user, or settles them without a window
 * when CurrentRun().SilentMode is set. The interactive paths open the setup's dialogs, the folder
 * browser or a system box, and several also pass what was shown and answered to KeepShown, which
 * writes it if the run has a diagnostic log file. The silent paths mostly log and return a fixed
 * answer. An entry of severity kError ends a silent run by raising EAbort, so code after such a
 * call serves interactive runs.
 */
#include "ui/interaction.h"

#include "common/setup_switches.h"

#include <windows.h>

#include "common/diagnostic_log.h"
#include "common/shown_text.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "rtl/format.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "ui/folder_browser.h"

namespace sx {

namespace {

constexpr int32_t kNotice = 0;
constexpr int32_t kError = 8;

// The system's message box, mirrored for a language that reads from right to left.
int ShowBox(std::string_view text, const char* caption, UINT flags) {
  if (CurrentRun().RightToLeft) flags |= MB_RTLREADING | MB_RIGHT;
  // The box has no owner window, so without these two flags it could open behind other programs'
  // windows.
  return ::MessageBoxW(nullptr, TWide(text), TWide(caption), flags | MB_SETFOREGROUND | MB_TOPMOST);
}

// An interactive run with a log file of the command line's keeps what it showed there too.
void KeepShown(bool error, const char* label, std::string_view text) {
  if (!CurrentRun().DiagnosticLogFile.empty()) AppendLogEntry(error, label, text);
}

}  // namespace

void Notify(const char* label, std::string_view text, TNoticeIcon icon, std::string_view loggedText) {
  const TRunState& run = CurrentRun();
  const std::string_view logged = loggedText.empty() ? text : loggedText;
  if (run.SilentMode) {
    LogMessage(kNotice, label, logged);
    return;
  }
  // Written before the window opens, so the entry is there even if the run is ended while the
  // notice waits for its button.
  KeepShown(false, label, logged);
  ShowMessageDlg(ShownText(kTextNoticeCaption, "Information"), text, run.AnswerTexts.OK, icon);
}

void ReportError(const char* label, std::string_view text, std::string_view loggedText) {
  const TRunState& run = CurrentRun();
  // Raises in a silent run, so neither the second entry nor the window below is reached then.
  if (run.SilentMode) LogMessage(kError, label, loggedText.empty() ? text : loggedText);
  KeepShown(true, label, loggedText.empty() ? text : loggedText);
  ShowMessageDlg(ShownText(kTextErrorCaption, "Error"), text, run.AnswerTexts.OK, TNoticeIcon::Error);
}

void Record(const char* label, std::string_view text) { LogMessage(kNotice, label, text); }

namespace {

// Shared by the questions that have two answers. Interactively the dialog decides and the result
// is true for Yes alone; silently the result is true, unless Stop ends the run first. The window
// shows "shown", while the log gets "logged" if that is not empty.
bool AskWithAnswers(const char* label, std::string_view caption, std::string_view shown, TUnattendedAnswer unattended,
                    std::string_view stopReason, const std::string& yesText, const std::string& noText,
                    std::string_view logged = {}) {
  const std::string_view text = logged.empty() ? shown : logged;
  if (!CurrentRun().SilentMode) {
    const bool yes = ConfirmDlg(std::string(caption), std::string(shown), yesText, noText);
    // The answer is added in English whatever the buttons say, and a question without a label is
    // entered as "Question".
    KeepShown(false, label ? label : "Question",
              std::string(text) + (yes ? "\r\n\r\nAnswer: Yes" : "\r\n\r\nAnswer: No"));
    return yes;
  }
  // The stop reason follows after a blank line: "Continue?" with "Close the program first." is
  // logged as those two paragraphs. The lengths are passed to Format because a string_view need
  // not end in a null.
  if (unattended == TUnattendedAnswer::Stop)
    LogMessage(kError, label ? label : "",
               stopReason.empty() ? std::string(text)
                                  : Format("%.*s\r\n\r\n%.*s", static_cast<int>(text.size()), text.data(),
                                           static_cast<int>(stopReason.size()), stopReason.data()));
  // Reached for TUnattendedAnswer::Yes, as the error entry above does not return.
  if (label) LogMessage(kNotice, label, text);
  return true;
}

}  // namespace

bool Ask(const char* label, std::string_view caption, std::string_view text, TUnattendedAnswer unattended,
         std::string_view stopReason, std::string_view loggedText) {
  const TAnswerTexts& answers = CurrentRun().AnswerTexts;
  return AskWithAnswers(label, caption, text, unattended, stopReason, answers.Yes, answers.No, loggedText);
}

bool AskWelcome(const char* label, std::string_view caption, std::string_view text) {
  const TAnswerTexts& answers = CurrentRun().AnswerTexts;
  return AskWithAnswers(label, caption, text, TUnattendedAnswer::Yes, {}, answers.WelcomeYes, answers.WelcomeNo);
}

bool AskToAccept(const char* label, const std::string& licenseText) {
  if (!CurrentRun().SilentMode) {
    // A package's own dialog library words its licence itself, in the language it was made for.
    const bool own = CurrentRun().DialogModule == nullptr;
    const bool accepted =
        own ? ShowLicenseDlg(licenseText, ShownText(kTextLicenseCaption, ""), ShownText(kTextLicenseQuestion, ""),
                             ShownText(kTextLicenseYes, ""), ShownText(kTextLicenseNo, ""))
            : ShowLicenseDlg(licenseText);
    // The log gets the outcome alone, not the licence's text.
    KeepShown(false, label, accepted ? "License Accepted" : "License Declined");
    return accepted;
  }
  LogMessage(kNotice, label, "License Accepted");
  return true;
}

void AskTasks(std::string_view caption, const TStringList& tasks, std::string& chosen) {
  if (CurrentRun().SilentMode) return;
  // Bounded by both lengths: a task without a mark in chosen is not asked, and a mark without a
  // task stays as it is.
  for (int i = 0; i < tasks.Count() && i < static_cast<int>(chosen.size()); ++i) {
    const std::string& task = tasks[i];
    const size_t cut = task.find('=');
    // An entry without '=' has no text to ask about and keeps its mark.
    if (cut == std::string::npos) continue;
    // Skips the '=' and the sign, which must be there. In "DOCS=+Manuals" the '=' is at 4, so the
    // text starts at 6: "Manuals". The sign itself is not read here; the suggestion comes from
    // chosen, which the caller has filled beforehand.
    const std::string text = ExpandLineBreaks(std::string_view(task).substr(cut + 2));
    const bool yes = Ask("Setup Message Code 262", caption,
                         Format("%s?\r\n\r\n(Suggested: %s.)", text.c_str(), chosen[i] == '1' ? "Yes" : "No"),
                         TUnattendedAnswer::Yes);
    chosen[i] = yes ? '1' : '0';
  }
}

TFailureChoice AskAfterFailure(const char* label, const std::string& text, bool canRetry) {
  // Ends a silent run here, so the box is never opened without a user.
  if (CurrentRun().SilentMode) LogMessage(kError, label, text);
  KeepShown(true, label, text);
  // No template of the setup offers three answers: the system's box does.
  const UINT buttons = canRetry ? MB_ABORTRETRYIGNORE : MB_OKCANCEL;
  const int answer = ShowBox(text, ShownText(kTextErrorCaption, "Error"), MB_ICONERROR | buttons);
  // Whatever is neither Retry nor Ignore counts as Stop, also the 0 that MessageBoxW returns when
  // it cannot open the box.
  const TFailureChoice choice = answer == IDRETRY    ? TFailureChoice::Retry
                                : answer == IDIGNORE ? TFailureChoice::Skip
                                                     : TFailureChoice::Stop;
  KeepShown(false, label,
            choice == TFailureChoice::Retry  ? "Answer: Retry"
            : choice == TFailureChoice::Skip ? "Answer: Ignore"
                                             : "Answer: Abort");
  return choice;
}

// Repeats until a folder is accepted or the user confirms giving up. The browser writes the choice
// into folder before refusal sees it, so after Abandoned it can hold a refused folder: callers
// must look at the answer before they use it.
TFolderAnswer AskFolder(const std::string& caption, const std::string& instruction, std::string& folder,
                        const std::string& giveUpCaption, const std::string& giveUpQuestion, TFolderRefusal refusal) {
  const TRunState& run = CurrentRun();
  if (run.SilentMode) return TFolderAnswer::NotAsked;
  const TAnswerTexts& answers = run.AnswerTexts;
  for (;;) {
    ProcessOneMessage();
    if (BrowseForFolder(nullptr, caption, instruction, folder, answers.OK, answers.Cancel)) {
      // An empty refusal accepts every folder. A reason has to complete the sentence, as "is not
      // empty" does in: The folder "C:\Data" is not empty.
      const std::string reason = refusal ? refusal(folder) : std::string();
      if (reason.empty()) return TFolderAnswer::Chosen;
      // The browser shows a folder by its name alone: the notice gives the whole path.
      Notify(
          "Setup Message Code 262",
          Format("The folder \"%s\" %s.\r\n\r\nChoose a folder of the product's own.", folder.c_str(), reason.c_str()),
          TNoticeIcon::Warning);
      // The refused folder is still in folder, so the browser opens there again.
      continue;
    }
    // Cancelling the browser is not final: any answer but Yes opens it again.
    if (ConfirmDlg(giveUpCaption, giveUpQuestion, answers.Yes, answers.No)) return TFolderAnswer::Abandoned;
  }
}

bool RunWithProgress(const std::string& caption, const std::string& text, bool canCancel,
                     TCallback<void(TProgressDlg*)> work) {
  const TRunState& run = CurrentRun();
  if (run.SilentMode) {
    work(nullptr);
    return true;
  }
  // The cast holds because this handler is given to a TProgressDlg and to no other dialog.
  // Capturing work by reference is enough, since Execute returns only after the handler has run.
  auto show = [&work](TDialogObj& dialog) { work(static_cast<TProgressDlg*>(&dialog)); };
  TProgressDlg dialog(nullptr, caption, text, run.AnswerTexts.Cancel, show, canCancel);
  // The work has to call Finish on the window it is given: the modal loop goes on until then, or
  // until the work raises, which Execute passes on to the caller.
  return dialog.Execute();
}

void OfferRestart() {
  const TRunState& run = CurrentRun();
  if (run.SilentMode || run.RestartSuppressed) return;
  // Exported by ordinal only. The shell is loaded on first use, so it may not be loaded yet;
  // the search for it is limited to the system folder.
  using RestartDialogFn = int(WINAPI*)(HWND, LPCWSTR, DWORD);
  const TLibrary shell(::LoadLibraryW(L"shell32.dll"));
  auto restart = shell.Valid() ? reinterpret_cast<RestartDialogFn>(
                                     reinterpret_cast<void*>(::GetProcAddress(shell.Get(), MAKEINTRESOURCEA(59))))
                               : nullptr;
  // The pointer is null when the library or its export was not found; the setup then goes on
  // without an offer.
  if (restart) restart(nullptr, nullptr, EWX_REBOOT);
}

void ShowHelp(const std::string& text) {
  if (CurrentRun().SilentMode) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    // GetStdHandle gives null for a process without standard output and INVALID_HANDLE_VALUE on
    // failure. The write is not checked, as the log entry below carries the same text.
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
      ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    LogMessage(kNotice, kCommandLineLabel, text);
    return;
  }
  // The system's box sizes itself to a text of many lines.
  ShowBox(text, ShownText(0, "Setup"), MB_OK | MB_ICONINFORMATION);
}

}  // namespace sx
