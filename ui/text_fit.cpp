#include "ui/text_fit.h"

#include <string>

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

}  // namespace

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
