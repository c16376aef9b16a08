// The main window's own messages: the borderless frame (hit test, drag strip,
// sizing, maximised fit, scale), the close button drawn while the page loads,
// the tray icon and its menu, showing and hiding with the previews, and what
// reaches the page (power notifications, window-max/window-normal).
#include <dwmapi.h>
#include <gdiplus.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/menu.h>
#include <win32/test/procctl.h>
#include <win32/test/sysinfo.h>
#include <win32/test/tray.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "LoadSettings.h"
#include "MainDlgFixture.h"
#include "MainDlgTestPeer.h"
#include "common/ProcessLifetime.h"
#include "support/Files.h"

using namespace maindlg_test;

namespace {

// Drives a real main window through sent and posted messages and checks what comes out:
// rectangles, pixels, journalled messages, tray calls and the text handed to the page. A case
// calls Open or OpenWithBrowser before it uses dlg. Monitors, menu choices and the Windows version
// are faked through win32test, and monitors and version are set before the window opens. A message
// journal is started just before the action and stopped just after it, so the counts cover that
// action alone. Work that ends later, on the pool or on a timer, is awaited with Pump or
// PoolWorkDone before the result is read.
class MainDlgMessagesTest : public MainDlgTest {
 protected:
  // Counts messages rather than occurrences: each message adds 1 at most, because the comparison
  // gives a bool. The closing quote in the pattern keeps a type from matching a longer one that
  // begins the same way, and the pattern expects no blank after the colon.
  int CountSent(const std::string& type) {
    int n = 0;
    for (auto& m : ceftest::Native2Web()) n += m.find("\"type\":\"" + type + "\"") != std::string::npos;
    return n;
  }
  // WM_NCHITTEST takes screen coordinates, so callers add the window's position to their offsets
  // first. MAKELPARAM keeps 16 bits of each coordinate, which still carries small negative values,
  // as a maximised window can have at its left and top.
  LRESULT HitTest(int x, int y) { return SendMessageW(dlg->m_hWnd, WM_NCHITTEST, 0, MAKELPARAM(x, y)); }
};

}  // namespace

// ---- frame geometry ----

struct HitCase {
  const char* name;
  int dx, dy;  // from the window's left/top when positive, from its right/bottom when negative
  // The answer expected for the window in its normal size; once maximised, the same offset must
  // give HTCLIENT in every case.
  LRESULT hit;
};

class MainDlgHitTestTest : public MainDlgMessagesTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(MainDlgHitTestTest, EdgesAndCornersSizeTheWindowOnlyWhileItIsNotMaximised) {
  const HitCase& c = GetParam();
  Open();
  MoveWindow(dlg->m_hWnd, 100, 100, 1200, 800, FALSE);
  // The rectangle is read back instead of being taken from the call above, so the offsets count
  // from the edges the window really has.
  const RECT r = WindowRect(dlg->m_hWnd);
  // With the window at 100 to 1300, an offset of 2 asks about x = 102 and an offset of -2 about x
  // = 1298. The right and bottom of a RECT lie just outside the window, so -1 would be its last
  // pixel.
  const int x = c.dx >= 0 ? r.left + c.dx : r.right + c.dx;
  const int y = c.dy >= 0 ? r.top + c.dy : r.bottom + c.dy;
  EXPECT_EQ(HitTest(x, y), c.hit);
  ShowWindow(dlg->m_hWnd, SW_SHOWMAXIMIZED);
  const RECT m = WindowRect(dlg->m_hWnd);
  EXPECT_EQ(HitTest(c.dx >= 0 ? m.left + c.dx : m.right + c.dx, c.dy >= 0 ? m.top + c.dy : m.bottom + c.dy), HTCLIENT);
}

// The left border covers offsets 0 to 3, so 3 and 4 stand on either side of its limit. At (2, 2)
// the left edge wins over the corner, which shows only further in, at (5, 5). The bottom right
// corner is smaller than the other three: (-5, -5) is already client area there.
INSTANTIATE_TEST_SUITE_P(
    Points, MainDlgHitTestTest,
    ::testing::Values(HitCase{"LeftEdge", 2, 400, HTLEFT}, HitCase{"LeftEdgeOuterLimit", 3, 400, HTLEFT},
                      HitCase{"RightEdge", -2, 400, HTRIGHT}, HitCase{"TopEdge", 600, 2, HTTOP},
                      HitCase{"BottomEdge", 600, -2, HTBOTTOM}, HitCase{"TopLeftCornerIsLeftEdge", 2, 2, HTLEFT},
                      HitCase{"TopLeft", 5, 5, HTTOPLEFT}, HitCase{"TopRight", -5, 5, HTTOPRIGHT},
                      HitCase{"BottomLeft", 5, -5, HTBOTTOMLEFT}, HitCase{"BottomRight", -2, -2, HTBOTTOMRIGHT},
                      HitCase{"BottomRightFiveInsideIsClient", -5, -5, HTCLIENT},
                      HitCase{"CaptionStrip", 600, 20, HTCLIENT}, HitCase{"Client", 600, 400, HTCLIENT},
                      HitCase{"JustInsideLeftEdge", 4, 400, HTCLIENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDlgMessagesTest, TopFortyPixelsDragAndSizingCodesStartTheSizingLoop) {
  Open();
  MoveWindow(dlg->m_hWnd, 100, 100, 1200, 800, FALSE);
  // Presses the left button at height y and counts the caption presses posted in answer. Only a
  // post with the same point in its LPARAM counts, so a drag that starts from the wrong place
  // gives 0.
  auto posted = [&](int y) {
    win32test::StartMessageJournal();
    SendMessageW(dlg->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, y));
    win32test::StopMessageJournal();
    int drags = 0;
    for (auto& m : win32test::TakeMessageJournal())
      drags += m.kind == win32test::MessageKind::Post && m.message == WM_NCLBUTTONDOWN && m.wParam == HTCAPTION &&
               m.lParam == MAKELPARAM(200, y);
    return drags;
  };
  // 39 is the last row of the drag strip and 40 the first below it; 0 shows that the strip begins
  // at the very top.
  EXPECT_EQ(posted(39), 1);
  EXPECT_EQ(posted(40), 0);
  EXPECT_EQ(posted(0), 1);
  // The caption presses posted above are still in the queue, because SendMessageW does not
  // dispatch them. They are handled here, outside any journal, so that their effects stay out of
  // the sizing rounds below.
  win32test::PumpPendingMessages();

  // Runs from HTCAPTION, below the sizing codes, to one past HTBOTTOMRIGHT, so that both ends of
  // the range are checked from outside as well.
  for (UINT hit = HTCAPTION; hit <= HTBOTTOMRIGHT + 1; ++hit) {
    SCOPED_TRACE(hit);
    win32test::StartMessageJournal();
    SendMessageW(dlg->m_hWnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(150, 160));
    win32test::StopMessageJournal();
    std::vector<WPARAM> sizing;
    for (auto& m : win32test::TakeMessageJournal())
      if (m.message == WM_SYSCOMMAND) sizing.push_back(m.wParam);
    // The sizing direction sits in the low bits of the command: HTLEFT is 10 and gives SC_SIZE +
    // 1, HTBOTTOMRIGHT is 17 and gives SC_SIZE + 8. Comparing whole vectors also fails on a second
    // command.
    if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)
      EXPECT_EQ(sizing, std::vector<WPARAM>{SC_SIZE + hit - 9});
    else
      EXPECT_TRUE(sizing.empty());
  }

  // A maximised window must neither be dragged by its strip nor sized by its edges, so the same
  // two messages now lead to nothing.
  ShowWindow(dlg->m_hWnd, SW_SHOWMAXIMIZED);
  EXPECT_EQ(posted(10), 0);
  win32test::StartMessageJournal();
  SendMessageW(dlg->m_hWnd, WM_NCLBUTTONDOWN, HTLEFT, 0);
  win32test::StopMessageJournal();
  for (auto& m : win32test::TakeMessageJournal()) EXPECT_NE(m.message, static_cast<UINT>(WM_SYSCOMMAND));
}

TEST_F(MainDlgMessagesTest, TrackingLimitsAndRoundedCornersByWindowsVersion) {
  // The version code is a global that outlives the case, so it is put back at the end, along with
  // the faked Windows version.
  const int savedVersion = g_osVersionCode;
  // The platform reports Windows 11 in both rounds, so the corner attribute can be asked for in
  // each. Only the program's own version code differs between them, and so that code alone
  // accounts for the different corners.
  win32test::SetWindowsVersion(win32test::Windows11());
  // Before Windows 11 a window region of 5 x 5 corners; from it on, the
  // desktop window manager's rounded corners.
  for (int version : {100, 110}) {
    SCOPED_TRACE(version);
    // Set before Open, so that the window is already created under this version.
    g_osVersionCode = version;
    Open();
    MINMAXINFO mmi{};
    SendMessageW(dlg->m_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMinTrackSize.x, 1082);
    EXPECT_EQ(mmi.ptMinTrackSize.y, 682);
    EXPECT_EQ(mmi.ptMaxSize.y,
              GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION));
    // The corners are read after a change of size, not just as the creation left them.
    MoveWindow(dlg->m_hWnd, 10, 10, 1300, 850, TRUE);
    int w = 0, h = 0;
    const bool region = gdiplustest::WindowRegionCorners(dlg->m_hWnd, &w, &h);
    // Starts at 0, which is also the value of the default corner preference, so the older
    // version's check passes whether the attribute is unset or cannot be read.
    DWORD corner = 0;
    DwmGetWindowAttribute(dlg->m_hWnd, DWMWA_WINDOW_CORNER_PREFERENCE, &corner, sizeof(corner));
    if (version < 110) {
      EXPECT_TRUE(region && w == 5 && h == 5) << w << "x" << h;
      EXPECT_EQ(corner, 0u);
    } else {
      EXPECT_FALSE(region);
      EXPECT_EQ(corner, static_cast<DWORD>(DWMWCP_ROUND));
    }
    // The window of this round must be gone before the next Open creates one under the other
    // version.
    dlg.reset();
  }
  win32test::UseDefaultWindowsVersion();
  g_osVersionCode = savedVersion;
}

struct MaxCase {
  const char* name;
  std::vector<win32test::Monitor> monitors;
  // The position chooses the monitor on which the window is maximised, which is why the cases with
  // a second monitor use negative coordinates.
  POINT placeAt;  // where the window stands before it is maximised
  RECT expected;
};

class MainDlgMaximiseTest : public MainDlgMessagesTest, public ::testing::WithParamInterface<MaxCase> {};

TEST_P(MainDlgMaximiseTest, MaximisedWindowFitsTheWorkAreaAndEndsAtTheTaskbar) {
  const MaxCase& c = GetParam();
  // The monitors are in place before the window exists, so its creation and the later maximising
  // see the same desktop.
  win32test::SetMonitors(c.monitors);
  Open();
  MoveWindow(dlg->m_hWnd, c.placeAt.x, c.placeAt.y, 1200, 800, FALSE);
  ShowWindow(dlg->m_hWnd, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(dlg->m_hWnd));
  const RECT r = WindowRect(dlg->m_hWnd);
  EXPECT_TRUE(SameRect(r, c.expected)) << RectText(r) << " expected " << RectText(c.expected);
}

using win32test::MakeMonitorWithTaskbar;
// The window reaches one pixel past the monitor on each side without a taskbar and stops exactly
// at the taskbar on the other. For Bottom, 0..1920 by 0..1080 with a taskbar of 40 gives -1, -1,
// 1921 and 1080 - 40 = 1040. On the monitor to the left, the taskbar of 50 moves the left side
// from -1600 to -1550, while the other sides grow by one.
INSTANTIATE_TEST_SUITE_P(
    TaskbarSides, MainDlgMaximiseTest,
    ::testing::Values(MaxCase{"Bottom",
                              {MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarBottom, 40)},
                              {100, 100},
                              {-1, -1, 1921, 1040}},
                      MaxCase{"Top",
                              {MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarTop, 40)},
                              {100, 100},
                              {-1, 40, 1921, 1081}},
                      MaxCase{"Left",
                              {MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarLeft, 60)},
                              {100, 100},
                              {60, -1, 1921, 1081}},
                      MaxCase{"Right",
                              {MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarRight, 60)},
                              {100, 100},
                              {-1, -1, 1860, 1081}},
                      MaxCase{"NoTaskbar",
                              {MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarBottom, 0)},
                              {100, 100},
                              {-1, -1, 1921, 1081}},
                      MaxCase{"SecondMonitorLeftOfPrimaryWithTaskbarOnItsLeft",
                              {MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarBottom, 40),
                               MakeMonitorWithTaskbar({-1600, -300, 0, 900}, win32test::kTaskbarLeft, 50, 96, false)},
                              {-1500, -200},
                              {-1550, -301, 1, 901}},
                      MaxCase{"SecondMonitorAboveWithTaskbarAtItsTop",
                              {MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarBottom, 40),
                               MakeMonitorWithTaskbar({-200, -1200, 1720, 0}, win32test::kTaskbarTop, 30, 96, false)},
                              {0, -1100},
                              {-201, -1170, 1721, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScaleCase {
  const char* name;
  RECT monitor;  // taskbar of 40 at the bottom
  // The scale is dpi / 96, so 96 stands for 100% and 144 for 150%.
  UINT dpi;
  bool loggedIn;
  // Only the centre of this rectangle reaches the expected result; its size is replaced.
  RECT before;
  RECT expected;
};

class MainDlgResizeToScaleTest : public MainDlgMessagesTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(MainDlgResizeToScaleTest, ScaledSizeCentredOnTheOldCentreWithinTheWorkArea) {
  const ScaleCase& c = GetParam();
  win32test::SetMonitors({win32test::MakeMonitor(c.monitor, 40, c.dpi)});
  Open();
  MoveWindow(dlg->m_hWnd, c.before.left, c.before.top, c.before.right - c.before.left, c.before.bottom - c.before.top,
             FALSE);
  // Hidden first, so the visibility check at the end proves that ResizeToScale itself shows the
  // window.
  ShowWindow(dlg->m_hWnd, SW_HIDE);
  MainDlgTestPeer::LoggedIn(*dlg) = c.loggedIn;
  // The settings store calls it on its caller's thread, which waits for
  // this one's answers.
  std::atomic<bool> done{false};
  std::thread caller([&] {
    dlg->ResizeToScale();
    done = true;
  });
  // Pumping has to come before the join: a thread that only waited in join could not answer the
  // caller's window calls, and both would hang. The limit of 5000 ms bounds this wait.
  EXPECT_TRUE(Pump([&] { return done.load(); }, 5000));
  caller.join();
  const RECT r = WindowRect(dlg->m_hWnd);
  EXPECT_TRUE(SameRect(r, c.expected)) << RectText(r) << " expected " << RectText(c.expected);
  EXPECT_TRUE(IsWindowVisible(dlg->m_hWnd));
}

// LoggedOutAt150 gives 2160 x 1354 (1354.5 cut). The old centre is (1300, 700), so left is 1300 -
// 1080 = 220 and top is 700 - 677 = 23. Clamping limits the size to the work area, 1920 x 1040,
// and keeps the centre: 1300 - 960 = 340 and 700 - 520 = 180. In the last case the centre (300,
// 200) would put left at -420 and top at -251, and both become 0.
INSTANTIATE_TEST_SUITE_P(
    Scales, MainDlgResizeToScaleTest,
    ::testing::Values(
        // 1440 x 903 and 1443 x 910 at 150%, cut to integers.
        ScaleCase{"LoggedOutAt150", {0, 0, 2560, 1440}, 144, false, {1000, 500, 1600, 900}, {220, 23, 2380, 1377}},
        ScaleCase{"LoggedInAt150", {0, 0, 2560, 1440}, 144, true, {1000, 500, 1600, 900}, {218, 18, 2382, 1383}},
        ScaleCase{"LoggedInAt100", {0, 0, 2560, 1440}, 96, true, {1000, 500, 1600, 900}, {579, 245, 2022, 1155}},
        ScaleCase{
            "ClampedToTheWorkArea", {0, 0, 1920, 1080}, 144, false, {1000, 500, 1600, 900}, {340, 180, 2260, 1220}},
        ScaleCase{"NotLeftOfOrAboveTheWorkArea", {0, 0, 2560, 1440}, 96, false, {0, 0, 600, 400}, {0, 0, 1440, 903}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the loading state ----

TEST_F(MainDlgMessagesTest, LoadingStateShowsTheLoadingPictureAndDrawsTheCloseButton) {
  // The pictures are put beside the executable before Open, so they are there when the window
  // comes to load them.
  const auto skins = tavro_test::SkinsDir();
  std::filesystem::create_directories(exeDir / "res");
  for (const char* name : {"loading.gif", "closebtn20.png"})
    std::filesystem::copy_file(skins / name, exeDir / "res" / name);
  Open();
  // Paints at once, child windows included, because the checks below read pixels and must not
  // depend on a later paint.
  RedrawWindow(dlg->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  win32test::PumpPendingMessages();

  RECT client{};
  GetClientRect(dlg->m_hWnd, &client);
  const RECT& button = MainDlgTestPeer::CloseButtonRect(*dlg);
  // A square of 16 pixels, from 30 to 14 pixels off the right side of the client area and 12 below
  // its top.
  EXPECT_TRUE(SameRect(button, RECT{client.right - 30, 12, client.right - 14, 28})) << RectText(button);

  const std::string png = (tmp.path() / "main-window-loading.png").string();
  ASSERT_TRUE(gdiplustest::SaveWindowPng(dlg->m_hWnd, png));
  std::printf("main window while loading: %s\n", png.c_str());

  // The button is the glyph over the light background; around it the dialog.
  EXPECT_EQ(gdiplustest::WindowPixel(dlg->m_hWnd, button.left, button.top), 0xFFEFEFEFu);
  // Counts the pixels of the 16 x 16 square that differ from its background. More than 10 of the
  // 256 means that a glyph was drawn and not just the fill.
  int ink = 0;
  for (int y = button.top; y < button.bottom; ++y)
    for (int x = button.left; x < button.right; ++x) ink += gdiplustest::WindowPixel(dlg->m_hWnd, x, y) != 0xFFEFEFEFu;
  EXPECT_GT(ink, 10);
  EXPECT_NE(gdiplustest::WindowPixel(dlg->m_hWnd, button.left - 3, button.top), 0xFFEFEFEFu);

  // The loading picture plays centred on its own background.
  HWND picture = MainDlgTestPeer::LoadingPicture(*dlg).m_hWnd;
  ASSERT_TRUE(IsWindowVisible(picture));
  EXPECT_EQ(gdiplustest::WindowPixel(picture, 0, 0), 0xFFF0F0F0u);

  // The press on the drawn button is a close request.
  win32test::InterceptProcessExit(true);
  // An offset of 8 hits the middle of the button. The running flag must be down as soon as the
  // call returns, while the end of the closing is awaited through its log line.
  SendMessageW(dlg->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(button.left + 8, button.top + 8));
  EXPECT_FALSE(g_bAppRunning);
  EXPECT_TRUE(Pump([&] { return logs.Count("close app end") == 1; }));
}

TEST_F(MainDlgMessagesTest, MinimisedWindowShowsTheProgramIconCentred) {
  const auto skins = tavro_test::SkinsDir();
  std::filesystem::create_directories(exeDir / "res");
  std::filesystem::copy_file(skins / "tavro.png", exeDir / "res" / "tavro.png");
  win32::SetIconResource(126, L"res\\tavro.png");  // the executable's icon resource
  Open();
  ShowWindow(dlg->m_hWnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(dlg->m_hWnd));
  RedrawWindow(dlg->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  win32test::PumpPendingMessages();

  const std::string png = (tmp.path() / "main-window-minimised.png").string();
  ASSERT_TRUE(gdiplustest::SaveWindowPng(dlg->m_hWnd, png));
  std::printf("minimised main window: %s\n", png.c_str());

  RECT client{};
  GetClientRect(dlg->m_hWnd, &client);
  // The added 1 rounds an odd remainder up: a client width of 161 gives (161 - 32 + 1) / 2 = 65,
  // where plain halving would give 64.
  const int x = (client.right - 32 + 1) / 2, y = (client.bottom - 32 + 1) / 2;
  Gdiplus::Bitmap icon(WinPath(exeDir / "res" / "tavro.png").c_str());
  ASSERT_EQ(icon.GetWidth(), 32u);
  int opaque = 0;
  for (int dy = 0; dy < 32; ++dy)
    for (int dx = 0; dx < 32; ++dx) {
      Gdiplus::Color c;
      icon.GetPixel(dx, dy, &c);
      // Partly transparent pixels are blended with what lies below them, so only fully opaque ones
      // can be compared exactly.
      if (c.GetA() != 255) continue;
      ++opaque;
      EXPECT_EQ(gdiplustest::WindowPixel(dlg->m_hWnd, x + dx, y + dy), c.GetValue()) << dx << "," << dy;
    }
  // Keeps the case from passing with few or no comparisons: about half of the 1024 icon pixels
  // have to be opaque.
  EXPECT_GT(opaque, 500);
}

// ---- the page ----

TEST_F(MainDlgMessagesTest, PowerBroadcastsReachThePage) {
  auto browser = OpenWithBrowser();
  // Drops what the page was told while it opened, so the list compared below holds only the
  // answers to these events.
  ceftest::ClearJournal();
  // Four events go in and just two messages may come out, in the order of sending.
  for (WPARAM event : {WPARAM{7}, WPARAM{4}, WPARAM{10}, WPARAM{18}})
    SendMessageW(dlg->m_hWnd, WM_POWERBROADCAST, event, 0);
  ASSERT_TRUE(Pump([&] { return ceftest::Native2Web(browser).size() >= 2; }));
  Pump([] { return false; }, 100);  // nothing else follows
  EXPECT_EQ(ceftest::Native2Web(browser),
            (std::vector<std::string>{R"({"type":"notify-power-suspend","data":"{}"})",
                                      R"({"type":"notify-power-resumeAutomatic","data":"{}"})"}));
  EXPECT_EQ(logs.Count("------------------系统进入睡眠状态------------------"), 1);
  EXPECT_EQ(logs.Count("------------------系统唤醒------------------"), 1);
}

// A preview's text travels by key and is handled on the pool: the group's
// main phone's key reaches the group's other phone. A key the table does not
// hold (a post of another program) is dropped with a log line.
TEST_F(MainDlgMessagesTest, PreviewTextsAreTakenAndAnUnknownKeyIsDropped) {
  Open();
  BatchControlDevice other;
  other.deviceId = 3;
  other.ip = "10.0.0.3";
  other.controlPort = 301;
  MainDlgTestPeer::Sync(*dlg).SetMember(3, other);
  const UINT_PTR key = PreviewNoticeTexts().Put(R"({"type":"syn_ctl_key","id":1,"data":{"cmd":158}})");
  EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_PREW_NOTIFY, key, 0), 1);
  // The window's own Take removed the entry, so the same key finds nothing a second time.
  EXPECT_FALSE(PreviewNoticeTexts().Take(key));  // taken by the window
  ASSERT_TRUE(coretest::WaitForCalls("qv_core_send_function_key", 1));
  std::vector<std::vector<std::string>> keys;
  for (const auto& call : coretest::CallsOf("qv_core_send_function_key")) keys.push_back(call.args);
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{"10.0.0.3", "301", "158", "callback"}}));

  coretest::ClearJournal();
  const char text[] = R"({"type":"syn_ctl_key","id":1,"data":{"cmd":158}})";
  // The second stray is the address of a well-formed text. A window that read its WPARAM as a
  // pointer would send function key 158 again, which the empty call journal below rules out.
  for (WPARAM stray : {WPARAM{0}, reinterpret_cast<WPARAM>(text)})
    EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_PREW_NOTIFY, stray, 0), 1);  // nothing to do, still handled
  // The pool has to run dry first; otherwise an empty journal could merely mean that the work had
  // not started.
  ASSERT_TRUE(PoolWorkDone());
  EXPECT_TRUE(coretest::CallsOf("qv_core_send_function_key").empty());
  EXPECT_EQ(logs.Count("LV_ERR] prew-notify with an unknown key 0 dropped"), 1);
  EXPECT_EQ(logs.Count("LV_ERR] prew-notify with an unknown key " +
                       std::to_string(static_cast<long long>(reinterpret_cast<WPARAM>(text))) + " dropped"),
            1);
}

// The window is set up by its creation only: a WM_INITDIALOG sent or posted
// to it later (a stray message) adds no second tray icon and starts no
// second replay thread.
TEST_F(MainDlgMessagesTest, AStrayInitDialogSetsNothingUpAgain) {
  Open();
  // Open has already put up the window's own icon, so the counts are compared with the state after
  // it and not with zero.
  const size_t trayCalls = win32test::TrayCalls().size();
  const size_t icons = win32test::TrayIcons().size();
  EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_INITDIALOG, 0, 0), FALSE);
  ASSERT_TRUE(PostMessageW(dlg->m_hWnd, WM_INITDIALOG, 0, 0));
  ASSERT_TRUE(PoolWorkDone());
  EXPECT_EQ(win32test::TrayCalls().size(), trayCalls);
  EXPECT_EQ(win32test::TrayIcons().size(), icons);
  EXPECT_TRUE(MainDlgTestPeer::Sync(*dlg).ReplayThreadJoinable());
}

// ---- showing and hiding ----

namespace {
// Builds a preview from a bare popup template without controls or parent. A failure is reported
// with EXPECT because ASSERT cannot be used in a function that returns a value. The caller ends
// the window with EndPreview.
std::shared_ptr<CPreviewTavroDlg> MakePreview() {
  auto preview = std::make_shared<CPreviewTavroDlg>();
  afx::DialogTemplate t;
  t.style = WS_POPUP;
  EXPECT_TRUE(preview->CreateIndirect(t, nullptr));
  return preview;
}
}  // namespace

TEST_F(MainDlgMessagesTest, HideAndShowTellOpenPreviewsAndThePageHearsTheWindowStateLater) {
  auto browser = OpenWithBrowser();
  auto open = MakePreview(), closed = MakePreview();
  // This preview is closed but still gets registered below, so the case shows that the main window
  // passes over an entry whose window is gone.
  ASSERT_TRUE(CloseWithoutSaving(*closed));
  PreviewRegistry& registry = MainDlgTestPeer::Previews(*dlg);
  registry.KeyPrewWnd(1, open);
  registry.KeyPrewWnd(2, closed);
  // A window by its part in the case, for the failures' messages.
  auto nameOf = [&](HWND hwnd) -> std::string {
    if (hwnd == dlg->m_hWnd) return "main window";
    if (hwnd == open->m_hWnd) return "open preview";
    if (hwnd == closed->m_hWnd) return "closed preview";
    char text[32];
    snprintf(text, sizeof text, "window %p", static_cast<void*>(hwnd));
    return text;
  };
  // The previews' show messages sent meanwhile; every one is listed in seen.
  auto previewShows = [&](WPARAM expected, std::string* seen) {
    // True when exactly one message with the expected value went to the open preview and none,
    // whatever its value, to the closed one. A wrong value sent to the open preview is not counted
    // but still appears in seen.
    int toOpen = 0, toClosed = 0;
    for (auto& m : win32test::TakeMessageJournal()) {
      if (m.message != WM_PREW_SHOW || m.kind != win32test::MessageKind::Send) continue;
      *seen += "  " + std::to_string(m.wParam) + " to the " + nameOf(m.hwnd) + " from thread " +
               std::to_string(m.fromThread) + "\n";
      if (m.hwnd == open->m_hWnd && m.wParam == expected) ++toOpen;
      toClosed += m.hwnd == closed->m_hWnd;
    }
    return toOpen == 1 && toClosed == 0;
  };
  auto heard = [&] {
    std::string text;
    for (auto& m : ceftest::Native2Web(browser)) text += "  " + m + "\n";
    return text.empty() ? std::string("  (nothing)\n") : text;
  };

  struct Round {
    bool maximised;
    const char* type;
  };
  for (Round round : {Round{false, "window-normal"}, Round{true, "window-max"}}) {
    SCOPED_TRACE(round.type);
    ShowWindow(dlg->m_hWnd, round.maximised ? SW_SHOWMAXIMIZED : SW_RESTORE);
    // Cleared after the change of state above, so that anything the page heard about that change
    // is not taken for the answer to the showing.
    ceftest::ClearJournal();
    win32test::StartMessageJournal();
    dlg->ShowMainWindow(false);
    win32test::StopMessageJournal();
    std::string hides;
    EXPECT_TRUE(previewShows(0, &hides)) << "preview show messages:\n" << hides;
    EXPECT_FALSE(IsWindowVisible(dlg->m_hWnd));
    // A tool window has no taskbar button and an app window has one, so the two styles must swap
    // with every hiding and showing.
    EXPECT_TRUE(GetWindowLongPtrW(dlg->m_hWnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(GetWindowLongPtrW(dlg->m_hWnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    win32test::StartMessageJournal();
    // Taken before the call, so the time measured below can only come out too long and never
    // shorter than the real delay.
    const auto shown = std::chrono::steady_clock::now();
    dlg->ShowMainWindow(true);
    win32test::StopMessageJournal();
    // Read at once, before any pumping could bring another window to the front.
    const HWND front = GetForegroundWindow();
    std::string shows;
    EXPECT_TRUE(previewShows(1, &shows)) << "preview show messages:\n" << shows;
    EXPECT_TRUE(IsWindowVisible(dlg->m_hWnd));
    EXPECT_EQ(IsZoomed(dlg->m_hWnd) != FALSE, round.maximised);
    // The previews come up after the main window.
    EXPECT_EQ(front, open->m_hWnd) << "in front: the " << nameOf(front) << "\npreview show messages:\n" << shows;
    EXPECT_FALSE(GetWindowLongPtrW(dlg->m_hWnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongPtrW(dlg->m_hWnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    // An ASSERT, since the checks on the delay and on the last message mean nothing until the page
    // has heard the state.
    ASSERT_TRUE(Pump([&] { return CountSent(round.type) == 1; }))
        << "the page heard:\n" << heard() << "scripts dropped:\n" << DroppedScripts();
    EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(190));
    const auto messages = ceftest::Native2Web(browser);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), std::string(R"({"type":")") + round.type + R"(","data":{}})")
        << "the page heard:\n" << heard();
  }

  // Shown while already visible: the page hears nothing.
  ceftest::ClearJournal();
  dlg->ShowMainWindow(true);
  // The wait of 300 ms is longer than the delay of at least 190 ms checked above, which gives a
  // late message time to arrive and be counted.
  Pump([] { return false; }, 300);
  EXPECT_EQ(CountSent("window-max") + CountSent("window-normal"), 0) << "the page heard:\n" << heard();
  // The registry lets go of both previews before their windows are ended.
  registry.ForgetPrewWnd(1, open, [] { return true; });
  registry.ForgetPrewWnd(2, closed, [] { return true; });
  EndPreview(open);
  EndPreview(closed);
}

enum class ShowWay { TrayLeftClick, TrayMenuShow, ShowCommand, SecondInstance };

std::string ShowWayName(ShowWay way) {
  // Indexed by the enumerator's value, so the names must stay in the order of ShowWay, and a new
  // way needs its name at the same place.
  static const char* const names[] = {"TrayLeftClick", "TrayMenuShow", "ShowCommand", "SecondInstance"};
  return names[static_cast<int>(way)];
}

class MainDlgShowWayTest : public MainDlgMessagesTest, public ::testing::WithParamInterface<ShowWay> {};

TEST_P(MainDlgShowWayTest, HiddenWindowComesBack) {
  Open();
  win32test::ResetMenus();
  dlg->ShowMainWindow(false);
  ASSERT_FALSE(IsWindowVisible(dlg->m_hWnd));
  switch (GetParam()) {
    case ShowWay::TrayLeftClick:
      ASSERT_TRUE(win32test::ClickTrayIcon(dlg->m_hWnd, 0, WM_LBUTTONDOWN));
      break;
    case ShowWay::TrayMenuShow:
      // The choice is scripted before the click, because the menu opens and asks for it while the
      // click is being handled.
      win32test::ScriptMenuChoice(CMainDlg::kTrayShowId);
      ASSERT_TRUE(win32test::ClickTrayIcon(dlg->m_hWnd, 0, WM_RBUTTONDOWN));
      break;
    case ShowWay::ShowCommand:
      PostMessageW(dlg->m_hWnd, WM_COMMAND, CMainDlg::kTrayShowId, 0);
      break;
    case ShowWay::SecondInstance:
      ASSERT_TRUE(PostMessageW(dlg->m_hWnd, WM_SHOW_MAIN_WINDOW, 0, 0));
      break;
  }
  // The ways that post their message have done nothing yet at this point; the pump is what lets
  // the window handle it.
  EXPECT_TRUE(Pump([&] { return IsWindowVisible(dlg->m_hWnd) != FALSE; }, 5000));
  EXPECT_TRUE(GetWindowLongPtrW(dlg->m_hWnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
}

INSTANTIATE_TEST_SUITE_P(Ways, MainDlgShowWayTest,
                         ::testing::Values(ShowWay::TrayLeftClick, ShowWay::TrayMenuShow, ShowWay::ShowCommand,
                                           ShowWay::SecondInstance),
                         [](const auto& info) { return ShowWayName(info.param); });

TEST_F(MainDlgMessagesTest, TrayMenuAtTheCursorAndItsExitCommandClosesOnce) {
  Open();
  win32test::ResetMenus();
  win32test::ResetTray();  // an earlier case's close removed its own icon
  win32test::InterceptProcessExit(true);
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_TRAY_NOTIFY, 0, WM_LBUTTONDBLCLK), 1);

  win32test::StartMessageJournal();
  win32test::ScriptMenuChoice(CMainDlg::kTrayExitId);
  EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_TRAY_NOTIFY, 0, WM_RBUTTONDOWN), 0);
  win32test::StopMessageJournal();
  auto shown = win32test::MenusShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, dlg->m_hWnd);
  EXPECT_EQ(shown[0].x, cursor.x);
  EXPECT_EQ(shown[0].y, cursor.y);
  ASSERT_EQ(shown[0].items.size(), 2u);
  EXPECT_EQ(shown[0].items[0].text, L"显示");
  EXPECT_EQ(shown[0].items[1].text, L"退出");
  // Windows needs a message posted to the owner after a tray menu closes, or the menu may fail to
  // go away when the user clicks elsewhere. WM_NULL serves for that and has no other effect.
  int nulls = 0;
  for (auto& m : win32test::TakeMessageJournal())
    nulls += m.kind == win32test::MessageKind::Post && m.hwnd == dlg->m_hWnd && m.message == WM_NULL;
  EXPECT_EQ(nulls, 1);

  EXPECT_TRUE(Pump([&] { return logs.Count("close app end") == 1; }));
  EXPECT_FALSE(g_bAppRunning);
  EXPECT_FALSE(IsWindowVisible(dlg->m_hWnd));
  // The exit command must take the icon down exactly once, even though several steps of the
  // closing run before the log line appears.
  int deletes = 0;
  for (auto& call : win32test::TrayCalls()) deletes += call.message == NIM_DELETE;
  EXPECT_EQ(deletes, 1);
}

TEST_F(MainDlgMessagesTest, TrayLeftClickOnTheWindowInFrontChangesNothing) {
  Open();
  SetForegroundWindow(dlg->m_hWnd);
  ShowWindow(dlg->m_hWnd, SW_MINIMIZE);
  // Minimising hands the foreground to another window, so it is given back directly. The window is
  // then in front and still minimised, and a click that restored it would show in IsIconic.
  win32test::SetForegroundWindowRaw(dlg->m_hWnd);
  EXPECT_EQ(SendMessageW(dlg->m_hWnd, WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN), 0);
  EXPECT_TRUE(IsIconic(dlg->m_hWnd));
}

namespace {
// Only grows, so a case compares it with the value it had at the start of the round.
std::atomic<int> g_aboutBoxesSeen{0};
// Plays the user who closes the About box once it is up.
void CALLBACK CloseAboutBox(HWND, UINT, UINT_PTR id, DWORD) {
  // Until the box exists the timer just fires again. Once it is found, the timer is killed before
  // the close is posted, so each box is counted once.
  if (HWND about = FindWindowW(nullptr, L"关于 Tavro")) {
    ++g_aboutBoxesSeen;
    KillTimer(nullptr, id);
    PostMessageW(about, WM_COMMAND, IDOK, 0);
  }
}
}  // namespace

TEST_F(MainDlgMessagesTest, AboutItemsOfTheSystemMenuShowTheAboutBoxModally) {
  Open();
  // The system uses the low four bits of a system command itself, so 0x10 and 0x1F are the same
  // command once these are masked off, and both have to open the box.
  for (WPARAM command : {WPARAM{0x10}, WPARAM{0x1F}}) {
    SCOPED_TRACE(command);
    const int before = g_aboutBoxesSeen;
    // Started before the command is sent, because that call blocks while the box is up. The box's
    // own message loop dispatches the timer.
    SetTimer(nullptr, 0, 5, CloseAboutBox);
    SendMessageW(dlg->m_hWnd, WM_SYSCOMMAND, command, 0);  // returns when the box ends
    EXPECT_EQ(g_aboutBoxesSeen, before + 1);
    EXPECT_EQ(FindWindowW(nullptr, L"关于 Tavro"), nullptr);
  }
}
