// What a window without a display still does: WM_MOVE and WM_SIZE on real
// changes, maximising to its monitor, WM_PAINT after invalidation, the window
// of another thread shown asynchronously; monitors and screen metrics; the
// dialog manager and the predefined controls.
#include <dwmapi.h>
#include <gtest/gtest.h>
#include <shellscalingapi.h>
#include <win32/test/monitor.h>
#include <win32/test/sysinfo.h>
#include <win32/test/window.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

// lParam is kept as a bare value. Where it is a pointer, it must not be followed after the
// procedure has returned.
struct FrameSeen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// One log per thread, so no lock is needed, but a test sees only messages of windows on its own
// thread. Another thread has to copy its log out before it ends.
thread_local std::vector<FrameSeen> t_frameSeen;
thread_local MINMAXINFO* t_adjustMax = nullptr;  // copied into WM_GETMINMAXINFO when set
thread_local std::vector<WINDOWPOS> t_positions;   // copies of what WM_WINDOWPOSCHANGED reported
thread_local LRESULT t_hit = HTCLIENT;              // the answer to WM_NCHITTEST
thread_local const RECT* t_moveOnShow = nullptr;    // where WM_SHOWWINDOW moves the window when set

// Records first, then applies the thread's switches, then leaves the rest to DefWindowProcW. That
// last step matters for the log too, since default handling of WM_WINDOWPOSCHANGED is what sends
// WM_MOVE and WM_SIZE.
LRESULT CALLBACK FrameRecording(HWND h, UINT m, WPARAM w, LPARAM l) {
  t_frameSeen.push_back({h, m, w, l});
  if (m == WM_GETMINMAXINFO && t_adjustMax) reinterpret_cast<MINMAXINFO*>(l)->ptMaxSize = t_adjustMax->ptMaxSize;
  // Copied at once, because the structure belongs to the sender and is valid only during the
  // message.
  if (m == WM_WINDOWPOSCHANGED) t_positions.push_back(*reinterpret_cast<WINDOWPOS*>(l));
  if (m == WM_NCHITTEST) return t_hit;
  // Moves the window from inside the ShowWindow call that sent this message, before that call has
  // finished.
  if (m == WM_SHOWWINDOW && t_moveOnShow) {
    const RECT& r = *t_moveOnShow;
    SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return DefWindowProcW(h, m, w, l);
}

// Gives the place of the first such message, or the size of the log if there is none. A missing
// message therefore compares as later than one that came, so a chain of order checks needs a final
// check that its last index is below the size.
size_t IndexOf(UINT msg) {
  for (size_t i = 0; i < t_frameSeen.size(); ++i)
    if (t_frameSeen[i].msg == msg) return i;
  return t_frameSeen.size();
}

// Dialogs need DefDlgProcW for their default handling: it turns WM_CLOSE into a cancel command,
// where DefWindowProcW would destroy the window.
LRESULT CALLBACK RecordingDialog(HWND h, UINT m, WPARAM w, LPARAM l) {
  t_frameSeen.push_back({h, m, w, l});
  return DefDlgProcW(h, m, w, l);
}

// Gives a copy in order of arrival, over all recording windows of the calling thread.
std::vector<FrameSeen> FrameSeenOf(UINT msg) {
  std::vector<FrameSeen> out;
  for (auto& s : t_frameSeen)
    if (s.msg == msg) out.push_back(s);
  return out;
}

class WindowFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = FrameRecording;
    wc.lpszClassName = L"FrameWnd";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    // Only the log, the copied positions and the hit answer start fresh here; the two pointers are
    // cleared after each test.
    t_frameSeen.clear();
    t_positions.clear();
    t_hit = HTCLIENT;
  }
  void TearDown() override {
    win32test::UseDefaultMonitors();
    win32test::UseDefaultWindowsVersion();
    // Both pointers refer to local variables of a test. Clearing them here also covers a test that
    // an ASSERT ended before its own reset.
    t_adjustMax = nullptr;
    t_moveOnShow = nullptr;
  }
  // The fixed place (100, 100) and size 400 x 300 are what tests calculate with: the right edge is
  // at 500, the bottom at 400. For a child, the id travels in the menu argument.
  static HWND Make(DWORD style = WS_POPUP, HWND parent = nullptr, int id = 0) {
    return CreateWindowExW(0, L"FrameWnd", L"", style, 100, 100, 400, 300, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
};

TEST_F(WindowFrameTest, MoveAndSizeAreSentOnlyForRealChanges) {
  HWND h = Make();
  // Creation reports the first size and place.
  ASSERT_EQ(FrameSeenOf(WM_SIZE).size(), 1u);
  // WM_SIZE packs the width into the low word and the height into the high word.
  EXPECT_EQ(FrameSeenOf(WM_SIZE)[0].lParam, MAKELPARAM(400, 300));
  t_frameSeen.clear();
  // The same rectangle again without a change of z-order must not cause a single message,
  // WM_WINDOWPOSCHANGED included.
  SetWindowPos(h, nullptr, 100, 100, 400, 300, SWP_NOZORDER);  // nothing changes
  EXPECT_TRUE(t_frameSeen.empty());
  // SWP_NOSIZE makes the two zeros count for nothing, so this is a pure move.
  SetWindowPos(h, nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_EQ(FrameSeenOf(WM_MOVE).size(), 1u);
  EXPECT_EQ(FrameSeenOf(WM_MOVE)[0].lParam, MAKELPARAM(5, 6));
  EXPECT_TRUE(FrameSeenOf(WM_SIZE).empty());
  // The place is the one set above, so only the size differs.
  MoveWindow(h, 5, 6, 640, 480, TRUE);
  ASSERT_EQ(FrameSeenOf(WM_SIZE).size(), 1u);
  EXPECT_EQ(FrameSeenOf(WM_SIZE)[0].wParam, static_cast<WPARAM>(SIZE_RESTORED));
  EXPECT_EQ(FrameSeenOf(WM_SIZE)[0].lParam, MAKELPARAM(640, 480));
  DestroyWindow(h);
}

TEST_F(WindowFrameTest, MaximisingFillsTheMonitorAndRestoringGoesBack) {
  // The 40 is what the monitor loses at the bottom for its work area, which therefore ends at 1080
  // - 40 = 1040.
  win32test::SetMonitors({win32test::MakeMonitor({0, 0, 1920, 1080}, 40)});
  HWND popup = Make(WS_POPUP | WS_VISIBLE);
  ShowWindow(popup, SW_SHOWMAXIMIZED);
  RECT r{};
  GetWindowRect(popup, &r);
  EXPECT_EQ(r.right, 1920);  // no caption: the whole monitor, task bar included
  EXPECT_EQ(r.bottom, 1080);
  auto sizes = FrameSeenOf(WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().wParam, static_cast<WPARAM>(SIZE_MAXIMIZED));
  ShowWindow(popup, SW_RESTORE);
  GetWindowRect(popup, &r);
  // The rectangle from before maximising was kept: left 100, right 100 + 400 = 500.
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(FrameSeenOf(WM_SIZE).back().wParam, static_cast<WPARAM>(SIZE_RESTORED));

  // A captioned window fills the work area; WM_GETMINMAXINFO has the last word.
  HWND framed = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ShowWindow(framed, SW_MAXIMIZE);
  GetWindowRect(framed, &r);
  EXPECT_EQ(r.bottom, 1040);
  MINMAXINFO mmi{};
  mmi.ptMaxSize = {1000, 500};
  t_adjustMax = &mmi;
  // The window is maximised already and its size is settled. It has to be restored and maximised
  // again for WM_GETMINMAXINFO to be asked with the new limit in place.
  ShowWindow(framed, SW_RESTORE);
  ShowWindow(framed, SW_MAXIMIZE);
  GetWindowRect(framed, &r);
  EXPECT_EQ(r.right - r.left, 1000);
  EXPECT_EQ(r.bottom - r.top, 500);
  // Minimised from maximised, SW_RESTORE maximises again.
  ShowWindow(framed, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(framed));
  EXPECT_EQ(FrameSeenOf(WM_SIZE).back().wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  ShowWindow(framed, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(framed));
  DestroyWindow(popup);
  DestroyWindow(framed);
}

TEST_F(WindowFrameTest, InvalidatedWindowGetsOnePaintAfterPostedMessagesWhileVisible) {
  HWND h = Make(WS_POPUP);  // hidden
  win32test::PumpPendingMessages();
  // Drops the creation messages, so that the counts below cover only what follows.
  t_frameSeen.clear();
  InvalidateRect(h, nullptr, TRUE);
  PostMessageW(h, WM_USER + 1, 0, 0);
  win32test::PumpPendingMessages();
  EXPECT_TRUE(FrameSeenOf(WM_PAINT).empty());  // hidden windows are not painted
  ShowWindow(h, SW_SHOW);
  // Invalidating a window that may already need painting adds no second WM_PAINT; the requests
  // merge into one.
  InvalidateRect(h, nullptr, TRUE);
  PostMessageW(h, WM_USER + 2, 0, 0);
  win32test::PumpPendingMessages();
  ASSERT_EQ(FrameSeenOf(WM_PAINT).size(), 1u);
  // The window was invalidated before the message was posted, yet the paint must come later:
  // WM_PAINT is produced when no posted message is left.
  size_t posted = 0, paint = 0;
  for (size_t i = 0; i < t_frameSeen.size(); ++i) {
    if (t_frameSeen[i].msg == WM_USER + 2) posted = i;
    if (t_frameSeen[i].msg == WM_PAINT) paint = i;
  }
  EXPECT_LT(posted, paint);
  // Default handling of WM_PAINT has validated the window, so no update region remains.
  EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));

  // UpdateWindow paints at once; a valid window is not painted.
  t_frameSeen.clear();
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
  EXPECT_EQ(FrameSeenOf(WM_PAINT).size(), 1u);
  // Nothing has been invalidated since the last paint, so this call sends nothing and the count
  // stays at 1.
  UpdateWindow(h);
  EXPECT_EQ(FrameSeenOf(WM_PAINT).size(), 1u);
  DestroyWindow(h);
}

TEST_F(WindowFrameTest, ShowWindowAsyncIsCarriedOutByTheOwningThread) {
  std::promise<HWND> made;
  std::promise<void> done;
  std::vector<FrameSeen> theirs;
  std::thread owner([&] {
    HWND h = Make(WS_POPUP);
    made.set_value(h);
    // The request from the test thread is carried out while this thread pumps, so visibility can
    // serve as the end condition.
    win32test::PumpMessagesUntil([&] { return IsWindowVisible(h) != FALSE; }, 5000);
    // The log is thread-local and would vanish with this thread, hence the copy for the test
    // thread.
    theirs = t_frameSeen;
    DestroyWindow(h);
    done.set_value();
  });
  HWND h = made.get_future().get();
  EXPECT_TRUE(ShowWindowAsync(h, SW_SHOWNORMAL));
  done.get_future().wait();
  owner.join();
  bool sawShow = false;
  // wParam is TRUE when the window is being shown and FALSE when it is being hidden.
  for (auto& s : theirs) sawShow = sawShow || (s.msg == WM_SHOWWINDOW && s.wParam == TRUE);
  EXPECT_TRUE(sawShow);
}

// A show or hide that keeps the place keeps the one the window has when it
// is carried out: a move made meanwhile stays (made here from WM_SHOWWINDOW;
// a window of another thread may be moved at any time).
TEST_F(WindowFrameTest, ShowAndHideKeepAMoveMadeMeanwhile) {
  HWND parent = Make(WS_POPUP | WS_VISIBLE);
  HWND child = Make(WS_CHILD, parent);
  // The order alternates between showing and hiding, so each command really changes the visibility
  // and WM_SHOWWINDOW is sent every time.
  for (int cmd : {SW_SHOWDEFAULT, SW_HIDE, SW_SHOWNORMAL}) {
    SCOPED_TRACE(cmd);
    // Adding the command gives each round its own target: SW_HIDE is 0 and gives a left edge of
    // 10, SW_SHOWNORMAL is 1 and gives 11. A place left over from the round before would be
    // noticed.
    const RECT to{10 + cmd, 40, 210 + cmd, 240};
    t_moveOnShow = &to;
    ShowWindow(child, cmd);
    // Reset before the rectangle goes out of scope at the end of the round.
    t_moveOnShow = nullptr;
    RECT r{};
    GetWindowRect(child, &r);
    // GetWindowRect answers in screen coordinates, but a child is moved in those of its parent.
    // Mapping both corners makes the two comparable.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}),
              std::vector<LONG>({to.left, to.top, to.right, to.bottom}));
    EXPECT_EQ(IsWindowVisible(child) != FALSE, cmd != SW_HIDE);
  }
  DestroyWindow(parent);
}

TEST_F(WindowFrameTest, OwnerTopmostLayeredAndCornerPreference) {
  HWND main = Make(WS_POPUP);
  HWND overlay = Make(WS_POPUP);
  SetWindowLongPtrW(overlay, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(main));
  EXPECT_EQ(GetWindow(overlay, GW_OWNER), main);
  SetWindowPos(overlay, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongW(overlay, GWL_EXSTYLE) & WS_EX_TOPMOST);

  EXPECT_FALSE(SetLayeredWindowAttributes(overlay, 0xF0F0F0, 100, LWA_COLORKEY));  // not layered yet
  // Adds the bit to the styles already there; writing WS_EX_LAYERED alone would ask for the
  // top-most style to be dropped.
  SetWindowLongW(overlay, GWL_EXSTYLE, GetWindowLongW(overlay, GWL_EXSTYLE) | WS_EX_LAYERED);
  ASSERT_TRUE(SetLayeredWindowAttributes(overlay, 0xF0F0F0, 100, LWA_COLORKEY));
  COLORREF key = 0;
  DWORD flags = 0;
  // The alpha of 100 is not asked for: the attributes were set with LWA_COLORKEY alone, so only
  // the colour counts.
  ASSERT_TRUE(GetLayeredWindowAttributes(overlay, &key, nullptr, &flags));
  EXPECT_EQ(key, 0xF0F0F0u);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY));

  // Rounded corners are a Windows 11 attribute.
  DWORD round = DWMWCP_ROUND, got = 0;
  // The version in force at the start does not know the attribute and refuses it; the same call
  // succeeds after the switch. TearDown puts the default version back.
  EXPECT_EQ(DwmSetWindowAttribute(main, DWMWA_WINDOW_CORNER_PREFERENCE, &round, sizeof round), E_INVALIDARG);
  win32test::SetWindowsVersion(win32test::Windows11());
  EXPECT_EQ(DwmSetWindowAttribute(main, DWMWA_WINDOW_CORNER_PREFERENCE, &round, sizeof round), S_OK);
  EXPECT_EQ(DwmGetWindowAttribute(main, DWMWA_WINDOW_CORNER_PREFERENCE, &got, sizeof got), S_OK);
  EXPECT_EQ(got, static_cast<DWORD>(DWMWCP_ROUND));
  DestroyWindow(main);  // takes the window it owns along
  EXPECT_FALSE(IsWindow(overlay));
  // The attribute is known by now, so the error can only be about the destroyed window.
  EXPECT_EQ(DwmSetWindowAttribute(main, DWMWA_WINDOW_CORNER_PREFERENCE, &round, sizeof round), E_HANDLE);
}

// The given windows in the order a walk from the top meets them.
std::vector<HWND> Walk(HWND first, const std::vector<HWND>& mine) {
  std::vector<HWND> out;
  for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT))
    if (std::find(mine.begin(), mine.end(), h) != mine.end()) out.push_back(h);
  return out;
}

// New top-level windows come on top, activation lifts a window, and
// SetWindowPos restacks it unless told not to; top-most windows stay above.
TEST_F(WindowFrameTest, TopLevelWindowsKeepAZOrder) {
  HWND a = Make(), b = Make(), c = Make();
  const std::vector<HWND> mine{a, b, c};
  // Asks for the top window anew at each call, since the steps below change which one that is.
  auto order = [&] { return Walk(GetTopWindow(nullptr), mine); };
  // Returns a function that does the restacking later, so that a table row can name the step
  // before it runs. The captures are by value because the arguments are gone by then.
  auto pos = [](HWND h, HWND after, UINT flags = 0) {
    return [=] { SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | flags); };
  };
  EXPECT_EQ(order(), (std::vector<HWND>{c, b, a}));
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), c);
  EXPECT_EQ(GetWindow(a, GW_HWNDFIRST), GetTopWindow(nullptr));
  EXPECT_EQ(GetWindow(c, GW_HWNDLAST), GetWindow(GetTopWindow(nullptr), GW_HWNDLAST));
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<HWND> order;
    bool cTopMost;
  };
  // Each row starts from the order the row before it left, so rows cannot be moved or dropped
  // alone. From b, a, c, making c top-most gives c, b, a; activating a then lifts it only as far
  // as below c, giving c, a, b.
  const Step steps[] = {
      {"foreground", [&] { SetForegroundWindow(a); }, {a, c, b}, false},
      {"active", [&] { SetActiveWindow(b); }, {b, a, c}, false},
      {"no z-order", pos(c, HWND_TOP, SWP_NOZORDER), {b, a, c}, false},
      {"top-most", pos(c, HWND_TOPMOST), {c, b, a}, true},
      {"activation stays below top-most", [&] { SetForegroundWindow(a); }, {c, a, b}, true},
      {"top", pos(b, HWND_TOP), {c, b, a}, true},
      {"bottom", pos(b, HWND_BOTTOM), {c, a, b}, true},
      {"not top-most when it is not", pos(b, HWND_NOTOPMOST), {c, a, b}, true},
      {"not top-most: top of the others", pos(c, HWND_NOTOPMOST), {c, a, b}, false},
      {"below a window", pos(c, b), {a, b, c}, false},
      {"brought to top", [&] { BringWindowToTop(c); }, {c, a, b}, false},
      {"raw foreground: the user clicked", [&] { win32test::SetForegroundWindowRaw(b); }, {b, c, a}, false},
      {"below a top-most window joins it", [&] {
         // a joins the top-most windows first. Placing c behind it makes c top-most as well, so b
         // ends up last although it was on top before.
         pos(a, HWND_TOPMOST)();
         pos(c, a)();
       }, {a, c, b}, true},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(order(), s.order) << s.what;
    // The style bit has to change together with the group the window stands in, also when the
    // change came from a neighbour.
    EXPECT_EQ((GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, s.cTopMost) << s.what;
  }
  DestroyWindow(c);
  // Taking out the middle window must join its neighbours: a is followed directly by b.
  EXPECT_EQ(order(), (std::vector<HWND>{a, b}));
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
}

// Children keep the order they were made in, first on top, and restack
// among themselves; bringing one to the top lifts its top-level window too.
TEST_F(WindowFrameTest, ChildrenKeepAZOrderAmongThemselves) {
  HWND parent = Make(), other = Make();
  HWND k1 = Make(WS_CHILD, parent, 1), k2 = Make(WS_CHILD, parent, 2), k3 = Make(WS_CHILD, parent, 3);
  const std::vector<HWND> kids{k1, k2, k3};
  auto order = [&] { return Walk(GetWindow(parent, GW_CHILD), kids); };
  // The first child made is on top, the opposite of top-level windows, where the newest one is.
  EXPECT_EQ(GetTopWindow(parent), k1);
  EXPECT_EQ(order(), kids);
  EXPECT_EQ(GetWindow(k1, GW_HWNDLAST), k3);
  EXPECT_EQ(GetWindow(k3, GW_CHILD), nullptr);
  SetWindowPos(k3, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{k3, k1, k2}));
  // Watches the two top-level windows next to the children, to tell a restacking inside the parent
  // from one that moves the parent itself.
  auto screen = [&] { return Walk(GetTopWindow(nullptr), {parent, other}); };
  EXPECT_EQ(screen(), (std::vector<HWND>{other, parent}));
  // Starting from k3, k1, k2 this moves k2 to the front of the children, and it also lifts the
  // parent above other.
  BringWindowToTop(k2);
  EXPECT_EQ(order(), (std::vector<HWND>{k2, k3, k1}));
  EXPECT_EQ(screen(), (std::vector<HWND>{parent, other}));
  EXPECT_EQ(GetWindow(nullptr, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowFrameTest, MonitorsPlaceWindowsAndGiveTheMetrics) {
  // The secondary monitor stands left of the primary one.
  auto primary = win32test::MakeMonitor({0, 0, 2560, 1440}, 48, 144);
  auto secondary = win32test::MakeMonitor({-1920, 0, 0, 1080}, 40, 96, false);
  // The mode is wider than the rectangle of 1920 on purpose: EnumDisplaySettingsW has to report
  // the mode, not the place on the desktop.
  secondary.modeWidth = 3840;
  // The secondary monitor is listed first, so the enumeration below has to put the primary one
  // first by itself.
  win32test::SetMonitors({secondary, primary});
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2560);
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1920);
  // The two monitors stand side by side: 1920 + 2560 = 4480.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 4480);
  EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN), 1440 - 48 - GetSystemMetrics(SM_CYCAPTION));

  std::vector<RECT> seen;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT r, LPARAM data) {
        reinterpret_cast<std::vector<RECT>*>(data)->push_back(*r);
        // Returning TRUE keeps the enumeration going; FALSE would stop it after the first monitor.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].left, 0);  // the primary one first

  // Reaches from -1500 to -700 and so lies wholly on the secondary monitor, which spans -1920 to
  // 0.
  HWND h = CreateWindowExW(0, L"FrameWnd", L"", WS_POPUP, -1500, 100, 800, 600, nullptr, nullptr, nullptr, nullptr);
  MONITORINFOEXW mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi));
  EXPECT_EQ(mi.rcMonitor.left, -1920);
  EXPECT_EQ(mi.rcWork.bottom, 1040);
  EXPECT_EQ(mi.dwFlags, 0u);
  EXPECT_EQ(GetDpiForWindow(h), 96u);
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  ASSERT_TRUE(EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 3840u);

  // Mostly on the primary monitor now; far away, the nearest one or none.
  MoveWindow(h, -100, 0, 800, 600, TRUE);
  // The window now spans -100 to 700: a strip of 100 is on the secondary monitor and 700 on the
  // primary, and the larger share decides.
  HMONITOR onPrimary = MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST);
  UINT dx = 0, dy = 0;
  EXPECT_EQ(GetDpiForMonitor(onPrimary, MDT_EFFECTIVE_DPI, &dx, &dy), S_OK);
  EXPECT_EQ(dx, 144u);
  EXPECT_EQ(MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTONEAREST), onPrimary);
  // This point is nearer to the secondary monitor, but the flag asks for the primary one whenever
  // no monitor contains the point.
  EXPECT_EQ(MonitorFromPoint({-5000, 10}, MONITOR_DEFAULTTOPRIMARY), onPrimary);
  DestroyWindow(h);
}

// A dialog-class window with an OK button, a check box and an edit box.
struct DialogFixture {
  HWND dialog, ok, check, edit;
  DialogFixture() {
    dialog = CreateWindowExW(0, WC_DIALOG, L"dlg", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                             nullptr);
    // Replaces the procedure of the dialog class after creation, so the dialog's own creation
    // messages are not in the log.
    SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingDialog));
    // BS_DEFPUSHBUTTON makes IDOK the command for the Return key until DM_SETDEFID names another.
    ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 10, 80, 24, dialog,
                         reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
    check = CreateWindowExW(0, L"BUTTON", L"c", WS_CHILD | BS_AUTOCHECKBOX, 10, 40, 80, 24, dialog,
                            reinterpret_cast<HMENU>(1001), nullptr, nullptr);
    // ES_NUMBER makes the box refuse typed characters that are not digits.
    edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_NUMBER, 10, 70, 80, 24, dialog, reinterpret_cast<HMENU>(1002),
                           nullptr, nullptr);
  }
  // The three controls are children and go with the dialog.
  ~DialogFixture() { DestroyWindow(dialog); }
};

// Lists the WM_COMMAND messages in order of arrival as pairs: the control's id from the low word
// of wParam, the notification code from the high word.
std::vector<std::pair<int, int>> Commands() {
  std::vector<std::pair<int, int>> out;
  for (auto& s : FrameSeenOf(WM_COMMAND)) out.emplace_back(LOWORD(s.wParam), HIWORD(s.wParam));
  return out;
}

TEST_F(WindowFrameTest, DialogManagerTurnsKeysAndCloseIntoCommands) {
  DialogFixture d;
  EXPECT_EQ(GetDlgItem(d.dialog, 1001), d.check);
  EXPECT_EQ(GetDlgCtrlID(d.edit), 1002);
  EXPECT_EQ(GetDlgItem(d.dialog, 4242), nullptr);
  t_frameSeen.clear();
  // Addressed to the edit box; a key meant for a child of the dialog is the dialog manager's
  // business.
  MSG esc{d.edit, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(d.dialog, &esc));
  MSG enter{d.edit, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(d.dialog, &enter));
  // Moves the default to the check box, so the same Return message now gives 1001 in place of
  // IDOK.
  SendMessageW(d.dialog, DM_SETDEFID, 1001, 0);
  EXPECT_TRUE(IsDialogMessageW(d.dialog, &enter));
  SendMessageW(d.dialog, WM_CLOSE, 0, 0);
  // Has no window, so it does not belong to this dialog: it is left alone and adds no command to
  // the list below.
  MSG foreign{nullptr, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
  EXPECT_FALSE(IsDialogMessageW(d.dialog, &foreign));
  std::vector<std::pair<int, int>> expected{
      {IDCANCEL, BN_CLICKED}, {IDOK, BN_CLICKED}, {1001, BN_CLICKED}, {IDCANCEL, BN_CLICKED}};
  EXPECT_EQ(Commands(), expected);
  EXPECT_TRUE(IsWindow(d.dialog));  // WM_CLOSE of a dialog is a cancel command, not a destruction
}

TEST_F(WindowFrameTest, ButtonsAndEditsKeepStateAndNotifyTheirParent) {
  DialogFixture d;
  t_frameSeen.clear();
  // The style is BS_AUTOCHECKBOX, so the click both turns the check mark on and notifies the
  // parent.
  SendMessageW(d.check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(d.check, BM_GETCHECK, 0, 0), BST_CHECKED);
  // A press and release inside the button is a click; a double click is a second click.
  SendMessageW(d.ok, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  SendMessageW(d.ok, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  // The second press of a double click arrives as this message instead of WM_LBUTTONDOWN; together
  // with the release after it, it must count as a click.
  SendMessageW(d.ok, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
  SendMessageW(d.ok, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  SendMessageW(d.ok, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  SendMessageW(d.ok, WM_LBUTTONUP, 0, MAKELPARAM(500, 5));  // released outside
  EnableWindow(d.check, FALSE);
  SendMessageW(d.check, BM_CLICK, 0, 0);  // disabled: no click
  EXPECT_EQ(SendMessageW(d.check, BM_GETCHECK, 0, 0), BST_CHECKED);
  // One click on the check box and two on OK. The release at x = 500, outside the button of width
  // 80, and the click on the disabled box add nothing.
  std::vector<std::pair<int, int>> clicks{{1001, BN_CLICKED}, {IDOK, BN_CLICKED}, {IDOK, BN_CLICKED}};
  EXPECT_EQ(Commands(), clicks);

  t_frameSeen.clear();
  SendMessageW(d.edit, EM_LIMITTEXT, 3, 0);
  // 1 and 2 go in, the letter is refused, 3 fills the limit of three, and 4 and 5 are turned away
  // with EN_MAXTEXT.
  for (wchar_t c : std::wstring(L"12a345")) SendMessageW(d.edit, WM_CHAR, c, 0);
  wchar_t text[16] = {};
  GetWindowTextW(d.edit, text, 16);
  EXPECT_STREQ(text, L"123");  // digits only, up to the limit
  SendMessageW(d.edit, WM_CHAR, VK_BACK, 0);
  // The backspace has left "12". Selecting from 0 to 1 marks the "1", and replacing it with "9"
  // gives "92".
  SendMessageW(d.edit, EM_SETSEL, 0, 1);
  SendMessageW(d.edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"9"));
  GetWindowTextW(d.edit, text, 16);
  EXPECT_STREQ(text, L"92");
  DWORD start = 0, end = 0;
  // After the replacement the selection is empty and stands behind the inserted character, so both
  // ends are 1.
  SendMessageW(d.edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 1u);
  int changes = 0, full = 0;
  for (auto& c : Commands()) changes += c.second == EN_CHANGE, full += c.second == EN_MAXTEXT;
  EXPECT_EQ(changes, 5);  // three characters, a backspace and a replacement
  EXPECT_EQ(full, 2);     // each digit beyond the limit was refused
  // Read-only stops typed characters, and the text stays as it was.
  SendMessageW(d.edit, EM_SETREADONLY, TRUE, 0);
  SendMessageW(d.edit, WM_CHAR, L'7', 0);
  GetWindowTextW(d.edit, text, 16);
  EXPECT_STREQ(text, L"92");
}

TEST_F(WindowFrameTest, ResourcesCursorAndCapture) {
  win32::SetStringResource(101, L"About Tavro...");
  wchar_t buf[64] = {};
  // The result is the number of characters without the terminator; an id with no string gives 0,
  // as the check for 102 shows.
  EXPECT_EQ(LoadStringW(nullptr, 101, buf, 64), 14);
  EXPECT_STREQ(buf, L"About Tavro...");
  EXPECT_EQ(LoadStringW(nullptr, 102, buf, 64), 0);
  // Loading the same id twice gives the same handle, so handles can be compared to tell icons
  // apart.
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(126)), LoadIconW(nullptr, MAKEINTRESOURCEW(126)));
  EXPECT_NE(LoadCursorW(nullptr, IDC_HAND), LoadCursorW(nullptr, IDC_ARROW));
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  SetCursor(hand);
  EXPECT_EQ(GetCursor(), hand);
  SetCursorPos(12, 34);
  POINT p{};
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 12);

  HWND a = Make(WS_POPUP), b = Make(WS_POPUP);
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(126));
  SendMessageW(a, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(a, WM_GETICON, ICON_BIG, 0)), icon);
  SetCapture(a);
  // Cleared after the first SetCapture, so that only the change of hands is counted. The message
  // goes to a, the window that loses the capture, not to b.
  t_frameSeen.clear();
  SetCapture(b);
  EXPECT_EQ(GetCapture(), b);
  ASSERT_EQ(FrameSeenOf(WM_CAPTURECHANGED).size(), 1u);
  EXPECT_EQ(FrameSeenOf(WM_CAPTURECHANGED)[0].hwnd, a);
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  TRACKMOUSEEVENT tme{sizeof tme, TME_HOVER | TME_LEAVE, a, 1};
  EXPECT_TRUE(TrackMouseEvent(&tme));
  // With TME_QUERY the call starts nothing but fills the structure with the tracking in force.
  // Nothing is pumped between the two calls, so both requests are still pending.
  TRACKMOUSEEVENT query{sizeof query, TME_QUERY, a, 0};
  TrackMouseEvent(&query);
  EXPECT_EQ(query.dwFlags, static_cast<DWORD>(TME_HOVER | TME_LEAVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

// Moves, sizes and state changes come as WM_WINDOWPOSCHANGED, whose default
// handling sends WM_MOVE and WM_SIZE; maximise and restore report the flags
// 0x8024. The system commands maximise, minimise and restore.
TEST_F(WindowFrameTest, PositionChangesComeThroughWindowPosChanged) {
  win32test::SetMonitors({win32test::MakeMonitor({0, 0, 1920, 1080}, 40)});
  HWND h = Make(WS_POPUP | WS_VISIBLE);
  t_frameSeen.clear();
  MoveWindow(h, 10, 20, 300, 200, TRUE);
  // Only t_frameSeen was cleared after the window was made, so a single entry also demands that
  // creation reported no position change.
  ASSERT_EQ(t_positions.size(), 1u);
  EXPECT_EQ(t_positions[0].x, 10);
  EXPECT_EQ(t_positions[0].y, 20);
  EXPECT_EQ(t_positions[0].cx, 300);
  EXPECT_EQ(t_positions[0].cy, 200);
  EXPECT_EQ(t_positions[0].flags, static_cast<UINT>(SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_LT(IndexOf(WM_WINDOWPOSCHANGED), IndexOf(WM_MOVE));
  EXPECT_LT(IndexOf(WM_MOVE), IndexOf(WM_SIZE));
  // A message that never came would have the size of the log as its index and pass the two checks
  // above; this rules that out for the last of the chain.
  ASSERT_LT(IndexOf(WM_SIZE), t_frameSeen.size());

  struct Step {
    WPARAM command;
    bool zoomed, iconic;
    bool maxRestoreFlags;
    WPARAM sizeType;
  };
  // Each step starts from the state the one before left, so the second restore comes back from
  // minimised and must report the same flags as the one from maximised.
  const Step steps[] = {
      {SC_MAXIMIZE, true, false, true, SIZE_MAXIMIZED},
      {SC_RESTORE, false, false, true, SIZE_RESTORED},
      {SC_MINIMIZE, false, true, false, SIZE_MINIMIZED},
      {SC_RESTORE, false, false, true, SIZE_RESTORED},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    t_frameSeen.clear();
    t_positions.clear();
    SendMessageW(h, WM_SYSCOMMAND, s.command, 0);
    EXPECT_EQ(IsZoomed(h) != FALSE, s.zoomed);
    EXPECT_EQ(IsIconic(h) != FALSE, s.iconic);
    ASSERT_EQ(t_positions.size(), 1u);
    // Compares in both directions: minimising must not report this exact value.
    EXPECT_EQ(t_positions[0].flags == 0x8024u, s.maxRestoreFlags);
    ASSERT_FALSE(FrameSeenOf(WM_SIZE).empty());
    EXPECT_EQ(FrameSeenOf(WM_SIZE).back().wParam, s.sizeType);
  }
  RECT r{};
  GetWindowRect(h, &r);
  // The place set by MoveWindow has survived maximising and minimising: left 10, right 10 + 300 =
  // 310.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 310);
  DestroyWindow(h);
}

// A press goes where WM_NCHITTEST says; a frame drag runs only as scripted:
// WM_ENTERSIZEMOVE, WM_SIZING with the tracked rectangle, the move, and
// WM_EXITSIZEMOVE.
TEST_F(WindowFrameTest, PressesFollowTheHitTestAndFrameDragsRunAsScripted) {
  HWND h = Make(WS_POPUP | WS_VISIBLE);  // (100, 100) 400 x 300
  // The window's own answer decides where a press goes, so the test sets it before each press.
  t_hit = HTBOTTOMRIGHT;
  EXPECT_EQ(win32test::PressMouseAt(h, {498, 398}), HTBOTTOMRIGHT);
  t_hit = HTCLIENT;
  EXPECT_EQ(win32test::PressMouseAt(h, {150, 160}), HTCLIENT);
  // The messages of both presses are looked at only after this pump has delivered them.
  win32test::PumpPendingMessages();
  ASSERT_EQ(FrameSeenOf(WM_NCLBUTTONDOWN).size(), 1u);
  EXPECT_EQ(FrameSeenOf(WM_NCLBUTTONDOWN)[0].wParam, static_cast<WPARAM>(HTBOTTOMRIGHT));
  // A press on the frame carries screen coordinates and the hit code. The press inside carries
  // client coordinates: 150 - 100 = 50 and 160 - 100 = 60.
  EXPECT_EQ(FrameSeenOf(WM_NCLBUTTONDOWN)[0].lParam, MAKELPARAM(498, 398));
  ASSERT_EQ(FrameSeenOf(WM_LBUTTONDOWN).size(), 1u);
  EXPECT_EQ(FrameSeenOf(WM_LBUTTONDOWN)[0].lParam, MAKELPARAM(50, 60));

  // Unscripted: the button is up already, nothing moves.
  t_frameSeen.clear();
  // The edge or corner to drag is added to SC_SIZE in the low bits of the command.
  SendMessageW(h, WM_SYSCOMMAND, SC_SIZE + WMSZ_BOTTOMRIGHT, MAKELPARAM(498, 398));
  EXPECT_TRUE(FrameSeenOf(WM_ENTERSIZEMOVE).empty());
  RECT r{};
  GetWindowRect(h, &r);
  EXPECT_EQ(r.right, 500);

  // The drag starts at (498, 398) and ends here, 100 to the right and 50 down. The right edge goes
  // from 500 to 600 and the bottom from 400 to 450, while the top left corner stays.
  win32test::ScriptFrameDrag({598, 448});
  SendMessageW(h, WM_SYSCOMMAND, SC_SIZE + WMSZ_BOTTOMRIGHT, MAKELPARAM(498, 398));
  ASSERT_EQ(FrameSeenOf(WM_SIZING).size(), 1u);
  EXPECT_EQ(FrameSeenOf(WM_SIZING)[0].wParam, static_cast<WPARAM>(WMSZ_BOTTOMRIGHT));
  EXPECT_LT(IndexOf(WM_ENTERSIZEMOVE), IndexOf(WM_SIZING));
  EXPECT_LT(IndexOf(WM_SIZING), IndexOf(WM_EXITSIZEMOVE));
  // Makes sure that WM_EXITSIZEMOVE really came, since a missing one would also pass the
  // comparison above.
  ASSERT_LT(IndexOf(WM_EXITSIZEMOVE), t_frameSeen.size());
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 100);
  EXPECT_EQ(r.right, 600);
  EXPECT_EQ(r.bottom, 450);
  POINT cursor{};
  // The cursor stays where the scripted drag ended.
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 598);
  EXPECT_EQ(cursor.y, 448);
  DestroyWindow(h);
}

}  // namespace
