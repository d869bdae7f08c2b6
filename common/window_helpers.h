// Window helpers: keep a window responsive during long work, and place it on screen.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sx {

// Removes, translates and dispatches at most one pending message of the thread; never waits.
void ProcessOneMessage();
// Centres Window on Reference (or on the screen when Reference is 0), kept inside the
// full-screen client area, without resizing, reordering or activating it.
void CentreWindow(HWND reference, HWND window);
// Waits in 50 ms slices until Milliseconds have passed, calling Callback after each slice.
void SleepWithCallback(int32_t milliseconds, void (*callback)());

}  // namespace sx
