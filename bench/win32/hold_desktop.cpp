// Keeps the desktop of the Wine prefix alive while bench/extract.sh measures, as the shell of
// every Windows session does: without it each GUI program started alone pays for starting
// the desktop process first, a cost no real machine has. Ends by itself after SECONDS.
//   hold_desktop SECONDS
#include <windows.h>

#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR line, int) {
  const long seconds = std::strtol(line, nullptr, 10);
  // A window of its own attaches the process to the desktop; it answers every message, so
  // that a program that broadcasts one never waits for it.
  HWND window = ::CreateWindowExA(0, "STATIC", "sx bench desktop", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) return 1;
  ::SetTimer(window, 1, static_cast<UINT>(seconds > 0 ? seconds : 3600) * 1000, nullptr);
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    ::DispatchMessageA(&message);
  }
  ::DestroyWindow(window);
  return 0;
}
