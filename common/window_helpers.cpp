#include "common/window_helpers.h"

namespace sx {

void ProcessOneMessage() {
  MSG msg;
  if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void CentreWindow(HWND reference, HWND window) {
  const int screenWidth = ::GetSystemMetrics(SM_CXFULLSCREEN);
  const int screenHeight = ::GetSystemMetrics(SM_CYFULLSCREEN);
  RECT r{0, 0, screenWidth, screenHeight};
  if (reference != nullptr) ::GetWindowRect(reference, &r);
  RECT w{};
  ::GetWindowRect(window, &w);
  const int width = w.right - w.left, height = w.bottom - w.top;
  // Half the spare width goes to the left: a 400 wide window on a reference from 100 to 900 starts
  // at 300.
  int x = r.left + ((r.right - r.left) - width) / 2;
  int y = r.top + ((r.bottom - r.top) - height) / 2;
  if (x + width > screenWidth) x = screenWidth - width;
  if (y + height > screenHeight) y = screenHeight - height;
  // The left and top limits come last, so a window larger than the screen keeps its upper left
  // corner visible.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SleepWithCallback(int32_t milliseconds, void (*callback)()) {
  if (milliseconds <= 0) return;
  int32_t elapsed = 0;
  // Whole slices only: 120 ms takes three sleeps, and the callback's own time is not counted.
  do {
    ::Sleep(50);
    elapsed += 50;
    if (callback) callback();
  } while (elapsed < milliseconds);
}

}  // namespace sx
