// Modal dialogs built from named templates, all driven by one dialog procedure.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace sx {

// Posted by a dialog to itself once it is shown: its work may start then.
constexpr UINT WM_SETUPNOTIFY = WM_USER + 100;

class TDialogObj {
 public:
  using TShowEvent = std::function<void(TDialogObj&)>;

  TDialogObj(HWND parentWindow, const char* templateName);
  TDialogObj(const TDialogObj&) = delete;
  TDialogObj& operator=(const TDialogObj&) = delete;
  virtual ~TDialogObj() = default;

  // Virtual operations in slot order.
  virtual void SetItemText(int32_t itemId, const std::string& text);
  virtual void InitDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool HandleCommand(UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool HandleShowWindow(UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs the dialog modally. The caller owns the object (on the stack, or in a unique_ptr):
  // nothing here frees it.
  virtual bool Execute();

  const char* TemplateName;
  HWND ParentWindow;
  HWND Handle = nullptr;
  bool DialogResult = false;
  std::string Caption;
  TShowEvent OnShow;
  bool CentreOnParent = true;

 protected:
  void Close(INT_PTR endCode) { ::EndDialog(Handle, endCode); }

 private:
  friend INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
  // An exception cannot unwind through the system's dialog code: it is kept here, the
  // dialog closed, and raised again once the modal loop has returned.
  std::exception_ptr failure_;
};

class TSEDialog : public TDialogObj {
 public:
  using TDialogObj::TDialogObj;
  bool Execute() override;
};

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace sx
