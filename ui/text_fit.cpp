#include "ui/text_fit.h"

#include <string>

#include "common/window_helpers.h"
#include "rtl/wide_text.h"

namespace sx {

namespace {

// The child's place in the dialog's client coordinates, which SetWindowPos expects for a child
// window.
RECT ChildRect(HWND dialog, HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The size the text takes at this width in the control's font, as Format (DT_*) lays it out.
SIZE TextExtent(HWND control, const wchar_t* text, int width, UINT format) {
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, width, 0};
  ::DrawTextW(dc, text, -1, &r, DT_CALCRECT | format);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return {r.right, r.bottom};
}

// As the static control breaks its text.
constexpr UINT kParagraph = DT_WORDBREAK | DT_EXPANDTABS;

struct TMove {
  HWND dialog;
  RECT text;
  int dx, dy;
};

BOOL CALLBACK MoveBelowText(HWND child, LPARAM data) {
  const auto* move = reinterpret_cast<const TMove*>(data);
  // EnumChildWindows also visits the children of controls. They move along with their parent, so
  // shifting them too would count twice.
  if (::GetParent(child) != move->dialog) return TRUE;
  const RECT r = ChildRect(move->dialog, child);
  // The text's old box decides. Controls beside the text, such as an icon, start above its bottom
  // edge and stay.
  if (r.top >= move->text.bottom)
    ::SetWindowPos(child, nullptr, r.left + move->dx, r.top + move->dy, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

struct TButton {
  HWND Window;
  RECT Box;  // where it is, then where it goes
  int Need;  // the width its text needs
};

// The dialogs have a few buttons; more are left as they are.
constexpr int kMaxButtons = 8;

struct TButtonRows {
  HWND Dialog;
  int Count;
  int LeftEdge;  // of the controls that are no push buttons
  TButton Buttons[kMaxButtons];
};

BOOL CALLBACK CollectButton(HWND child, LPARAM data) {
  auto* rows = reinterpret_cast<TButtonRows*>(data);
  // Its own style: while the dialog is made, it is not shown yet, nor is any of its controls.
  if (::GetParent(child) != rows->Dialog || !(::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) return TRUE;
  const RECT box = ChildRect(rows->Dialog, child);
  wchar_t kind[8] = {};
  ::GetClassNameW(child, kind, 8);
  const auto style = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE));
  if (::lstrcmpiW(kind, L"Button") != 0 || (style & BS_TYPEMASK) > BS_DEFPUSHBUTTON) {
    if (box.left < rows->LeftEdge) rows->LeftEdge = box.left;
    return TRUE;
  }
  if (rows->Count == kMaxButtons) return TRUE;
  wchar_t text[128];
  ::GetWindowTextW(child, text, 128);
  const SIZE need = TextExtent(child, text, 0, DT_SINGLELINE);
  // Half a line of room on either side, as the templates give their answers. Kept in rows
  // (by their top), each from the left.
  int at = rows->Count++;
  for (; at > 0; --at) {
    const RECT& before = rows->Buttons[at - 1].Box;
    if (before.top < box.top || (before.top == box.top && before.left < box.left)) break;
    rows->Buttons[at] = rows->Buttons[at - 1];
  }
  rows->Buttons[at] = {child, box, need.cx + need.cy};
  return TRUE;
}

}  // namespace

void FitButtonsToText(HWND dialog) {
  TButtonRows rows{dialog, 0, 1 << 30, {}};
  ::EnumChildWindows(dialog, CollectButton, reinterpret_cast<LPARAM>(&rows));
  TButton* const buttons = rows.Buttons;
  int deficit = 0;
  bool changed = false;
  for (int end = 0, start = 0; start < rows.Count; start = end) {
    end = start;
    while (end < rows.Count && buttons[end].Box.top == buttons[start].Box.top) ++end;
    // From the right: each keeps its gap to the one after it, which may have moved left.
    LONG right = buttons[end - 1].Box.right;
    for (int i = end - 1; i >= start; --i) {
      RECT& box = buttons[i].Box;
      const LONG gap = i > start ? box.left - buttons[i - 1].Box.right : 0;
      const LONG width = box.right - box.left < buttons[i].Need ? buttons[i].Need : box.right - box.left;
      changed |= width != box.right - box.left;
      box.right = right;
      box.left = right - width;
      right = box.left - gap;
    }
    const int edge = rows.LeftEdge < buttons[start].Box.left ? rows.LeftEdge : buttons[start].Box.left;
    if (edge - buttons[start].Box.left > deficit) deficit = edge - buttons[start].Box.left;
  }
  if (!changed) return;
  for (int i = 0; i < rows.Count; ++i) {
    const RECT& box = buttons[i].Box;
    ::SetWindowPos(buttons[i].Window, nullptr, box.left + deficit, box.top, box.right - box.left, box.bottom - box.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (deficit == 0) return;
  RECT window{};
  ::GetWindowRect(dialog, &window);
  ::SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left + deficit, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CentreWindow(::GetParent(dialog), dialog);
}

void FitDialogToText(HWND dialog, int textId, bool widen) {
  HWND control = ::GetDlgItem(dialog, textId);
  if (!control) return;
  const int length = ::GetWindowTextLengthW(control);
  TWide buffer = TWide::Room(static_cast<size_t>(length) + 1);
  ::GetWindowTextW(control, buffer.Data(), length + 1);
  const wchar_t* text = buffer;
  const RECT box = ChildRect(dialog, control);
  const int width = box.right - box.left, height = box.bottom - box.top;
  RECT window{};
  ::GetWindowRect(dialog, &window);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int frameWidth = (window.right - window.left) - width, frameHeight = (window.bottom - window.top) - height;
  // At most three fifths of the screen's width, and nearly all of its height.
  const int maxWidth = (work.right - work.left) * 3 / 5 - frameWidth;
  const int maxHeight = (work.bottom - work.top) * 9 / 10 - frameHeight;
  int newWidth = width;
  SIZE need = TextExtent(control, text, newWidth, kParagraph);
  while (widen && (need.cy > height || need.cx > newWidth) && newWidth < maxWidth) {
    newWidth = need.cx > newWidth ? need.cx : newWidth + width / 4;
    if (newWidth > maxWidth) newWidth = maxWidth;
    need = TextExtent(control, text, newWidth, kParagraph);
  }
  const int newHeight = need.cy > height ? (need.cy < maxHeight ? need.cy : maxHeight) : height;
  const TMove move{dialog, box, newWidth - width, newHeight - height};
  if (move.dx == 0 && move.dy == 0) return;
  ::EnumChildWindows(dialog, MoveBelowText, reinterpret_cast<LPARAM>(&move));
  ::SetWindowPos(control, nullptr, 0, 0, newWidth, newHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left + move.dx, window.bottom - window.top + move.dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CentreWindow(::GetParent(dialog), dialog);
}

}  // namespace sx
