// The setup's five dialogs and the one-call routines that the steps use.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "ui/dialog_obj.h"

namespace sx {

// Control ids shared by the program's templates and a package's dialog library.
enum : int {
  kIdText = 10,
  kIdPassword = 11,
  kIdWrongPassword = 12,
  kIdIcon = 13,
  kIdQuestion = 14,  // the licence's question below its text
  kIdProgressBar = 104,
};

// What a notice tells, shown by its icon: the package's own dialog library keeps its own.
enum class TNoticeIcon { Information, Warning, Error };

class TMessageDlg : public TSEDialog {
 public:
  TMessageDlg(std::string text, std::string buttonText, TNoticeIcon icon = TNoticeIcon::Information);
  void InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool HandleCommand(UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string Text, ButtonText;
  TNoticeIcon Icon;
};

class TConfirmDlg : public TSEDialog {
 public:
  TConfirmDlg(std::string text, std::string yesText, std::string noText);
  void InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool HandleCommand(UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string Text, YesText, NoText;
};

class TLicenseDlg : public TSEDialog {
 public:
  explicit TLicenseDlg(std::string licenseText);
  void InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool HandleCommand(UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string LicenseText;
  // Each one that is empty keeps the template's; they outlive the dialog (the run's texts).
  const char* Question = "";
  const char* YesText = "";
  const char* NoText = "";
};

class TPasswordDlg : public TSEDialog {
 public:
  using TCheckEvent = std::function<bool(const std::string&)>;
  TPasswordDlg(TCheckEvent onCheckPassword, std::string prompt, std::string okText, std::string cancelText,
               std::string wrongText);
  void InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool HandleCommand(UINT message, WPARAM wParam, LPARAM lParam) override;
  TCheckEvent OnCheckPassword;
  std::string Prompt, OKText, CancelText, WrongText;
};

// The window that long work reports to; the work is the OnShow event and ends with Finish.
class TProgressDlg : public TSEDialog {
 public:
  TProgressDlg(HWND parentWindow, std::string caption, std::string text, std::string cancelText, TShowEvent onShow,
               bool canCancel);
  void InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool HandleCommand(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool Execute() override;
  // False once the user asked to cancel.
  virtual bool SetProgress(int32_t position, const std::string& text = {});
  virtual void Finish(bool success);

  bool Cancelled = false;
  std::string Text, CancelText;
  bool CanCancel;
};

// A notice with one button.
void ShowMessageDlg(const char* caption, std::string_view text, const std::string& buttonText,
                    TNoticeIcon icon = TNoticeIcon::Information);
// A yes/no question; true for Yes.
bool ConfirmDlg(const std::string& caption, const std::string& text, const std::string& yesText,
                const std::string& noText);
// The licence text; true when the user accepted. An empty caption, question or answer keeps the
// template's.
bool ShowLicenseDlg(const std::string& licenseText, const char* caption = "", const char* question = "",
                    const char* yesText = "", const char* noText = "");
// Asks until OnCheckPassword accepts a password (true) or the user cancels (false).
bool PasswordDlg(const std::string& caption, const std::string& prompt, const std::string& wrongText,
                 const std::string& okText, const std::string& cancelText,
                 const TPasswordDlg::TCheckEvent& onCheckPassword);

}  // namespace sx
