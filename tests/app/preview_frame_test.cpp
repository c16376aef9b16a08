// The preview's layout and frame: where the render child goes for every
// state, orientation and picture; the background with its status overlay;
// hit-testing, sizing and dragging the frame; the size and place a window
// opens with; the turn of the window; the remembered position across a
// restart of the client.
#include <gdiplus/test/surface.h>
#include <win32/test/monitor.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LoadSettings.h"
#include "PreviewFixture.h"
#include "PushMessages.h"
#include "common/cef/BridgeHost.h"
#include "common/commonfun/KeyNames.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "support/Eventually.h"
#include "support/Files.h"

namespace {

const std::vector<std::string> kFramePictures = {"bk.jpg",         "prew_reconnect2.png", "prew_reconnect3.png",
                                                 "prew_close2.png", "prew_close3.png",     "prew_close4.png"};

bool Near(DWORD argb, DWORD expected, int tolerance = 24) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((argb >> shift) & 0xFF), b = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

std::string Setting(const char* key) {
  std::string value;
  Sql::Instance()->Get(key, &value);
  return value;
}

// Runs `before` on a window's own thread ahead of its procedure, once, for
// the first message `matches` accepts.
struct MessageHook {
  std::function<bool(UINT, LPARAM)> matches;
  std::function<void()> before;
  bool swallow = false;  // the procedure never sees the message
  WNDPROC previous = nullptr;
  std::atomic<bool> fired{false};
};
std::map<HWND, MessageHook*> g_hooks;
std::mutex g_hooksLock;

LRESULT CALLBACK HookProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  MessageHook* hook;
  {
    std::lock_guard<std::mutex> g(g_hooksLock);
    hook = g_hooks[hwnd];
  }
  if (hook->fired || !hook->matches(msg, lp)) return CallWindowProcW(hook->previous, hwnd, msg, wp, lp);
  hook->fired = true;
  if (hook->before) hook->before();
  return hook->swallow ? 0 : CallWindowProcW(hook->previous, hwnd, msg, wp, lp);
}

class PreviewFrameTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    UseTaskbar(win32test::kTaskbarBottom);
    const auto skins = tavro_test::SkinsDir();
    for (const std::string& name : kFramePictures)
      fs::copy_file(skins / name, exeDir / "res" / name, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    PreviewTest::TearDown();
    gdiplustest::ThrowInDrawImageOf(L"", nullptr);
    SetBridgeHost(nullptr);
    Sql::Instance()->Close();
    std::lock_guard<std::mutex> g(g_hooksLock);
    g_hooks.clear();
  }
  // Hooks outlive the previews (the fixture ends them first).
  MessageHook& Hook(HWND hwnd, std::function<bool(UINT, LPARAM)> matches) {
    MessageHook& hook = hooks.emplace_back();
    hook.matches = std::move(matches);
    // Known before the window's thread can call HookProc.
    hook.previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    {
      std::lock_guard<std::mutex> g(g_hooksLock);
      g_hooks[hwnd] = &hook;
    }
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookProc));
    return hook;
  }
  std::list<MessageHook> hooks;
  // One 1920 x 1080 monitor with a 40-pixel taskbar on that edge.
  static void UseTaskbar(win32test::TaskbarEdge edge) {
    win32test::SetMonitors({win32test::MakeMonitorWithTaskbar({0, 0, 1920, 1080}, edge, 40)});
  }
  // Positions are remembered in the settings store of the data root.
  void Remember() {
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    ASSERT_EQ(Sql::Instance()->Set("cloundphone-position-centre", "remember"), 0);
  }
  void DoubleClickTitle(Running& p) { PostMessageW(p.hwnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(100, 20)); }
  bool ChildAt(Running& p, const RECT& expected) {
    return Pump([&] { return IsWindowVisible(p.render) && SameRect(ChildRect(p.render), expected); }, 5000);
  }
};

}  // namespace

// A hide the window asks for while the phone is not playing may reach the
// render thread only after the phone started playing again: it must not
// hide the playing picture then, or nothing shows it until the window is
// laid out once more. The phone goes back to fetching (the picture stays
// shown meanwhile) while the window's thread is held, so that the window
// lays out only once the render thread is held as well: first not playing,
// then playing, as the push consumer starts the play in between.
TEST_F(PreviewFrameTest, AHideAskedBeforePlayingNeverHidesThePlayingPicture) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  const RECT picture{0, 40, 360, 700};
  Push(p, {{3, Int(0)}});
  ASSERT_TRUE(ChildAt(p, picture)) << RectText(ChildRect(p.render));

  constexpr UINT kHold = WM_APP + 71;
  struct Gate {
    std::promise<void> held, release;
  } window, render;
  for (auto [hwnd, gate] : {std::pair{p.hwnd, &window}, std::pair{p.render, &render}}) {
    MessageHook& hook = Hook(hwnd, [](UINT msg, LPARAM) { return msg == kHold; });
    hook.swallow = true;
    hook.before = [gate, released = gate->release.get_future().share()] {
      gate->held.set_value();
      released.wait();
    };
  }
  PostMessageW(p.hwnd, kHold, 0, 0);
  window.held.get_future().wait();
  Push(p, {{110, Int(0)}});  // fetching again
  ASSERT_EQ(PreviewTestPeer::Playing(*p.dlg), 0);
  ASSERT_TRUE(IsWindowVisible(p.render));
  PostMessageW(p.render, kHold, 0, 0);
  render.held.get_future().wait();
  window.release.set_value();
  SendMessageW(p.hwnd, WM_PAINT, 0, 0);  // lays out, not playing
  // The phone plays: its push is queued as the held render thread's window
  // procedure would queue it, and the push consumer starts the play.
  PushMessage play;
  play.renderWindow = p.render;
  play.code = 3;
  const std::string portrait = Int(0);
  play.length = static_cast<uint32_t>(portrait.size());
  play.data.reset(new char[portrait.size() + 1]());
  std::memcpy(play.data.get(), portrait.data(), portrait.size());
  g_pushQueue.Push(std::move(play));
  EXPECT_TRUE(Pump([&] { return PreviewTestPeer::Playing(*p.dlg) == 1; }));
  SendMessageW(p.hwnd, WM_PAINT, 0, 0);  // lays out, playing
  render.release.set_value();
  // What the render thread was asked meanwhile is done once it answers.
  SendMessageW(p.render, WM_NULL, 0, 0);
  EXPECT_TRUE(IsWindowVisible(p.render));
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(500),
                                              [&] { return !IsWindowVisible(p.render); }));
  EXPECT_TRUE(ChildAt(p, picture)) << RectText(ChildRect(p.render));
}

// Normal windows give the child the whole picture area; maximised ones keep
// the picture's aspect ratio: centred in portrait, the whole area for an
// exact 16:9 landscape picture, letterboxed or pillarboxed otherwise.
TEST_F(PreviewFrameTest, RenderChildFollowsStateOrientationAndPicture) {
  struct Case {
    const char* name;
    int orientation;
    int videoW, videoH;
    bool maximise;
    RECT child;  // client coordinates
  };
  // Maximised: the work area (1920 x 1040) grown by a pixel on each side but
  // the taskbar's, so the client is 1922 x 1041 and the picture area 1882 x 1001.
  const Case cases[] = {
      {"normal", 0, 720, 1280, false, {0, 40, 360, 700}},
      {"maximised portrait", 0, 720, 1280, true, {660, 40, 660 + 563, 1041}},
      {"maximised landscape, exactly 16:9", 1, 720, 1280, true, {0, 40, 1882, 1041}},
      {"maximised landscape, wider picture: letterboxed", 1, 720, 1440, true, {0, 70, 1881, 1011}},
      {"maximised landscape, narrower picture: pillarboxed", 1, 900, 1280, true, {230, 40, 230 + 1423, 1041}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
    if (k.videoW != 720 || k.videoH != 1280)
      SendMessageW(p.hwnd, WM_PREW_CONTROL, 2, static_cast<LPARAM>(k.videoW | k.videoH << 16));
    Push(p, {{3, Int(k.orientation)}});  // plays, in that orientation
    ASSERT_EQ(PreviewTestPeer::Playing(*p.dlg), 1);
    if (k.maximise) {
      DoubleClickTitle(p);
      ASSERT_TRUE(Pump([&] { return IsZoomed(p.hwnd) != FALSE; }));
      const RECT w = WindowRect(p.hwnd);
      EXPECT_EQ(RectText(w), RectText({-1, -1, 1921, 1040}));
    }
    EXPECT_TRUE(ChildAt(p, k.child)) << RectText(ChildRect(p.render));
    std::string picture = std::string("preview_layout_") + k.name + ".png";
    for (char& c : picture)
      if (c == ' ' || c == ',' || c == ':') c = '_';
    EXPECT_TRUE(gdiplustest::SaveWindowPng(p.hwnd, (tmp.path() / picture).string()));
    End(running.back());
  }
}

// Status code 2 with display state 5 on a client 400 wide: the close overlay
// shrinks to 350 and its click area with it; without an overlay the area is
// left alone.
TEST_F(PreviewFrameTest, BackgroundOverlayShrinksWithANarrowArea) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  Push(p, {{4, Int(18)}});  // signed in elsewhere
  ASSERT_EQ(PreviewTestPeer::StatusCode(*p.dlg), 2);
  ASSERT_EQ(p.dlg->Device()->displayStatus, PlayState::kKickedOffline);
  SendMessageW(p.hwnd, WM_PAINT, 0, 0);  // painted on the window's own thread
  // G = 350: the button at 350/368 of (94, 72) 180 x 38, the picture centred
  // in the 360 x 660 area below the title row.
  const RECT expected{94, 374, 265, 410};
  EXPECT_EQ(RectText(PreviewTestPeer::StatusButtonRect(*p.dlg)), RectText(expected));
  const DWORD button = gdiplustest::WindowPixel(p.hwnd, 180, 392);
  EXPECT_TRUE(Near(button, 0xFFE04B3C)) << std::hex << button;  // the close button's red
  const DWORD background = gdiplustest::WindowPixel(p.hwnd, 20, 60);
  EXPECT_TRUE(Near(background, 0xFF2B303A)) << std::hex << background;  // the top of bk.jpg
  EXPECT_TRUE(gdiplustest::SaveWindowPng(p.hwnd, (tmp.path() / "preview_close_overlay.png").string()));

  // A display state without an overlay keeps the click area.
  // (Narrower, so that an area computed again would lie elsewhere.)
  p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.displayStatus = PlayState::kReconnecting; });
  SetWindowPos(p.hwnd, nullptr, 0, 0, 300, 700, SWP_NOMOVE | SWP_NOZORDER);
  SendMessageW(p.hwnd, WM_PAINT, 0, 0);
  EXPECT_EQ(RectText(PreviewTestPeer::StatusButtonRect(*p.dlg)), RectText(expected));
  // No background picture: logged, nothing drawn.
  fs::remove(exeDir / "res" / "bk.jpg");
  SendMessageW(p.hwnd, WM_PAINT, 0, 0);
  EXPECT_GE(logs.Count("bk.jpg图片路径不存在:"), 1);
}

// A background draw that throws draws nothing and logs what was thrown: the
// text of a standard exception ("Unknown exception" when it has none), the
// bare line for anything else.
TEST_F(PreviewFrameTest, ABackgroundDrawThatThrowsLogsWhatItThrew) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  struct Case {
    std::exception_ptr error;
    const char* line;  // the line's text
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("surface lost")), "gdi Draw back, except:surface lost"},
      {std::make_exception_ptr(std::runtime_error("")), "gdi Draw back, except:Unknown exception"},
      {std::make_exception_ptr(42), "gdi Draw back, except"},
  };
  // The draw-back lines logged so far, from their text on.
  auto drawBackLines = [&] {
    std::vector<std::string> out;
    for (const std::string& line : logs.Lines()) {
      const size_t at = line.find("gdi Draw back");
      if (at == std::string::npos) continue;
      std::string text = line.substr(at);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      out.push_back(text);
    }
    return out;
  };
  size_t logged = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    gdiplustest::ThrowInDrawImageOf(L"bk.jpg", k.error);
    SendMessageW(p.hwnd, WM_PAINT, 0, 0);  // painted on the window's own thread
    const std::vector<std::string> lines = drawBackLines();
    ASSERT_EQ(lines.size(), ++logged);
    EXPECT_EQ(lines.back(), k.line);
  }
  gdiplustest::ThrowInDrawImageOf(L"", nullptr);
  // Nothing left that throws: the next paint draws the background again.
  gdiplustest::TakeDrawnImages();
  SendMessageW(p.hwnd, WM_PAINT, 0, 0);
  bool background = false;
  for (const auto& image : gdiplustest::TakeDrawnImages()) background |= image.file == L"bk.jpg";
  EXPECT_TRUE(background);
  EXPECT_EQ(logs.Count("gdi Draw back"), 3);
}

// The frame's edges and corners size the window; a press on the bottom edge
// drags it, and the picture stops growing at its native 1280 pixels.
TEST_F(PreviewFrameTest, FrameHitTestingAndDraggingTheBottomEdge) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  struct Hit {
    POINT screen;
    LRESULT code;
  };
  const Hit hits[] = {
      {{100, 300}, HTLEFT},       {{499, 300}, HTRIGHT},     {{300, 50}, HTTOP},
      {{300, 749}, HTBOTTOM},     {{108, 58}, HTTOPLEFT},    {{492, 58}, HTTOPRIGHT},
      {{108, 742}, HTBOTTOMLEFT}, {{497, 747}, HTBOTTOMRIGHT}, {{300, 300}, HTCLIENT},
  };
  for (const Hit& h : hits) {
    SCOPED_TRACE(std::to_string(h.screen.x) + "," + std::to_string(h.screen.y));
    EXPECT_EQ(SendMessageW(p.hwnd, WM_NCHITTEST, 0, MAKELPARAM(h.screen.x, h.screen.y)), h.code);
  }

  win32test::ScriptFrameDrag({300, 1500});
  EXPECT_EQ(win32test::PressMouseAt(p.hwnd, {300, 749}), HTBOTTOM);
  ASSERT_TRUE(Pump([&] { return WindowRect(p.hwnd).bottom != 750 && PreviewTestPeer::NcDragging(*p.dlg) == 0; }));
  EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText({100, 50, 100 + 40 + 720, 50 + 40 + 1280}));

  // No sizing while the macro strip shows.
  p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.isMacroRecord = 1; });
  EXPECT_EQ(SendMessageW(p.hwnd, WM_NCHITTEST, 0, MAKELPARAM(100, 300)), HTCLIENT);
}

// The edge being dragged decides: the left and right edges by the width
// (held below the work area's height), the others by the height (held at
// the picture's native size); the macro strip adds its 32 pixels.
TEST_F(PreviewFrameTest, SizingKeepsThePictureRatioByEdge) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  struct Case {
    const char* name;
    int orientation;
    bool macro;
    UINT edge;
    RECT proposed, result;
  };
  const Case cases[] = {
      {"right: width 400", 0, false, WMSZ_RIGHT, {100, 50, 500, 900}, {100, 50, 500, 730}},
      {"left: too wide for the work area", 0, false, WMSZ_LEFT, {0, 50, 700, 900}, {120, 50, 700, 1050}},
      {"bottom: height 500", 0, false, WMSZ_BOTTOM, {100, 50, 500, 550}, {100, 50, 398, 550}},
      {"bottom right: past the native size", 0, false, WMSZ_BOTTOMRIGHT, {100, 50, 500, 1500}, {100, 50, 860, 1370}},
      {"right with the macro strip", 0, true, WMSZ_RIGHT, {100, 50, 500, 900}, {100, 50, 500, 762}},
      {"top, landscape", 1, false, WMSZ_TOP, {100, 50, 900, 350}, {100, 50, 602, 350}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.isMacroRecord = k.macro ? 1 : 0; });
    p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.landscape = static_cast<Orientation>(k.orientation); });
    RECT r = k.proposed;
    EXPECT_EQ(SendMessageW(p.hwnd, WM_SIZING, k.edge, reinterpret_cast<LPARAM>(&r)), TRUE);
    EXPECT_EQ(RectText(r), RectText(k.result));
  }
  // The work area is the largest size; the smallest keeps the picture's shape.
  for (int landscape : {0, 1}) {
    p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.landscape = static_cast<Orientation>(landscape); });
    MINMAXINFO mmi{};
    SendMessageW(p.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMaxSize.x, 1920);
    EXPECT_EQ(mmi.ptMaxSize.y, 1040);
    EXPECT_EQ(mmi.ptMaxPosition.x, 0);
    EXPECT_EQ(mmi.ptMinTrackSize.x, landscape ? 235 : 150);
    EXPECT_EQ(mmi.ptMinTrackSize.y, landscape ? 150 : 235);
  }
}

// A planned rectangle moved onto the work area, wherever the taskbar lies:
// at least 40 pixels of it stay visible.
TEST_F(PreviewFrameTest, FitToScreenKeepsFortyPixelsOnTheWorkArea) {
  struct Case {
    win32test::TaskbarEdge edge;
    POINT in, out;
  };
  const int w = 400, h = 700;
  const Case cases[] = {
      {win32test::kTaskbarBottom, {-1000, 100}, {40 - w, 100}},  {win32test::kTaskbarBottom, {5000, 5000}, {1880, 1000}},
      {win32test::kTaskbarBottom, {300, -2000}, {300, 40 - h}},  {win32test::kTaskbarTop, {300, -2000}, {300, 80 - h}},
      {win32test::kTaskbarTop, {300, 5000}, {300, 1040}},        {win32test::kTaskbarLeft, {-1000, 100}, {80 - w, 100}},
      {win32test::kTaskbarRight, {5000, 100}, {1840, 100}},      {win32test::kTaskbarRight, {300, 200}, {300, 200}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.edge) + ": " + std::to_string(k.in.x) + "," + std::to_string(k.in.y));
    UseTaskbar(k.edge);
    int x = k.in.x, y = k.in.y;
    PreviewTestPeer::FitToScreen(&x, &y, &w, &h);
    EXPECT_EQ(x, k.out.x);
    EXPECT_EQ(y, k.out.y);
  }
}

// A remembered record sizes the window by its picture's shape, no higher
// than the work area of its monitor (which depends on the taskbar's edge).
TEST_F(PreviewFrameTest, RememberedSizeRulesAgainstTheWorkArea) {
  Remember();
  struct Case {
    const char* name;
    win32test::TaskbarEdge edge;
    const char* record;
    RECT window;
  };
  const Case cases[] = {
      {"portrait, width decides", win32test::kTaskbarBottom,
       R"({"deviceId":7001,"x":300,"y":100,"width":400,"height":500,"isMaxWnd":false,"rotate":false})",
       {300, 100, 700, 780}},
      {"landscape, width decides", win32test::kTaskbarBottom,
       R"({"deviceId":7001,"x":300,"y":100,"width":840,"height":500,"isMaxWnd":false,"rotate":true})",
       {300, 100, 1140, 590}},
      {"too high below a bottom taskbar", win32test::kTaskbarBottom,
       R"({"deviceId":7001,"x":300,"y":0,"width":700,"height":900,"isMaxWnd":false,"rotate":false})",
       {300, 0, 300 + 563, 1040}},
      {"too high beside a left taskbar", win32test::kTaskbarLeft,
       R"({"deviceId":7001,"x":300,"y":0,"width":700,"height":900,"isMaxWnd":false,"rotate":false})",
       {300, 0, 300 + 585, 1080}},
      {"left of every monitor, above it, too small", win32test::kTaskbarBottom,
       R"({"deviceId":7001,"x":-3000,"y":-50,"width":100,"height":100,"isMaxWnd":false,"rotate":false})",
       {0, 0, 150, 267}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UseTaskbar(k.edge);
    ASSERT_EQ(Sql::Instance()->Set("prew_pos_7001", k.record), 0);
    auto& p = Start(Phone());
    EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText(k.window));
    EXPECT_EQ(GetWindowLongW(p.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    End(running.back());
  }
  EXPECT_EQ(logs.Count("get remember window pos succ,id:7001"), 5);
  EXPECT_EQ(logs.Count("move window pos,id:7001 x:0,y:0"), 1);  // top-most for a moment
}

// Turning to landscape: the window's width and height swap around its
// centre (less 32 pixels wide and more high with the macro strip); in that
// orientation already, only the re-layout pulse starts.
TEST_F(PreviewFrameTest, OrientationTurnsTheWindowAroundItsCentre) {
  struct Case {
    bool macro;
    RECT turned;
  };
  const Case cases[] = {{false, {190, 310, 190 + 940, 310 + 520}}, {true, {206, 310, 206 + 908, 310 + 552}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.macro);
    auto& p = Start(Phone(kDeviceId, {400, 100, 920, 1040}));
    p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.isMacroRecord = k.macro ? 1 : 0; });
    p.dlg->SetOrientation(kLandscape);  // as the push consumer calls it
    EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText(k.turned));
    EXPECT_EQ(p.dlg->Device()->landscape, 1);
    EXPECT_TRUE(IsWindowVisible(p.hwnd));
    ASSERT_TRUE(Pump([&] { return !g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::RelayoutTimer(*p.dlg)); }));

    win32test::StartMessageJournal();
    p.dlg->SetOrientation(kLandscape);
    win32test::StopMessageJournal();
    EXPECT_TRUE(g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::RelayoutTimer(*p.dlg)));
    EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText(k.turned));
    for (auto& m : win32test::TakeMessageJournal()) EXPECT_NE(m.message, static_cast<UINT>(WM_PREW_SHOW));
    End(running.back());
  }
}

// Closing saves the place; the next run of the client opens the phone there.
// A maximise saves the place before it with "isMaxWnd" true, and the next
// opening starts maximised.
TEST_F(PreviewFrameTest, RememberedPositionSurvivesARestartOfTheClient) {
  Remember();
  auto restart = [&] {
    for (auto& r : running) End(r);
    running.clear();
    dlg.reset();
    g_bAppRunning = true;  // as a new process starts
    Sql::Instance()->Close();
    ASSERT_EQ(LoadSettings(), 1);
    Open();
  };
  {
    auto& p = Start(Phone());
    EXPECT_EQ(logs.Count("get preview wnd pos fail set nRet:-1, ret:"), 1);
    SetWindowPos(p.hwnd, nullptr, 300, 200, 400, 700, SWP_NOZORDER);
    p.dlg->ClosePrewWnd(1, 0, 1);
    ASSERT_TRUE(Pump([&] { return Ended(p); }));
    neb::CJsonObject record;
    ASSERT_TRUE(record.Parse(Setting("prew_pos_7001")));
    EXPECT_EQ(record.ToString(),
              R"({"deviceId":7001,"x":300,"y":200,"width":400,"height":700,"isMaxWnd":false,"rotate":false})");
    EXPECT_EQ(Setting("prew_pos_id"), "7001");
  }
  restart();
  {
    auto& p = Start(Phone());
    EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText({300, 200, 700, 880}));  // height by the picture's shape
    EXPECT_FALSE(IsZoomed(p.hwnd));
    DoubleClickTitle(p);
    ASSERT_TRUE(Pump([&] { return IsZoomed(p.hwnd) != FALSE; }));
    neb::CJsonObject record;
    ASSERT_TRUE(record.Parse(Setting("prew_pos_7001")));
    EXPECT_EQ(record.ToString(),
              R"({"deviceId":7001,"x":300,"y":200,"width":400,"height":680,"isMaxWnd":true,"rotate":false})");
  }
  restart();
  {
    auto& p = Start(Phone());
    EXPECT_TRUE(Pump([&] { return IsZoomed(p.hwnd) != FALSE; }));
    EXPECT_EQ(Setting("prew_pos_id"), "7001");
  }
}

// The list of saved ids grows by whole ids; records that are
// broken or belong to another phone give the default size, centred; windows
// too small or without a handle are not saved.
TEST_F(PreviewFrameTest, SavedRecordsTheIdListAndForeignRecords) {
  Remember();
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  const bool no = false;
  struct Save {
    int id;
    const char* listBefore;
    const char* listAfter;
  };
  const Save saves[] = {{12, "123", "123|12"},   {45, "123", "123|45"},      {7, "", "7"},
                        {123, "12", "12|123"},   {12, "5|12|6", "5|12|6"},  {6, "5|12|6", "5|12|6"},
                        {2, "123|12|1", "123|12|1|2"}};
  for (const Save& s : saves) {
    SCOPED_TRACE(s.id);
    ASSERT_EQ(Sql::Instance()->Set("prew_pos_id", s.listBefore), 0);
    PreviewTestPeer::SavePrewPos(*p.dlg, &s.id, &p.hwnd, &no, &no);
    EXPECT_EQ(Setting("prew_pos_id"), s.listAfter);
    EXPECT_FALSE(Setting(("prew_pos_" + std::to_string(s.id)).c_str()).empty());
  }
  // Saves from several threads at once lose no id and repeat none.
  ASSERT_EQ(Sql::Instance()->Set("prew_pos_id", ""), 0);
  std::vector<std::thread> savers;
  for (int t = 0; t < 8; ++t) {
    savers.emplace_back([&p, &no, t] {
      const int saved = 200 + t;
      for (int i = 0; i < 5; ++i) PreviewTestPeer::SavePrewPos(*p.dlg, &saved, &p.hwnd, &no, &no);
    });
  }
  for (auto& t : savers) t.join();
  std::vector<std::string> ids;
  std::stringstream list(Setting("prew_pos_id"));
  for (std::string item; std::getline(list, item, '|');) ids.push_back(item);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"200", "201", "202", "203", "204", "205", "206", "207"}));

  const HWND none = nullptr;
  const int id = 88;
  PreviewTestPeer::SavePrewPos(*p.dlg, &id, &none, &no, &no);
  EXPECT_EQ(logs.Count("save preview wnd pos fail hwnd is null"), 1);
  SetWindowPos(p.hwnd, nullptr, 0, 0, 119, 500, SWP_NOMOVE | SWP_NOZORDER);
  PreviewTestPeer::SavePrewPos(*p.dlg, &id, &p.hwnd, &no, &no);
  EXPECT_EQ(logs.Count("窗口坐标获取异常：ID:88 x:100,y:50,w:119,h:500"), 1);
  EXPECT_TRUE(Setting("prew_pos_88").empty());
  End(running.back());

  struct Foreign {
    const char* record;
    const char* log;
  };
  const Foreign foreign[] = {
      {R"({"deviceId":99,"x":300,"y":100,"width":400,"height":700})",
       "get preview wnd pos: id is not the same,id:7001,deviceId:99"},
      {"{not json", "get preview wnd pos: parse json error,id:7001"},
  };
  Sql::Instance()->SetCloudphoneSize(360);
  for (const Foreign& f : foreign) {
    SCOPED_TRACE(f.record);
    ASSERT_EQ(Sql::Instance()->Set("prew_pos_7001", f.record), 0);
    auto& q = Start(Phone());
    EXPECT_EQ(logs.Count(f.log), 1);
    const RECT r = WindowRect(q.hwnd);
    EXPECT_EQ(r.right - r.left, 400);  // the default size: 360 + 40 by rnd(360 x 16 / 9) + 40
    EXPECT_EQ(r.bottom - r.top, 680);
    End(running.back());
  }
  EXPECT_EQ(logs.Count("get remember window pos fail,id:7001"), 2);
}

// A double click on the title strip maximises and, again, restores the place
// before; while a macro records it only says why not. A minimised window is
// restored, a normal one left alone.
TEST_F(PreviewFrameTest, DoubleClickMaximisesAndRestoresUnlessAMacroRecords) {
  SetBridgeHost(MainDlgBridgeHost());  // notices go through it, as at start-up
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.isMacroRecord = 1; });
  DoubleClickTitle(p);
  HWND toast = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (HWND w = GetWindow(p.hwnd, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT))
      if (GetWindow(w, GW_OWNER) == p.hwnd && IsWindowVisible(w)) toast = w;
    return toast != nullptr;
  }));
  std::wstring drawn;
  Pump([&] {
    for (auto& t : gdiplustest::TakeDrawnText()) drawn += t.text;
    return drawn.find(L"宏录制中，不支持该操作") != std::wstring::npos;
  }, 3000);
  EXPECT_NE(drawn.find(L"宏录制中，不支持该操作"), std::wstring::npos) << std::string(drawn.begin(), drawn.end());
  EXPECT_FALSE(IsZoomed(p.hwnd));

  p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.isMacroRecord = 0; });
  DoubleClickTitle(p);
  ASSERT_TRUE(Pump([&] { return IsZoomed(p.hwnd) != FALSE; }));
  // The toolbar strip counts as the title; the picture area does not.
  PostMessageW(p.hwnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(1000, 500));
  PostMessageW(p.hwnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(1900, 500));
  ASSERT_TRUE(Pump([&] { return !IsZoomed(p.hwnd); }));
  EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText({100, 50, 500, 750}));

  p.dlg->RestoreWindow();
  EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText({100, 50, 500, 750}));
  ShowWindow(p.hwnd, SW_MINIMIZE);
  p.dlg->RestoreWindow();
  EXPECT_FALSE(IsIconic(p.hwnd));
  EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText({100, 50, 500, 750}));
}

// Maximised, the window covers the work area and one more pixel on every
// side but the taskbar's; the caption ends at its right limit, and the hint
// stands centred in the title row.
TEST_F(PreviewFrameTest, TitleRowBesideTheTaskbar) {
  struct Case {
    win32test::TaskbarEdge edge;
    LONG thickness;
    RECT window;
  };
  const Case cases[] = {
      {win32test::kTaskbarBottom, 40, {-1, -1, 1921, 1040}}, {win32test::kTaskbarTop, 40, {-1, 40, 1921, 1081}},
      {win32test::kTaskbarLeft, 40, {40, -1, 1921, 1081}},   {win32test::kTaskbarRight, 40, {-1, -1, 1880, 1081}},
      {win32test::kTaskbarBottom, 0, {-1, -1, 1921, 1081}},  // hidden: no taskbar side
  };
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.edge) + "/" + std::to_string(k.thickness));
    win32test::SetMonitors({win32test::MakeMonitorWithTaskbar({0, 0, 1920, 1080}, k.edge, k.thickness)});
    RECT client{};
    GetClientRect(p.hwnd, &client);
    SendMessageW(p.hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(client.right, client.bottom));
    EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText(k.window));
  }
  // The size handler sets the caption's right limit: 281 left of the right
  // edge with every title-row button of a group member shown.
  SetWindowPos(p.hwnd, nullptr, 100, 50, 581, 700, SWP_NOZORDER);
  ASSERT_EQ(PreviewTestPeer::TitleRight(*p.dlg), 300);
  // The phone hides the mouse: the hint is laid out with the title row.
  const std::wstring hidden = L"鼠标已隐藏，再按\"" + GetKeyName(0x11) + L"\"可显示鼠标";
  Push(p, {{119, Int(0x11)}});
  const HWND label = PreviewTestPeer::HintStatic(*p.dlg).m_hWnd;
  ASSERT_TRUE(Pump([&] { return TextOf(label) == hidden && IsWindowVisible(label); }));
  EXPECT_EQ(RectText(ChildRect(PreviewTestPeer::TitleStatic(*p.dlg).m_hWnd)), RectText({3, 10, 300, 30}));
  const RECT hint = ChildRect(PreviewTestPeer::HintStatic(*p.dlg).m_hWnd);
  RECT client{};
  GetClientRect(p.hwnd, &client);
  EXPECT_GT(hint.right - hint.left, 0);
  EXPECT_LE(std::abs((hint.left + hint.right) - client.right), 1);
  EXPECT_EQ(hint.top, 10);
  EXPECT_EQ(TextOf(PreviewTestPeer::HintStatic(*p.dlg).m_hWnd), hidden);
  // Too narrow for even the close button's left margin: no caption; the
  // phone shows the mouse again: no hint.
  SetWindowPos(p.hwnd, nullptr, 100, 50, 30, 700, SWP_NOZORDER);
  ASSERT_LT(PreviewTestPeer::TitleRight(*p.dlg), 0);
  Push(p, {{119, ""}});
  ASSERT_TRUE(Pump([&] { return !IsWindowVisible(PreviewTestPeer::HintStatic(*p.dlg).m_hWnd); }));
  EXPECT_FALSE(IsWindowVisible(PreviewTestPeer::TitleStatic(*p.dlg).m_hWnd));
  EXPECT_TRUE(TextOf(PreviewTestPeer::HintStatic(*p.dlg).m_hWnd).empty());
}

// Windows that pulse at the same time each post their own pulse's ticks, at
// the counts and periods of the frame release (3, 100 ms), the opening
// (2, 50 ms) and the main window's re-layout (1, 10 ms); a start while a
// pulse runs does nothing. A window that does not play posts nothing.
TEST_F(PreviewFrameTest, RelayoutPulsesOfWindowsAtTheSameTimeCountEachWindowsTicks) {
  auto& a = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  auto& b = Start(Phone(kDeviceId + 1, {600, 50, 1000, 750}));
  auto& c = Start(Phone(kDeviceId + 2, {1100, 50, 1500, 750}));
  auto& idle = Start(Phone(kDeviceId + 3, {100, 300, 500, 1000}));
  for (Running* p : {&a, &b, &c}) Push(*p, {{3, Int(0)}});
  Running* windows[] = {&a, &b, &c, &idle};
  auto quiet = [&] {
    for (Running* p : windows)
      if (g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::RelayoutTimer(*p->dlg))) return false;
    return true;
  };
  struct Pulse {
    int count, elapseMs;
  };
  struct Round {
    const char* name;
    std::vector<Pulse> pulses;  // for a, b, c in turn
    std::vector<int> ticks;
  } rounds[] = {
      {"two windows", {{3, 100}, {3, 100}}, {3, 3, 0}},
      {"three windows", {{3, 100}, {2, 50}, {1, 10}}, {3, 2, 1}},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    ASSERT_TRUE(Pump(quiet));
    win32test::StartMessageJournal();
    for (size_t i = 0; i < round.pulses.size(); ++i)
      windows[i]->dlg->StartRelayoutTimer(round.pulses[i].count, round.pulses[i].elapseMs);
    a.dlg->StartRelayoutTimer(5, 10);  // one runs: nothing
    idle.dlg->StartRelayoutTimer(2, 10);
    ASSERT_TRUE(Pump(quiet));
    win32test::StopMessageJournal();
    std::vector<int> ticks(3, 0);
    for (auto& m : win32test::TakeMessageJournal()) {
      if (m.message != WM_EXITSIZEMOVE || m.kind != win32test::MessageKind::Post) continue;
      EXPECT_NE(m.hwnd, idle.render);
      for (size_t i = 0; i < 3; ++i) ticks[i] += m.hwnd == windows[i]->render;
    }
    EXPECT_EQ(ticks, round.ticks);
  }
}
