// The dialogs run for real from the program's templates; each test acts from inside the
// dialog once it is on screen (its OnShow), as the setup's own work does.
#include "ui/setup_dialogs.h"

#include "common/window_helpers.h"
#include "ui/text_fit.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sx {
namespace {

// The buffer starts zeroed, so a missing control or one without text gives an empty string. Text
// beyond 511 characters is cut, because the size passed includes the terminator.
std::string ItemText(HWND dialog, int id) {
  char buf[512] = {};
  ::GetDlgItemTextA(dialog, id, buf, sizeof buf);
  return buf;
}

std::string WindowText(HWND window) {
  char buf[512] = {};
  ::GetWindowTextA(window, buf, sizeof buf);
  return buf;
}

// Runs the dialog; Action acts on it once it is visible.
template <typename D, typename A>
bool RunWith(D& dialog, A action) {
  // The cast holds because the callback receives the very dialog it was set on, so D is its real
  // type. The action must end the dialog itself (by a command, EndDialog, Finish or an exception),
  // since no user is there to press a button.
  dialog.OnShow = [action](TDialogObj& shown) { action(static_cast<D&>(shown)); };
  return dialog.Execute();
}

// Sent rather than posted: the dialog has dealt with the command when this returns, so a test can
// read the outcome on its next line. A plain identifier leaves the high word zero, as in a
// button's click.
void Command(TDialogObj& dialog, WPARAM wParam) { ::SendMessageA(dialog.Handle, WM_COMMAND, wParam, 0); }

// Counts its own destruction, so that a test can see that Execute leaves it to its owner.
class TCountedDialog : public TSEDialog {
 public:
  // The counter belongs to the test and has to outlive the dialog, as the destructor writes
  // through the pointer.
  TCountedDialog(const char* templateName, int* destroyed) : TSEDialog(nullptr, templateName), destroyed_(destroyed) {}
  ~TCountedDialog() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(DialogFramework, WithoutATemplateOrWithAnUnknownOneExecuteReturnsFalseAndTheOwnerKeepsTheObject) {
  // The cast gives all the entries one type; a bare nullptr beside string literals would leave the
  // list's type undeducible.
  for (const char* name : {static_cast<const char*>(nullptr), "", "DLG_NOT_THERE"}) {
    int destroyed = 0;
    {
      // The inner block sets the moment of destruction: the count must still be 0 after two runs
      // and become 1 at the closing brace. A dialog that deleted itself would be counted too
      // early.
      TCountedDialog dialog(name, &destroyed);
      dialog.DialogResult = false;
      EXPECT_FALSE(dialog.Execute());
      EXPECT_FALSE(dialog.Execute()) << "a dialog runs again";
      EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
  }
}

TEST(DialogFramework, OnShowRunsOnceVisibleTopmostAndWithoutSystemMenu) {
  int shows = 0;
  // Each flag starts at the opposite of what is expected, so a callback that never ran cannot pass
  // for a success.
  bool visible = false, topmost = false, sysmenu = true;
  std::string caption;
  TMessageDlg dialog("text", "OK");
  RunWith(dialog, [&](TMessageDlg& d) {
    ++shows;
    visible = ::IsWindowVisible(d.Handle);
    topmost = (::GetWindowLongA(d.Handle, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    sysmenu = (::GetWindowLongA(d.Handle, GWL_STYLE) & WS_SYSMENU) != 0;
    caption = WindowText(d.Handle);
    // Hidden and shown again: the work must not start a second time.
    ::ShowWindow(d.Handle, SW_HIDE);
    ::ShowWindow(d.Handle, SW_SHOW);
    // A second start might be posted instead of run during ShowWindow. Handling some messages
    // before the dialog closes lets it arrive and be counted in shows.
    for (int i = 0; i < 10; ++i) ProcessOneMessage();
    Command(d, IDOK);
  });
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(visible);
  EXPECT_TRUE(topmost);
  EXPECT_FALSE(sysmenu);
  EXPECT_EQ(caption, "Message");  // an empty caption keeps the template's title
}

TEST(DialogFramework, WithoutOwnerTheDialogIsCentredOnTheFullScreenArea) {
  RECT r{};
  TConfirmDlg dialog("centred?", "Yes", "No");
  dialog.Caption = "Centred";
  RunWith(dialog, [&](TConfirmDlg& d) {
    ::GetWindowRect(d.Handle, &r);
    Command(d, IDNO);
  });
  // These metrics are the client area of a full-screen window on the primary display, not the
  // whole screen. With a width of 1920 and a dialog 400 wide, left is (1920 - 400) / 2 = 760. The
  // division drops an odd pixel, so the dialog has to round the same way.
  const int screenWidth = ::GetSystemMetrics(SM_CXFULLSCREEN), screenHeight = ::GetSystemMetrics(SM_CYFULLSCREEN);
  EXPECT_EQ(r.left, (screenWidth - (r.right - r.left)) / 2);
  EXPECT_EQ(r.top, (screenHeight - (r.bottom - r.top)) / 2);
}

// The base closes for 2..8 only, taken as a whole value; OK is left to the dialog.
class TBaseOnly : public TSEDialog {
 public:
  TBaseOnly() : TSEDialog(nullptr, "DLG_NOTIFY") {}
};

TEST(DialogFramework, BaseClosesOnlyForButtonsTwoToEight) {
  struct Case {
    WPARAM command;
    bool closes;
  };
  // IDOK is 1 and 9 lies just past the range, while IDCANCEL is 2 and IDCLOSE is 8, its two ends.
  // The focus notification has 2 in its low word but 6 in its high word, 393218 as a whole, so
  // code that looked at the low word alone would close here.
  for (const Case& c : {Case{IDOK, false}, Case{MAKEWPARAM(IDCANCEL, BN_SETFOCUS), false}, Case{9, false},
                        Case{IDCANCEL, true}, Case{IDCLOSE, true}}) {
    bool handled = false;
    TBaseOnly dialog;
    RunWith(dialog, [&](TBaseOnly& d) {
      // Called directly, because the return value is what is tested. A command that was not
      // handled leaves the dialog open, so EndDialog must close it or Execute would keep waiting.
      handled = d.HandleCommand(WM_COMMAND, c.command, 0);
      if (!handled) ::EndDialog(d.Handle, 0);
    });
    EXPECT_EQ(handled, c.closes) << c.command;
  }
}

TEST(DialogFramework, AnExceptionOfTheWorkLeavesExecuteAfterTheDialogClosed) {
  TMessageDlg dialog("text", "OK");
  HWND seen = nullptr;
  // The exception starts inside a callback of the running dialog and must come out of Execute with
  // its type kept. The handle is stored before the throw, so the check below can tell that the
  // window is gone.
  EXPECT_THROW(RunWith(dialog,
                       [&](TMessageDlg& d) {
                         seen = d.Handle;
                         throw std::runtime_error("from the work");
                       }),
               std::runtime_error);
  EXPECT_FALSE(::IsWindow(seen));
}

TEST(SetupDialogs, MessageDialogShowsItsTextsAndAnyCommandClosesItWithFalse) {
  std::string text, button;
  TMessageDlg dialog("Setup completed.", "Fine");
  dialog.Caption = "Information";
  // Even OK gives false here: this dialog only informs, and its result carries no answer.
  EXPECT_FALSE(RunWith(dialog, [&](TMessageDlg& d) {
    text = ItemText(d.Handle, kIdText);
    button = ItemText(d.Handle, IDOK);
    Command(d, IDOK);
  }));
  EXPECT_EQ(text, "Setup completed.");
  EXPECT_EQ(button, "Fine");
}

TEST(SetupDialogs, ConfirmAndLicenceAnswerTrueOnlyForYes) {
  // All four values lie within 2 to 8, so each one closes the dialog; only IDYES, which is 6, may
  // turn the result into true. New dialogs are made for each answer, so no result carries over.
  for (WPARAM answer : {IDYES, IDNO, IDCANCEL, IDCLOSE}) {
    TConfirmDlg confirm("Go on?", "Sure", "Never");
    std::vector<std::string> texts;
    const bool result = RunWith(confirm, [&](TConfirmDlg& d) {
      texts = {ItemText(d.Handle, kIdText), ItemText(d.Handle, IDYES), ItemText(d.Handle, IDNO)};
      Command(d, answer);
    });
    EXPECT_EQ(result, answer == IDYES) << answer;
    EXPECT_EQ(texts, (std::vector<std::string>{"Go on?", "Sure", "Never"}));
    TLicenseDlg licence("terms");
    EXPECT_EQ(RunWith(licence, [&](TLicenseDlg& d) { Command(d, answer); }), answer == IDYES) << answer;
  }
  // OK (what Enter gives a dialog without a default button) is not an answer.
  bool stillOpen = false;
  TLicenseDlg licence("terms");
  EXPECT_TRUE(RunWith(licence, [&](TLicenseDlg& d) {
    // Unhandled means that OK did not close the dialog. The Yes that follows then ends it and
    // makes Execute return true.
    stillOpen = !d.HandleCommand(WM_COMMAND, IDOK, 0);
    Command(d, IDYES);
  }));
  EXPECT_TRUE(stillOpen);
}

TEST(SetupDialogs, LicenceTextIsNeverShownSelected) {
  DWORD selection = 0;
  std::string title, text;
  TLicenseDlg licence("line one\r\nline two");
  RunWith(licence, [&](TLicenseDlg& d) {
    // The whole text is selected only after the focus is set, and the notification is then sent by
    // hand. So it is the dialog's reply to EN_SETFOCUS that must remove the selection, whatever
    // the earlier focus change did.
    HWND edit = ::GetDlgItem(d.Handle, kIdText);
    ::SetFocus(edit);
    ::SendMessageA(edit, EM_SETSEL, 0, -1);
    ::SendMessageA(d.Handle, WM_COMMAND, MAKEWPARAM(kIdText, EN_SETFOCUS), reinterpret_cast<LPARAM>(edit));
    // EM_GETSEL packs the start into the low word and the end into the high word. The 18
    // characters left selected would give 0 and 18; equal words mean that nothing is selected.
    selection = static_cast<DWORD>(::SendMessageA(edit, EM_GETSEL, 0, 0));
    title = WindowText(d.Handle);
    text = ItemText(d.Handle, kIdText);
    Command(d, IDNO);
  });
  EXPECT_EQ(LOWORD(selection), HIWORD(selection));  // an empty selection
  EXPECT_EQ(title, "License Agreement");            // the licence keeps its own title
  EXPECT_EQ(text, "line one\r\nline two");
}

// Whether the control's text, broken as the control breaks it, fits its height.
bool TextFits(HWND control) {
  const std::string text = WindowText(control);
  RECT box{};
  ::GetClientRect(control, &box);
  HDC dc = ::GetDC(control);
  // A fresh device context has the system font, so the control's own font must be selected, or the
  // measured height would be that of other text.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(control, WM_GETFONT, 0, 0)));
  // With DT_CALCRECT and DT_WORDBREAK the width stays the limit for the lines and only the bottom
  // grows. Three lines of 16 pixels need 48 and do not fit a box 40 high.
  RECT need{0, 0, box.right, 0};
  ::DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return need.bottom <= box.bottom;
}

RECT ScreenRect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

TEST(SetupDialogs, TheLicenceQuestionShowsWholeInTheTemplateAndWithALargerFont) {
  bool fits = false, fitsLarger = false;
  LONG widthBefore = 0, widthAfter = 0, buttonBefore = 0, buttonAfter = 0;
  TLicenseDlg licence("terms");
  RunWith(licence, [&](TLicenseDlg& d) {
    HWND question = ::GetDlgItem(d.Handle, kIdQuestion);
    fits = TextFits(question);
    // What a larger scale of the screen gives the dialog's font.
    HFONT large = ::CreateFontA(-26, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
    ::SendMessageA(question, WM_SETFONT, reinterpret_cast<WPARAM>(large), FALSE);
    // Measured after the font change but before the fitting, so that the differences below come
    // from FitDialogToText alone.
    widthBefore = ScreenRect(d.Handle).right - ScreenRect(d.Handle).left;
    buttonBefore = ScreenRect(::GetDlgItem(d.Handle, IDYES)).top;
    FitDialogToText(d.Handle, kIdQuestion, false);
    fitsLarger = TextFits(question);
    widthAfter = ScreenRect(d.Handle).right - ScreenRect(d.Handle).left;
    buttonAfter = ScreenRect(::GetDlgItem(d.Handle, IDYES)).top;
    Command(d, IDNO);
    ::DeleteObject(large);
  });
  EXPECT_TRUE(fits) << "the question is cut in the template";
  EXPECT_TRUE(fitsLarger) << "the question is cut with a larger font";
  EXPECT_EQ(widthAfter, widthBefore) << "the licence keeps its width";
  EXPECT_GT(buttonAfter, buttonBefore) << "the buttons moved below the taller question";
}

TEST(SetupDialogs, PasswordDialogRetriesUntilTheCheckAccepts) {
  std::vector<std::string> checked;
  // Each attempt is recorded, which shows that the dialog asks once per OK and passes on the text
  // as typed.
  auto check = [&](const std::string& typed) {
    checked.push_back(typed);
    return typed == "right";
  };
  std::string wrongShown, wrongAfterTyping, prompt;
  DWORD selection = 0;
  HWND focus = nullptr, edit = nullptr;
  TPasswordDlg dialog(check, "Type it:", "Go", "Stop", "Wrong password!");
  EXPECT_TRUE(RunWith(dialog, [&](TPasswordDlg& d) {
    prompt = ItemText(d.Handle, kIdText);
    edit = ::GetDlgItem(d.Handle, kIdPassword);
    ::SetDlgItemTextA(d.Handle, kIdPassword, "wrong");
    Command(d, IDOK);
    // After a refusal the dialog stays open, shows the line, selects the typed text and puts the
    // focus back in the field, so the next key replaces the wrong password.
    wrongShown = ItemText(d.Handle, kIdWrongPassword);
    selection = static_cast<DWORD>(::SendMessageA(edit, EM_GETSEL, 0, 0));
    focus = ::GetFocus();
    ::SendMessageA(edit, WM_CHAR, 'r', 1);  // replaces the selected text, the line goes
    wrongAfterTyping = ItemText(d.Handle, kIdWrongPassword);
    ::SetDlgItemTextA(d.Handle, kIdPassword, "right");
    Command(d, IDOK);
  }));
  EXPECT_EQ(prompt, "Type it:");
  EXPECT_EQ(checked, (std::vector<std::string>{"wrong", "right"}));
  EXPECT_EQ(wrongShown, "Wrong password!");
  // The selection runs from 0 to 5, the length of "wrong".
  EXPECT_EQ(selection, static_cast<DWORD>(MAKELONG(0, 5)));
  EXPECT_EQ(focus, edit);
  EXPECT_EQ(wrongAfterTyping, "");
}

TEST(SetupDialogs, PasswordIsCutTo127CharactersAndCancelGivesFalse) {
  std::string seen;
  TPasswordDlg dialog(
      [&](const std::string& typed) {
        seen = typed;
        // Refusing keeps the dialog open after OK, so it is the cancel command that ends it.
        return false;
      },
      "", "OK", "Cancel", "no");
  EXPECT_FALSE(RunWith(dialog, [&](TPasswordDlg& d) {
    ::SetDlgItemTextA(d.Handle, kIdPassword, std::string(200, 'p').c_str());
    Command(d, IDOK);
    Command(d, IDCANCEL);
  }));
  // An edit control's input limit holds for typing, not for text set by the program, so the cut
  // from 200 to 127 has to happen when the dialog reads the field.
  EXPECT_EQ(seen, std::string(127, 'p'));
}

TEST(SetupDialogs, ProgressStartsAtThreeAndCancelIsARequestTheWorkSees) {
  int atStart = -1;
  std::vector<bool> answers;
  auto work = [&](TDialogObj& shown) {
    auto& d = static_cast<TProgressDlg&>(shown);
    // Read before the first SetProgress, so this is the position the dialog itself gave the bar.
    atStart = static_cast<int>(::SendDlgItemMessageA(d.Handle, kIdProgressBar, PBM_GETPOS, 0, 0));
    answers.push_back(d.SetProgress(40, "Copying"));
    ::SendMessageA(::GetDlgItem(d.Handle, IDCANCEL), BM_CLICK, 0, 0);
    answers.push_back(::IsWindowVisible(d.Handle));  // still open after the click
    // The click closes nothing; it makes the next SetProgress return false. The work has to heed
    // that answer and call Finish itself.
    answers.push_back(d.SetProgress(60));
    d.Finish(false);
  };
  TProgressDlg dialog(nullptr, "Extracting", "Please wait", "Stop", work, true);
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(atStart, 3);
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
}

TEST(SetupDialogs, ProgressWithoutCancellingGreysTheButtonAndRunsToTheEnd) {
  bool cancelEnabled = true;
  std::string text, caption;
  int position = 0;
  auto work = [&](TDialogObj& shown) {
    auto& d = static_cast<TProgressDlg&>(shown);
    cancelEnabled = ::IsWindowEnabled(::GetDlgItem(d.Handle, IDCANCEL));
    d.SetProgress(77, "Installing components. Please wait...");
    text = ItemText(d.Handle, kIdText);
    caption = WindowText(d.Handle);
    // Read before Finish, while the bar is sure to exist.
    position = static_cast<int>(::SendDlgItemMessageA(d.Handle, kIdProgressBar, PBM_GETPOS, 0, 0));
    d.Finish(true);
  };
  // The last argument decides whether cancelling is allowed. The text starts empty, so what is
  // read back can only come from SetProgress.
  TProgressDlg dialog(nullptr, "Demo Setup", "", "Cancel", work, false);
  EXPECT_TRUE(dialog.Execute());
  EXPECT_FALSE(cancelEnabled);
  EXPECT_EQ(text, "Installing components. Please wait...");
  EXPECT_EQ(caption, "Demo Setup");
  EXPECT_EQ(position, 77);
}

}  // namespace
}  // namespace sx
