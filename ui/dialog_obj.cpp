/*
 * Runs a modal dialog from a named template and routes its window messages to virtual methods.
 * Execute passes the object to the system as the init parameter; DialogProc stores it in the
 * window's user data at WM_INITDIALOG and from then on hands messages to Dispatch. Handlers report
 * through DialogResult and end the dialog with Close. Once the window shows, a posted
 * WM_SETUPNOTIFY starts OnShow. An exception from a handler is kept in failure_ and leaves through
 * Execute.
 */
#include "ui/dialog_obj.h"

#include "common/run_state.h"
#include "common/window_helpers.h"
#include "rtl/wide_text.h"

namespace sx {

TDialogObj::TDialogObj(HWND parentWindow, const char* templateName)
    : TemplateName(templateName), ParentWindow(parentWindow) {}

void TDialogObj::SetItemText(int32_t itemId, const std::string& text) {
  if (HWND item = ::GetDlgItem(Handle, itemId)) ::SetWindowTextW(item, TWide(text));
}

void TDialogObj::InitDialog(HWND window, UINT, WPARAM, LPARAM) {
  // Set before anything else: SetItemText and Close work on Handle, so an override calls this base
  // method before it fills its controls.
  Handle = window;
  ::SetWindowLongW(window, GWL_STYLE, ::GetWindowLongW(window, GWL_STYLE) & ~WS_SYSMENU);
  if (!Caption.empty()) ::SetWindowTextW(window, TWide(Caption));
  if (CentreOnParent) CentreWindow(ParentWindow, window);
}

bool TDialogObj::HandleCommand(UINT, WPARAM wParam, LPARAM) {
  // The whole value: a control's notification (high word set) is never a button.
  const auto id = static_cast<uint32_t>(wParam);
  // The range is 2 to 8, so IDOK (1) is not handled here. DialogResult stays as it was, which
  // makes these buttons mean false.
  if (id < IDCANCEL || id > IDCLOSE) return false;
  Close(id);
  return true;
}

bool TDialogObj::HandleShowWindow(UINT, WPARAM, LPARAM) { return true; }

bool TDialogObj::HandleMessage(UINT, WPARAM, LPARAM) { return false; }

bool TDialogObj::Execute() {
  bool result = false;
  if (TemplateName != nullptr && *TemplateName != '\0') {
    // The dialog's instance is where its icons are loaded from: the program's own by its handle.
    HINSTANCE module = CurrentRun().DialogModule;
    ::DialogBoxParamW(module ? module : ::GetModuleHandleW(nullptr), TWide(TemplateName), ParentWindow, DialogProc,
                      reinterpret_cast<LPARAM>(this));
    result = DialogResult;
  }
  if (failure_) std::rethrow_exception(failure_);
  return result;
}

bool TSEDialog::Execute() {
  ProcessOneMessage();
  return TDialogObj::Execute();
}

namespace {

INT_PTR Dispatch(TDialogObj* dialog, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SHOWWINDOW:
      dialog->HandleShowWindow(message, wParam, lParam);
      ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      ::PostMessageW(window, WM_SETUPNOTIFY, 0, 0);
      return 0;
    case WM_COMMAND: return dialog->HandleCommand(message, wParam, lParam) ? TRUE : 0;
    case WM_SETUPNOTIFY: {
      ::SetForegroundWindow(window);
      // Taken out before the call: a second notice while the work runs must not start it
      // again.
      TDialogObj::TShowEvent onShow = std::move(dialog->OnShow);
      // A moved-from std::function may still hold a target, so it is emptied explicitly.
      dialog->OnShow = nullptr;
      if (onShow) onShow(*dialog);
      return TRUE;
    }
    default: return dialog->HandleMessage(message, wParam, lParam) ? TRUE : 0;
  }
}

}  // namespace

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The pointer is stored before InitDialog runs, because filling an edit control there can
    // already send WM_COMMAND back to this procedure.
    auto* dialog = reinterpret_cast<TDialogObj*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    try {
      dialog->InitDialog(window, message, wParam, lParam);
    } catch (...) {
      dialog->failure_ = std::current_exception();
      ::EndDialog(window, 0);
    }
    return TRUE;
  }
  auto* dialog = reinterpret_cast<TDialogObj*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is attached yet.
  if (dialog == nullptr) return 0;
  try {
    return Dispatch(dialog, window, message, wParam, lParam);
  } catch (...) {
    dialog->failure_ = std::current_exception();
    ::EndDialog(window, 0);
    return TRUE;
  }
}

}  // namespace sx
