/*
 * Implements the setup's notice, question, licence, password and progress windows on top of
 * TSEDialog. Each constructor names a template and keeps the texts; InitDialog runs the base
 * version first, fills the controls and, for the program's own templates, fits the layout to the
 * texts. HandleCommand turns buttons into DialogResult, which Execute returns. The functions at
 * the end build a dialog on the stack, set its caption and run it, so texts and captions must be
 * in place before Execute.
 */
#include "ui/setup_dialogs.h"

#include <commctrl.h>

#include <utility>

#include "common/run_state.h"
#include "rtl/wide_text.h"
#include "ui/text_fit.h"

namespace sx {

namespace {

// Escape and the answer buttons: Yes means true, every other answer false.
bool AnswerCommand(TDialogObj& dialog, WPARAM wParam) {
  // The whole value is compared, so a notification with a nonzero high word never passes for an
  // answer. Escape arrives as IDCANCEL and gives false.
  const auto id = static_cast<uint32_t>(wParam);
  if (id != IDCANCEL && id != IDYES && id != IDNO && id != IDCLOSE) return false;
  dialog.DialogResult = id == IDYES;
  ::EndDialog(dialog.Handle, id);
  return true;
}

// The program's own templates are laid out for their placeholder texts; a package's dialog
// library is laid out by its author.
bool OwnTemplates() { return CurrentRun().DialogModule == nullptr; }

}  // namespace

TMessageDlg::TMessageDlg(std::string text, std::string buttonText, TNoticeIcon icon)
    : TSEDialog(nullptr, "DLG_NOTIFY"), Text(std::move(text)), ButtonText(std::move(buttonText)), Icon(icon) {}

// The icon table is indexed by the numeric value of Icon, so its entries must stay in the order of
// TNoticeIcon, and a new kind of notice needs an entry of its own.
void TMessageDlg::InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TSEDialog::InitDialog(window, message, wParam, lParam);
  SetItemText(kIdText, Text);
  SetItemText(IDOK, ButtonText);
  // A package's own library keeps its author's layout and icon; from here on the controls are
  // changed for the program's templates only.
  if (!OwnTemplates()) return;
  FitButtonsToText(Handle);
  // The system's icons, which follow its look and its DPI, tell what happened.
  // IDI_INFORMATION, IDI_WARNING, IDI_ERROR (the headers give them in the ANSI form only).
  const LPCWSTR icons[] = {MAKEINTRESOURCEW(32516), MAKEINTRESOURCEW(32515), MAKEINTRESOURCEW(32513)};
  ::SendDlgItemMessageW(Handle, kIdIcon, STM_SETICON,
                        reinterpret_cast<WPARAM>(::LoadIconW(nullptr, icons[static_cast<int>(Icon)])), 0);
  FitDialogToText(Handle, kIdText);
}

// Whatever command arrives closes the notice: there is nothing to choose, and DialogResult stays
// false.
bool TMessageDlg::HandleCommand(UINT, WPARAM, LPARAM) {
  Close(0);
  return true;
}

TConfirmDlg::TConfirmDlg(std::string text, std::string yesText, std::string noText)
    : TSEDialog(nullptr, "DLG_CONFIRM"),
      Text(std::move(text)),
      YesText(std::move(yesText)),
      NoText(std::move(noText)) {}

void TConfirmDlg::InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TSEDialog::InitDialog(window, message, wParam, lParam);
  SetItemText(kIdText, Text);
  SetItemText(IDYES, YesText);
  SetItemText(IDNO, NoText);
  if (!OwnTemplates()) return;
  FitButtonsToText(Handle);
  FitDialogToText(Handle, kIdText);
}

bool TConfirmDlg::HandleCommand(UINT, WPARAM wParam, LPARAM) { return AnswerCommand(*this, wParam); }

TLicenseDlg::TLicenseDlg(std::string licenseText)
    : TSEDialog(nullptr, "DLG_LICENSE"), LicenseText(std::move(licenseText)) {}

void TLicenseDlg::InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TSEDialog::InitDialog(window, message, wParam, lParam);
  SetItemText(kIdText, LicenseText);
  const std::pair<int, const char*> texts[] = {{kIdQuestion, Question}, {IDYES, YesText}, {IDNO, NoText}};
  // An empty text leaves the wording of the template in place. The pointers are read without a
  // test, so none may be null.
  for (const auto& [id, text] : texts)
    if (*text) ::SetDlgItemTextW(Handle, id, TWide(text));
  if (!OwnTemplates()) return;
  FitButtonsToText(Handle);
  // The question shows whole, whatever the font the screen's scale gives.
  FitDialogToText(Handle, kIdQuestion, false);
}

bool TLicenseDlg::HandleCommand(UINT, WPARAM wParam, LPARAM) {
  // Tested by notification code alone, before the answers: a button click has 0 in the high word
  // and goes on to AnswerCommand.
  if (HIWORD(wParam) == EN_SETFOCUS) {
    // The system selects an edit's whole text when it gets the focus, which also scrolls to
    // its end; a licence is read from its top, and a caret in a text nobody can change only
    // puzzles.
    HWND text = ::GetDlgItem(Handle, kIdText);
    ::SendMessageW(text, EM_SETSEL, 0, 0);
    ::SendMessageW(text, EM_SCROLLCARET, 0, 0);
    ::HideCaret(text);
    return true;
  }
  return AnswerCommand(*this, wParam);
}

TPasswordDlg::TPasswordDlg(TCheckEvent onCheckPassword, std::string prompt, std::string okText, std::string cancelText,
                           std::string wrongText)
    : TSEDialog(nullptr, "DLG_PASSWORD"),
      OnCheckPassword(std::move(onCheckPassword)),
      Prompt(std::move(prompt)),
      OKText(std::move(okText)),
      CancelText(std::move(cancelText)),
      WrongText(std::move(wrongText)) {}

void TPasswordDlg::InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TSEDialog::InitDialog(window, message, wParam, lParam);
  SetItemText(kIdText, Prompt);
  SetItemText(IDOK, OKText);
  SetItemText(IDCANCEL, CancelText);
  // Empty until an attempt fails, so the template's placeholder never shows.
  SetItemText(kIdWrongPassword, "");
  if (OwnTemplates()) FitButtonsToText(Handle);
}

bool TPasswordDlg::HandleCommand(UINT, WPARAM wParam, LPARAM) {
  const auto command = static_cast<uint32_t>(wParam);
  // Matches both the control and the notification: the first keystroke after a failed attempt
  // removes the message about it.
  if (command == MAKEWPARAM(kIdPassword, EN_CHANGE)) {
    SetItemText(kIdWrongPassword, "");
    return true;
  }
  if (command == IDOK) {
    // Room for 127 characters and the terminating null; a longer entry is cut there before it is
    // checked.
    wchar_t typed[128] = {};
    ::GetDlgItemTextW(Handle, kIdPassword, typed, 128);
    // Without a check function no password is accepted. DialogResult becomes true nowhere else in
    // this dialog.
    if (OnCheckPassword && OnCheckPassword(Utf8Of(typed))) {
      DialogResult = true;
      Close(IDOK);
    } else {
      // The window stays open for another attempt, with the old entry selected so that typing
      // replaces it. Selecting sends no EN_CHANGE, so the message remains until the user types.
      SetItemText(kIdWrongPassword, WrongText);
      HWND edit = ::GetDlgItem(Handle, kIdPassword);
      ::SetFocus(edit);
      ::SendMessageW(edit, EM_SETSEL, 0, -1);
    }
    return true;
  }
  // Cancel, Escape and the other standard buttons close the dialog with DialogResult still false.
  if (command >= IDCANCEL && command <= IDCLOSE) {
    Close(command);
    return true;
  }
  return false;
}

TProgressDlg::TProgressDlg(HWND parentWindow, std::string caption, std::string text, std::string cancelText,
                           TShowEvent onShow, bool canCancel)
    : TSEDialog(parentWindow, "DLG_PROGRESS"),
      Text(std::move(text)),
      CancelText(std::move(cancelText)),
      CanCancel(canCancel) {
  // Both are members of the base class, which its constructor does not take, so they are set here.
  // OnShow runs the work once the window is shown.
  Caption = std::move(caption);
  OnShow = std::move(onShow);
}

void TProgressDlg::InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TSEDialog::InitDialog(window, message, wParam, lParam);
  SetItemText(kIdText, Text);
  SetItemText(IDCANCEL, CancelText);
  if (OwnTemplates()) FitButtonsToText(Handle);
  if (!CanCancel) ::EnableWindow(::GetDlgItem(Handle, IDCANCEL), FALSE);
  // No range is set here, so the bar has the control's default of 0 to 100, and 3 shows as a first
  // sliver before the work reports.
  SetProgress(3);
}

// Replaces the base handler, which would close the window under the running work.
bool TProgressDlg::HandleCommand(UINT, WPARAM wParam, LPARAM) {
  const auto id = static_cast<uint32_t>(wParam);
  if (id < IDCANCEL || id > IDCLOSE) return false;
  // A request: the work stops when it next reports progress.
  Cancelled = true;
  return true;
}

bool TProgressDlg::Execute() {
  // The template's bar is a common control: its class must exist before the dialog does.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  return TSEDialog::Execute();
}

// False tells the work to stop and call Finish. The flag changes only when a click is dispatched,
// which this method does not do: work that keeps the dialog's thread busy has to let messages
// through between reports. An empty text leaves the last one standing.
bool TProgressDlg::SetProgress(int32_t position, const std::string& text) {
  if (!text.empty()) SetItemText(kIdText, text);
  ::SendDlgItemMessageW(Handle, kIdProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  return !Cancelled;
}

// DialogResult carries the outcome to the caller of Execute; the end code 1 is not looked at.
void TProgressDlg::Finish(bool success) {
  DialogResult = success;
  Close(1);
}

void ShowMessageDlg(const char* caption, std::string_view text, const std::string& buttonText, TNoticeIcon icon) {
  TMessageDlg dialog(std::string(text), buttonText, icon);
  dialog.Caption = caption;
  dialog.Execute();
}

bool ConfirmDlg(const std::string& caption, const std::string& text, const std::string& yesText,
                const std::string& noText) {
  TConfirmDlg dialog(text, yesText, noText);
  dialog.Caption = caption;
  return dialog.Execute();
}

bool ShowLicenseDlg(const std::string& licenseText, const char* caption, const char* question, const char* yesText,
                    const char* noText) {
  TLicenseDlg dialog(licenseText);
  // An empty caption keeps the template's title. The other three texts are held as pointers, so
  // they must live until Execute returns.
  if (*caption) dialog.Caption = caption;
  dialog.Question = question;
  dialog.YesText = yesText;
  dialog.NoText = noText;
  return dialog.Execute();
}

// True only when onCheckPassword accepted an entry; the user may try as often as they like before
// cancelling.
bool PasswordDlg(const std::string& caption, const std::string& prompt, const std::string& wrongText,
                 const std::string& okText, const std::string& cancelText,
                 const TPasswordDlg::TCheckEvent& onCheckPassword) {
  TPasswordDlg dialog(onCheckPassword, prompt, okText, cancelText, wrongText);
  dialog.Caption = caption;
  return dialog.Execute();
}

}  // namespace sx
