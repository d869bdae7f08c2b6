/*
 * Tests the message pump, the centring of windows and the sliced sleep against real windows and
 * the real message queue. The window procedure notes what it receives in g_received, which the
 * tests compare after each ProcessOneMessage. Centring is checked through the rectangle the system
 * reports afterwards.
 */
#include "common/window_helpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtl/win_handles.h"

namespace sx {
namespace {

std::vector<UINT> g_received;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Creating and moving a window sends many other messages, and noting them would make the
  // expected lists depend on the system.
  if (msg >= WM_USER || msg == WM_CHAR || msg == WM_KEYDOWN) g_received.push_back(msg);
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

// A real top-level window on the test display, without frame, so that its rectangle is
// exactly what the helpers set.
class WindowTest : public ::testing::Test {
 protected:
  // The window class is registered once for the whole suite, before the first test creates a
  // window.
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = "SxTestWindow";
    ::RegisterClassA(&wc);
  }
  TWindow Make(int x, int y, int w, int h) {
    // The style lacks WS_VISIBLE, so the windows do not appear on the screen.
    TWindow window(::CreateWindowExA(0, "SxTestWindow", "test", WS_POPUP, x, y, w, h, nullptr, nullptr,
                                     ::GetModuleHandleA(nullptr), nullptr));
    EXPECT_TRUE(window.Valid());
    return window;
  }
  // Dispatching the left-over messages runs RecordingProc, so the list is cleared after the queue
  // is drained and not before.
  void SetUp() override {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    g_received.clear();
  }
  static RECT Rect(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
  }
  // These two give the client area of a maximised window on the primary screen, which is smaller
  // than the full screen. The centring results are measured against it.
  const int screenW = ::GetSystemMetrics(SM_CXFULLSCREEN);
  const int screenH = ::GetSystemMetrics(SM_CYFULLSCREEN);
};

TEST_F(WindowTest, ProcessOneMessageDispatchesExactlyOnePerCall) {
  TWindow w = Make(0, 0, 50, 50);
  // Called again so that messages caused by creating the window are gone before the posted ones
  // are counted.
  SetUp();
  ::PostMessageA(w.Get(), WM_USER + 1, 0, 0);
  ::PostMessageA(w.Get(), WM_USER + 2, 0, 0);
  ::PostThreadMessageA(::GetCurrentThreadId(), WM_USER + 3, 0, 0);
  ProcessOneMessage();
  EXPECT_EQ(g_received, (std::vector<UINT>{WM_USER + 1}));
  ProcessOneMessage();
  EXPECT_EQ(g_received, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  ProcessOneMessage();  // the thread message is removed; it has no window to go to
  MSG msg;
  // A null window looks at window and thread messages alike, and PM_NOREMOVE leaves the queue as
  // it is.
  EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 10, PM_NOREMOVE));
  ProcessOneMessage();  // empty queue: returns without waiting
  EXPECT_EQ(g_received.size(), 2u);
}

TEST_F(WindowTest, ProcessOneMessageTranslatesKeysIntoCharacters) {
  TWindow w = Make(0, 0, 50, 50);
  SetUp();
  ::PostMessageA(w.Get(), WM_KEYDOWN, 'A', 0x001E0001);
  // The first call translates the key press, which posts WM_CHAR, and dispatches it. The second
  // call delivers that character.
  ProcessOneMessage();
  ProcessOneMessage();
  EXPECT_EQ(g_received, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
}

TEST_F(WindowTest, CentreWindowOnTheScreen) {
  TWindow w = Make(3, 4, 200, 100);
  CentreWindow(nullptr, w.Get());
  RECT r = Rect(w.Get());
  EXPECT_EQ(r.left, (screenW - 200) / 2);
  EXPECT_EQ(r.top, (screenH - 100) / 2);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
}

TEST_F(WindowTest, CentreWindowOnAReferenceRoundsTowardZero) {
  TWindow ref = Make(600, 300, 100, 101);
  TWindow w = Make(0, 0, 201, 200);
  CentreWindow(ref.Get(), w.Get());
  RECT r = Rect(w.Get());
  // 100 - 201 is -101, and integer division gives -50, hence 550. A right shift would give -51.
  EXPECT_EQ(r.left, 600 + (100 - 201) / 2);  // -50, not -51
  EXPECT_EQ(r.left, 550);
  EXPECT_EQ(r.top, 300 + (101 - 200) / 2);
}

TEST_F(WindowTest, CentreWindowKeepsTheWindowInsideTheScreen) {
  TWindow w = Make(0, 0, 200, 150);
  // Plain centring would put the left edge at screenW - 100 + 50 and the right edge 150 beyond the
  // screen, so the window is pushed back to screenW - 200.
  TWindow nearCorner = Make(screenW - 100, screenH - 100, 300, 300);
  CentreWindow(nearCorner.Get(), w.Get());
  RECT r = Rect(w.Get());
  EXPECT_EQ(r.left, screenW - 200);
  EXPECT_EQ(r.top, screenH - 150);

  TWindow wide = Make(0, 0, screenW + 100, 100);
  CentreWindow(nullptr, wide.Get());
  // Centred, the left edge would be at -50. A window wider than the screen starts at 0 and keeps
  // its width.
  EXPECT_EQ(Rect(wide.Get()).left, 0);
  EXPECT_EQ(Rect(wide.Get()).right - Rect(wide.Get()).left, screenW + 100);
}

int g_calls = 0;
void CountCall() { ++g_calls; }

TEST(SleepWithCallback, CallsBackOncePerSliceUpToTheNextMultipleOf50) {
  struct Case {
    int32_t ms;
    int calls;
  };
  // Each begun slice of 50 ms counts: 120 ms gives three calls and 51 ms gives two. Zero and
  // negative times give none.
  for (Case c : {Case{120, 3}, Case{0, 0}, Case{-5, 0}, Case{50, 1}, Case{51, 2}}) {
    g_calls = 0;
    SleepWithCallback(c.ms, CountCall);
    EXPECT_EQ(g_calls, c.calls) << c.ms;
  }
  SleepWithCallback(60, nullptr);  // no callback is fine
}

}  // namespace
}  // namespace sx
