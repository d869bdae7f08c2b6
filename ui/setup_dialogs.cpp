// The dialogs in their plain form: system message boxes. The package's own templates and the
// password and progress windows take their place as they come.
#include "ui/setup_dialogs.h"

namespace sx {

void ShowMessageDlg(const std::string& caption, const std::string& text, const std::string&) {
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST);
}

bool ConfirmDlg(const std::string& caption, const std::string& text, const std::string&, const std::string&) {
  return ::MessageBoxA(nullptr, text.c_str(), caption.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST) == IDYES;
}

bool ShowLicenseDlg(const std::string& text) {
  return ::MessageBoxA(nullptr, text.c_str(), "License Agreement",
                       MB_OKCANCEL | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST) == IDOK;
}

bool PasswordDlg(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::function<bool(const std::string&)>&) {
  // Without the password window no password can be typed: the step ends as cancelled.
  return false;
}

}  // namespace sx
