#include "ui/text_fit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/window_helpers.h"
#include "rtl/wide_text.h"

namespace sx {

namespace {

RECT ChildRect(HWND dialog, HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The size the text takes at this width, as the static control breaks it.
SIZE TextExtent(HWND control, const wchar_t* text, int width) {
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, width, 0};
  ::DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return {r.right, r.bottom};
}

struct TMove {
  HWND dialog;
  RECT text;
  int dx, dy;
};

BOOL CALLBACK MoveBelowText(HWND child, LPARAM data) {
  const auto* move = reinterpret_cast<const TMove*>(data);
  if (::GetParent(child) != move->dialog) return TRUE;
  const RECT r = ChildRect(move->dialog, child);
  if (r.top >= move->text.bottom)
    ::SetWindowPos(child, nullptr, r.left + move->dx, r.top + move->dy, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

struct TButton {
  HWND Window;
  RECT Box;
  int Need;  // the width its text needs
};

struct TButtonRows {
  HWND Dialog;
  std::vector<TButton> Buttons;
  int LeftEdge;  // of the controls that are no push buttons
};

BOOL CALLBACK CollectButton(HWND child, LPARAM data) {
  auto* rows = reinterpret_cast<TButtonRows*>(data);
  if (::GetParent(child) != rows->Dialog || !::IsWindowVisible(child)) return TRUE;
  const RECT box = ChildRect(rows->Dialog, child);
  wchar_t kind[16] = {};
  ::GetClassNameW(child, kind, 16);
  const auto style = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE));
  if (::lstrcmpiW(kind, L"Button") != 0 || (style & BS_TYPEMASK) > BS_DEFPUSHBUTTON) {
    rows->LeftEdge = std::min(rows->LeftEdge, static_cast<int>(box.left));
    return TRUE;
  }
  const int length = ::GetWindowTextLengthW(child);
  TWide text = TWide::Room(static_cast<size_t>(length) + 1);
  ::GetWindowTextW(child, text.Data(), length + 1);
  HDC dc = ::GetDC(child);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(child, WM_GETFONT, 0, 0)));
  RECT r{0, 0, 0, 0};
  ::DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_SINGLELINE);
  ::SelectObject(dc, old);
  ::ReleaseDC(child, dc);
  // Half a line of room on either side, as the templates give their answers.
  rows->Buttons.push_back({child, box, r.right + r.bottom});
  return TRUE;
}

}  // namespace

void FitButtonsToText(HWND dialog) {
  TButtonRows rows{dialog, {}, 1 << 30};
  ::EnumChildWindows(dialog, CollectButton, reinterpret_cast<LPARAM>(&rows));
  std::vector<TButton>& buttons = rows.Buttons;
  // Row by row (by their top), each from the left.
  std::sort(buttons.begin(), buttons.end(), [](const TButton& a, const TButton& b) {
    return a.Box.top != b.Box.top ? a.Box.top < b.Box.top : a.Box.left < b.Box.left;
  });
  std::vector<RECT> placed(buttons.size());
  int deficit = 0;
  bool changed = false;
  for (size_t end = 0, start = 0; start < buttons.size(); start = end) {
    end = start;
    while (end < buttons.size() && buttons[end].Box.top == buttons[start].Box.top) ++end;
    int right = buttons[end - 1].Box.right;
    for (size_t i = end; i-- > start;) {
      const RECT& box = buttons[i].Box;
      const int width = std::max(static_cast<int>(box.right - box.left), buttons[i].Need);
      changed |= width != box.right - box.left;
      placed[i] = {right - width, box.top, right, box.bottom};
      if (i > start) right = placed[i].left - (box.left - buttons[i - 1].Box.right);
    }
    const int edge = std::min(rows.LeftEdge, static_cast<int>(buttons[start].Box.left));
    deficit = std::max(deficit, edge - static_cast<int>(placed[start].left));
  }
  if (!changed) return;
  for (size_t i = 0; i < buttons.size(); ++i)
    ::SetWindowPos(buttons[i].Window, nullptr, placed[i].left + deficit, placed[i].top,
                   placed[i].right - placed[i].left, placed[i].bottom - placed[i].top, SWP_NOZORDER | SWP_NOACTIVATE);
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
  SIZE need = TextExtent(control, text, newWidth);
  while (widen && (need.cy > height || need.cx > newWidth) && newWidth < maxWidth) {
    newWidth = need.cx > newWidth ? need.cx : newWidth + width / 4;
    if (newWidth > maxWidth) newWidth = maxWidth;
    need = TextExtent(control, text, newWidth);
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
