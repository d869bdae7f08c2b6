// The setup's dialogs as the steps call them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace sx {

// A notice with one button.
void ShowMessageDlg(const std::string& caption, const std::string& text, const std::string& okText);
// A yes/no question; true for Yes.
bool ConfirmDlg(const std::string& caption, const std::string& text, const std::string& yesText,
                const std::string& noText);
// The licence text; true when the user accepted.
bool ShowLicenseDlg(const std::string& text);
// Asks until OnCheckPassword accepts a password (true) or the user cancels (false).
bool PasswordDlg(const std::string& caption, const std::string& prompt, const std::string& wrongText,
                 const std::string& okText, const std::string& cancelText,
                 const std::function<bool(const std::string&)>& onCheckPassword);

// The progress window that long work reports to.
class TProgressDlg {
 public:
  virtual ~TProgressDlg() = default;
  // False when the user asked to cancel.
  virtual bool SetProgress(int percent) = 0;
  virtual void Finish(bool result) = 0;
};

}  // namespace sx
