// The preview window of one phone, run modally on a thread of its own as the
// main window runs it: its render thread creates the render child, connects
// the phone through the core library and runs the child's messages; the push
// path reaches the window's status, latency and playing state.
#include <win32/test/clock.h>

#include "PreviewFixture.h"
#include "support/SqlTestPeer.h"
#include "common/commonfun/KeyNames.h"
#include "common/preview/DecoderSupport.h"

TEST_F(PreviewTest, OpensConnectsItsRenderChildAndStreamsIntoIt) {
  SqlTestPeer::SetStandbyMode(*Sql::Instance(), false);
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  ASSERT_TRUE(p.hwnd && p.render);
  auto calls = coretest::CallsOf("qv_core_connect_phone_ex");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"7001", "10.0.0.7", "9000"}));
  EXPECT_TRUE(Pump([&] { return logs.Count("end connect phone id:7001 ") == 1; }));
  EXPECT_EQ(logs.Count("start connect phone id:7001 "), 1);

  // The window: where the group's opener put it, its caption and fonts.
  const RECT w = WindowRect(p.hwnd);
  EXPECT_EQ(w.left, 100);
  EXPECT_EQ(w.top, 50);
  EXPECT_EQ(w.right - w.left, 400);
  EXPECT_EQ(w.bottom - w.top, 700);
  EXPECT_EQ(TextOf(p.hwnd), L"  手机A(ID:7001)");
  EXPECT_EQ(TextOf(PreviewTestPeer::TitleStatic(*p.dlg).m_hWnd), L"  手机A(ID:7001)");
  EXPECT_EQ(PreviewTestPeer::TitleStatic(*p.dlg).m_textColor, 0x006F6F6Fu);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(PreviewTestPeer::TitleStatic(*p.dlg).m_hWnd, WM_GETFONT, 0, 0)),
            static_cast<HFONT>(PreviewTestPeer::TitleFont(*p.dlg)));
  EXPECT_GT(PreviewTestPeer::TitleTextSize(*p.dlg).cx, 0);
  EXPECT_EQ(PreviewTestPeer::ResDir(*p.dlg), CString(WinPath(exeDir, true).c_str()) + L"res\\");
  EXPECT_EQ(PreviewTestPeer::ToolTip(*p.dlg).GetTipTextColor(), 0x00FF0000u);
  EXPECT_EQ(PreviewTestPeer::ToolTip(*p.dlg).GetDelayTime(TTDT_INITIAL), 150);
  EXPECT_NE(GetWindowLongW(p.hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
  EXPECT_EQ(p.dlg->Device()->videoQuality, 0);  // standby mode off
  EXPECT_EQ(p.dlg->Device()->renderWnd, p.render);

  // The render child: the render thread's, hidden until the phone plays.
  EXPECT_EQ(GetParent(p.render), p.hwnd);
  EXPECT_EQ(GetWindowThreadProcessId(p.render, nullptr), PreviewTestPeer::PreviewThreadId(*p.dlg));
  EXPECT_NE(GetWindowThreadProcessId(p.render, nullptr), GetWindowThreadProcessId(p.hwnd, nullptr));
  EXPECT_FALSE(IsWindowVisible(p.render));
  ChildSpy& spy = SpyOn(p.render);

  // Playing: the focus task posts WM_PREW_CONTROL 3; a layout places the
  // child below the title row and left of the toolbar and shows it.
  win32test::StartMessageJournal();
  Push(p, {{3, Int(0)}});
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 1);
  coretest::SendPush(p.render, 0, Int(150));
  EXPECT_TRUE(Pump([&] {
    for (auto& r : win32test::TakeMessageJournal())
      if (r.kind == win32test::MessageKind::Post && r.hwnd == p.hwnd && r.message == WM_PREW_CONTROL &&
          r.wParam == 3)
        return true;
    return false;
  }));
  win32test::StopMessageJournal();
  dlg->RelayoutPrewWnds();
  RECT client{};
  GetClientRect(p.hwnd, &client);
  ASSERT_TRUE(Pump([&] { return IsWindowVisible(p.render) && ChildRect(p.render).top == 40; }));
  const RECT c = ChildRect(p.render);
  EXPECT_EQ(c.left, 0);
  EXPECT_EQ(c.right - c.left, client.right - 40);
  EXPECT_EQ(c.bottom - c.top, client.bottom - 40);
  EXPECT_TRUE(Pump([&] { return TextOf(PreviewTestPeer::LatencyText(*p.dlg).m_hWnd) == L"150ms"; }));
  if (const char* pictures = getenv("TAVRO_TEST_PICTURES"); pictures && *pictures) {
    EXPECT_TRUE(gdiplustest::SaveWindowPng(p.hwnd, (tmp.path() / "preview.png").string()));
  }

  // Cancel while playing: the connection closes on the window's thread and
  // the render thread destroys its own child.
  PostMessageW(p.hwnd, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Pump([&] { return Ended(p); }));
  EXPECT_EQ(Result(p), IDCANCEL);
  EXPECT_EQ(coretest::CallsOf("qv_core_close_phone").size(), 1u);
  EXPECT_EQ(logs.Count("start close phone id:7001 "), 1);
  EXPECT_EQ(logs.Count("end close phone id:7001 "), 1);
  EXPECT_FALSE(IsWindow(p.render));
  EXPECT_EQ(PreviewTestPeer::RenderWnd(*p.dlg), nullptr);
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 0);
  {
    std::lock_guard<std::mutex> g(spy.lock);
    EXPECT_EQ(spy.destroyedOn, PreviewTestPeer::PreviewThreadId(*p.dlg));
  }
}

// The child is made at the window's screen position, 40 pixels down, 40
// narrower and lower; never smaller than 1 x 1.
TEST_F(PreviewTest, RenderChildAtCreation) {
  struct Case {
    RECT window;
    RECT child;  // in the window's client coordinates
  };
  const Case cases[] = {
      {{100, 50, 500, 750}, {100, 90, 460, 750}},
      {{100, 50, 130, 750}, {100, 90, 101, 750}},
      {{100, 50, 500, 80}, {100, 90, 460, 91}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.window.right - k.window.left);
    auto& p = Start(Phone(kDeviceId, k.window));
    ASSERT_TRUE(p.render);
    const RECT w = WindowRect(p.hwnd);
    ASSERT_EQ(w.right - w.left, k.window.right - k.window.left);
    const RECT c = ChildRect(p.render);
    EXPECT_EQ(c.left, k.child.left);
    EXPECT_EQ(c.top, k.child.top);
    EXPECT_EQ(c.right - c.left, k.child.right - k.child.left);
    EXPECT_EQ(c.bottom - c.top, k.child.bottom - k.child.top);
    EXPECT_FALSE(IsWindowVisible(p.render));
    End(running.back());
  }
}

TEST_F(PreviewTest, PictureSizeResizesTheWindowKeepingItsTopLeft) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 650}));
  auto report = [&](int w, int h) {
    return SendMessageW(p.hwnd, WM_PREW_CONTROL, 2, static_cast<LPARAM>(static_cast<uint32_t>(w) | h << 16));
  };
  struct Step {
    const char* name;
    SIZE window;  // set before the report
    int w, h;     // reported
    SIZE expected;
    int videoW, videoH;
  };
  const Step steps[] = {
      {"portrait: the width follows", {400, 600}, 720, 1280, {355, 600}, 720, 1280},
      {"the same width again moves nothing", {355, 600}, 720, 1280, {355, 600}, 720, 1280},
      {"landscape: the height follows", {600, 400}, 720, 1280, {600, 355}, 720, 1280},
      {"another picture", {600, 400}, 1080, 1920, {600, 355}, 1080, 1920},
      {"no width is ignored", {400, 600}, 0, 1280, {400, 600}, 1080, 1920},
      {"no height is ignored", {400, 600}, 720, 0, {400, 600}, 1080, 1920},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    SetWindowPos(p.hwnd, nullptr, 0, 0, s.window.cx, s.window.cy, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(report(s.w, s.h), 1);
    const RECT r = WindowRect(p.hwnd);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right - r.left, s.expected.cx);
    EXPECT_EQ(r.bottom - r.top, s.expected.cy);
    EXPECT_EQ(p.dlg->ArrangeGeometry().videoWidth, s.videoW);
    EXPECT_EQ(p.dlg->ArrangeGeometry().videoHeight, s.videoH);
  }
  // Other codes answer 1 and change nothing.
  const RECT before = WindowRect(p.hwnd);
  EXPECT_EQ(SendMessageW(p.hwnd, WM_PREW_CONTROL, 4, 720 | 1280 << 16), 1);
  const RECT after = WindowRect(p.hwnd);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_EQ(p.dlg->ArrangeGeometry().videoWidth, 1080);
  EXPECT_FALSE(Ended(p));
  EXPECT_EQ(SendMessageW(p.hwnd, WM_PREW_NOOP, 0, 0), 1);
}

// While the key-mapping editor is shown the render thread keeps Home from
// the phone; other keys pass, and Home again once the editor is gone.
TEST_F(PreviewTest, HomeKeyIsKeptFromThePhoneWhileTheKeyMappingEditorShows) {
  auto& p = Start(Phone());
  Push(p, {{3, Int(0)}});  // the editor opens only on a playing phone
  ChildSpy& spy = SpyOn(p.render);
  auto keysSeen = [&](size_t n) {
    return Pump([&] {
      std::lock_guard<std::mutex> g(spy.lock);
      return spy.keys.size() >= n;
    });
  };
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorShown(*p.dlg, p.hwnd); }));
  PostMessageW(p.render, WM_KEYDOWN, VK_HOME, 0);
  PostMessageW(p.render, WM_KEYUP, VK_HOME, 0);
  PostMessageW(p.render, WM_KEYDOWN, 'A', 0);
  ASSERT_TRUE(keysSeen(1));
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorClosed(*p.dlg, p.hwnd); }));
  PostMessageW(p.render, WM_KEYDOWN, VK_HOME, 0);
  PostMessageW(p.render, WM_KEYUP, VK_HOME, 0);
  ASSERT_TRUE(keysSeen(3));
  std::lock_guard<std::mutex> g(spy.lock);
  EXPECT_EQ(spy.keys, (std::vector<WPARAM>{'A', VK_HOME, VK_HOME}));
}

// A double click on a volume button repeats its key once more on a playing
// phone; the first click after an idle drop asks for the quality back, once.
TEST_F(PreviewTest, DoubleClicksRepeatVolumeKeysAndAClickEndsTheIdleDrop) {
  // The idle rule runs on the virtual clock.
  win32test::UseVirtualClock(1700000000);
  struct RealClockAfter {
    ~RealClockAfter() { win32test::UseRealClock(); }
  } realClockAfter;
  auto& p = Start(Phone());
  Push(p, {{3, Int(0)}});
  auto centre = [&](int id) {
    RECT r = WindowRect(GetDlgItem(p.hwnd, id));
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };
  auto doubleClick = [&](POINT at) {
    SetCursorPos(at.x, at.y);
    // The buttons are found by the cursor; the client point lies in the
    // picture area, where a double click does not maximise.
    PostMessageW(p.hwnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(100, 200));
    const int mark = 700 + ++marks;
    PostMessageW(p.hwnd, WM_PREW_CONTROL, 2, mark | 1280 << 16);  // marker
    return Pump([&] { return p.dlg->ArrangeGeometry().videoWidth == mark; });
  };
  ASSERT_TRUE(doubleClick(centre(1019)));
  ASSERT_TRUE(doubleClick(centre(1021)));
  ASSERT_TRUE(doubleClick({0, 0}));  // on no button
  std::vector<std::vector<std::string>> keys;
  for (auto& c : coretest::CallsOf("qv_core_send_function_key_by_hwnd")) keys.push_back(c.args);
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{"115"}, {"114"}}));

  // Thirty minutes without input: the idle rule lowers the picture; the
  // clicks after it are noted later.
  SqlTestPeer::SetReduceBitrateMode(*Sql::Instance(), true);
  win32test::AdvanceClock(1800000);
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::QualityDropped(*p.dlg) == 1; }));
  const uint64_t noted = PreviewTestPeer::LastInputTick(*p.dlg);
  win32test::AdvanceClock(1);
  win32test::StartMessageJournal();
  ASSERT_TRUE(doubleClick({0, 0}));
  ASSERT_TRUE(doubleClick({0, 0}));
  int asks = 0;
  for (auto& r : win32test::TakeMessageJournal())
    asks += r.hwnd == p.hwnd && r.message == WM_PREW_SET_QUALITY && r.wParam == 0 && r.lParam == 2;
  win32test::StopMessageJournal();
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(PreviewTestPeer::QualityDropped(*p.dlg), 0);
  EXPECT_GT(PreviewTestPeer::LastInputTick(*p.dlg), noted);
}

// Closed from its frame (WM_CLOSE ends it as Cancel), the window closes its
// phone's connection and ends its render thread, which takes its child along.
TEST_F(PreviewTest, AWindowClosedFromItsFrameEndsItsRenderThread) {
  auto& p = Start(Phone());
  PostMessageW(p.hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Pump([&] { return Ended(p); }));
  EXPECT_EQ(Result(p), IDCANCEL);
  EXPECT_TRUE(Pump([&] { return PreviewTestPeer::Closed(*p.dlg); }));
  EXPECT_TRUE(Pump([&] { return PreviewTestPeer::RenderThreadEnded(*p.dlg); }));
  EXPECT_FALSE(IsWindow(p.render));
  EXPECT_EQ(PreviewTestPeer::RenderWnd(*p.dlg), nullptr);
  // It never played, but its connection was made: it is closed, once.
  EXPECT_EQ(coretest::CallsOf("qv_core_close_phone").size(), 1u);
  EXPECT_EQ(coretest::OpenConnections(), 0u);
}

TEST_F(PreviewTest, EscAndEnterPassTheDialogManagerAndSpaceIsSwallowed) {
  auto& p = Start(Phone());
  // Through the window's message loop: Esc and Enter reach the window as
  // keys, past the dialog manager, which would have turned them into Cancel
  // and OK; Space never reaches it.
  ChildSpy& spy = SpyOn(p.hwnd);
  PostMessageW(p.hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(p.hwnd, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(p.hwnd, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageW(p.hwnd, WM_PREW_CONTROL, 2, 540 | 960 << 16);
  ASSERT_TRUE(Pump([&] { return p.dlg->ArrangeGeometry().videoWidth == 540; }));
  {
    std::lock_guard<std::mutex> g(spy.lock);
    EXPECT_EQ(spy.keys, (std::vector<WPARAM>{VK_ESCAPE, VK_RETURN}));
  }
  // Neither cancelled nor pressed a button: the window stays.
  EXPECT_FALSE(Ended(p));
}

// A click on the status overlay's button: code 1 reconnects, code 2 closes
// the window, other codes do nothing. The codes come from the phone's pushes;
// the painter places the button of an overlay, and a state without one keeps
// the place.
TEST_F(PreviewTest, StatusButtonClickReconnectsOrClosesByItsCode) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> pushes;  // before the window is painted
    std::vector<std::pair<int, std::string>> after;   // after
    int code;
    size_t reconnects;
    bool closes;
  };
  const Case cases[] = {
      {"fetching offers nothing", {{2, Int(-3)}}, {{110, Int(0)}}, 3, 0, false},
      {"a lost connection reconnects", {{2, Int(-3)}}, {}, 1, 1, false},
      {"signed in elsewhere closes", {{4, Int(18)}}, {}, 2, 0, true},
  };
  // The background and the overlays of these states, which the painter needs.
  for (const char* name : {"bk.jpg", "prew_reconnect3.png", "prew_close3.png"})
    fs::copy_file(tavro_test::SkinsDir() / name, exeDir / "res" / name, fs::copy_options::overwrite_existing);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    coretest::ClearJournal();
    auto& p = Start(Phone());
    Push(p, k.pushes);
    SendMessageW(p.hwnd, WM_PAINT, 0, 0);  // painted on the window's own thread
    Push(p, k.after);
    EXPECT_EQ(PreviewTestPeer::StatusCode(*p.dlg), k.code);
    const RECT button = PreviewTestPeer::StatusButtonRect(*p.dlg);
    ASSERT_GT(button.right - button.left, 2) << RectText(button);
    ASSERT_GT(button.bottom - button.top, 2) << RectText(button);
    const int reconnectLogs = logs.Count("start reConnect phone id:7001 ");
    PostMessageW(p.hwnd, WM_LBUTTONDOWN, 0,
                 MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2));
    PostMessageW(p.hwnd, WM_PREW_CONTROL, 2, 540 | 960 << 16);  // marker
    ASSERT_TRUE(Pump([&] { return p.dlg->ArrangeGeometry().videoWidth == 540 || Ended(p); }));
    EXPECT_EQ(coretest::CallsOf("qv_core_connect_phone_ex").size(), 1 + k.reconnects);
    // A close ends the connection too, then the main window ends the dialog.
    if (k.closes) {
      EXPECT_TRUE(Pump([&] { return Ended(p); }));
    }
    EXPECT_EQ(coretest::CallsOf("qv_core_close_phone").size(), k.reconnects + (k.closes ? 1 : 0));
    EXPECT_EQ(logs.Count("start reConnect phone id:7001 "), reconnectLogs + static_cast<int>(k.reconnects));
    End(running.back());
    EXPECT_EQ(Result(p), IDOK);
  }
}

// A window whose own thread is held in a reconnect's connect (a slow
// network) holds up no other phone's pushes: its hint is kept for it and
// shown by its own layout once the connect returns.
TEST_F(PreviewTest, AWindowHeldInItsReconnectHoldsUpNoOtherPhonesPushes) {
  for (const char* name : {"bk.jpg", "prew_reconnect3.png"})
    fs::copy_file(tavro_test::SkinsDir() / name, exeDir / "res" / name, fs::copy_options::overwrite_existing);
  auto& held = Start(Phone());
  auto& other = Start(Phone(7002));
  Push(held, {{2, Int(-3)}});  // the connection was lost: a reconnect is offered
  SendMessageW(held.hwnd, WM_PAINT, 0, 0);
  const RECT button = PreviewTestPeer::StatusButtonRect(*held.dlg);
  ASSERT_GT(button.right - button.left, 2) << RectText(button);
  struct ConnectHold {
    ConnectHold() { coretest::HoldConnectCalls(true); }
    ~ConnectHold() { Release(); }
    void Release() { coretest::HoldConnectCalls(false); }
  } hold;
  PostMessageW(held.hwnd, WM_LBUTTONDOWN, 0,
               MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2));
  // Held in the call: from here the window's thread answers nothing.
  ASSERT_TRUE(Pump([] { return coretest::ConnectCallsHeld() == 1; }));

  const std::wstring hint = L"鼠标已隐藏，再按\"" + GetKeyName(0x11) + L"\"可显示鼠标";
  coretest::SendPush(held.render, 119, Int(0x11));
  ASSERT_NO_FATAL_FAILURE(Push(other, {}));  // its latency report arrives
  EXPECT_EQ(PreviewTestPeer::GetHintText(*held.dlg), hint);
  EXPECT_EQ(logs.Count("end reConnect phone id:7001 "), 0);  // still in the connect

  hold.Release();
  ASSERT_TRUE(Pump([&] { return logs.Count("end reConnect phone id:7001 ") == 1; }));
  HWND label = PreviewTestPeer::HintStatic(*held.dlg).m_hWnd;
  ASSERT_TRUE(label);
  EXPECT_TRUE(Pump([&] { return TextOf(label) == hint && IsWindowVisible(label); }));
  Push(held, {{119, ""}});
  EXPECT_TRUE(Pump([&] { return TextOf(label).empty() && !IsWindowVisible(label); }));
}

TEST_F(PreviewTest, LatencyBadgeChangesPictureOnlyWhenTheBandChanges) {
  // A window too low for the badge: the layout gives it no place, and the
  // one it had at the template's size is forgotten.
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 130}));
  // Shown once its initialisation (the toolbar's pictures) is over.
  ASSERT_TRUE(Pump([&] { return IsWindowVisible(p.hwnd) != FALSE; }));
  PreviewTestPeer::ForgetLatencyBadgePlace(*p.dlg);
  HWND badge = PreviewTestPeer::LatencyBadge(*p.dlg).m_hWnd;
  ASSERT_TRUE(badge);
  // Each report follows a badge squeezed to 1 x 1: a new picture sizes it to
  // the picture (10 green, 12 yellow, 14 red), no new picture leaves it.
  const std::pair<int, int> reports[] = {{50, 1},  {80, 1},  {150, 12}, {250, 1}, {400, 14}, {301, 1},
                                         {300, 12}, {120, 1}, {119, 10}, {120, 12}, {-5, 10}};
  for (auto [ms, width] : reports) {
    SCOPED_TRACE(ms);
    SetWindowPos(badge, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER);
    p.dlg->SetLatency(&ms);  // as the push consumer calls it
    ASSERT_TRUE(Pump([&] { return TextOf(PreviewTestPeer::LatencyText(*p.dlg).m_hWnd) == std::to_wstring(ms) + L"ms"; }));
    const RECT r = WindowRect(badge);
    EXPECT_EQ(r.right - r.left, width);
  }
  // A window high enough gives the badge a place of its own; squeezed, a
  // new picture puts it back onto it.
  SetWindowPos(p.hwnd, nullptr, 0, 0, 400, 700, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  GetClientRect(p.hwnd, &client);
  const RECT place{client.right - 30, 40, client.right - 10, 60};
  ASSERT_TRUE(Pump([&] { return SameRect(PreviewTestPeer::LatencyBadgeRect(*p.dlg), place); }))
      << RectText(PreviewTestPeer::LatencyBadgeRect(*p.dlg));
  SetWindowPos(badge, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER);
  const int red = 500;
  p.dlg->SetLatency(&red);
  ASSERT_TRUE(Pump([&] { return TextOf(PreviewTestPeer::LatencyText(*p.dlg).m_hWnd) == L"500ms"; }));
  EXPECT_EQ(RectText(ChildRect(badge)), RectText(place));
}

TEST_F(PreviewTest, PlayingQueuesTheFocusStepAndStoppingLeavesKeyMapping) {
  auto& p = Start(Phone());
  auto focusPosts = [&] {
    int n = 0;
    for (auto& r : win32test::TakeMessageJournal())
      n += r.kind == win32test::MessageKind::Post && r.hwnd == p.hwnd && r.message == WM_PREW_CONTROL && r.wParam == 3;
    return n;
  };
  win32test::StartMessageJournal();
  // The phone reports playing twice: the focus step is queued again.
  Push(p, {{3, Int(0)}, {3, Int(0)}});
  int posts = 0;
  EXPECT_TRUE(Pump([&] { return (posts += focusPosts()) >= 2; }));
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 1);
  // The stream ends (its connection is lost).
  PreviewTestPeer::GiveMappingWriter(*p.dlg);
  Push(p, {{109, ""}});
  EXPECT_FALSE(PreviewTestPeer::HasMappingWriter(*p.dlg));
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 0);
  PreviewTestPeer::GiveMappingWriter(*p.dlg);
  Push(p, {{109, ""}});  // not playing: nothing more
  EXPECT_TRUE(PreviewTestPeer::HasMappingWriter(*p.dlg));
  win32test::StopMessageJournal();
  EXPECT_EQ(posts, 2);
}

// The states the phone reports: playing has no text, fetching one that
// does not end the stream by itself.
TEST_F(PreviewTest, StatusTextKeepsTheCodeAndOnlyATextStopsTheStream) {
  auto& p = Start(Phone());
  Push(p, {{110, Int(0)}});  // fetching
  ASSERT_EQ(PreviewTestPeer::StatusCode(*p.dlg), 3);
  Push(p, {{3, Int(0)}});
  EXPECT_EQ(PreviewTestPeer::StatusCode(*p.dlg), 0);
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 1);
  Push(p, {{110, Int(0)}});
  EXPECT_EQ(PreviewTestPeer::StatusCode(*p.dlg), 3);
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 0);
  // A window that is not open keeps nothing.
  CPreviewTavroDlg closed;
  closed.ApplyPlayState(kDeviceId, nullptr, PlayState::kFetching, L"正在获取...");
  EXPECT_EQ(PreviewTestPeer::StatusCode(closed), 0);
}

TEST_F(PreviewTest, ShowFocusAndRecordReplacement) {
  auto& p = Start(Phone());
  EXPECT_EQ(SendMessageW(p.hwnd, WM_PREW_SHOW, 0, 0), 1);
  EXPECT_FALSE(IsWindowVisible(p.hwnd));
  EXPECT_EQ(SendMessageW(p.hwnd, WM_PREW_SHOW, 1, 0), 1);
  EXPECT_TRUE(IsWindowVisible(p.hwnd));
  EXPECT_FALSE(IsWindowVisible(p.render));  // not playing
  EXPECT_EQ(SendMessageW(p.hwnd, WM_PREW_FOCUS, 0, 0), 1);

  // A reused window takes the new phone's record and caption; a name-less
  // phone is captioned by its id alone.
  DEVICEINFO other = Phone(7002);
  other.deviceName.clear();
  other.oldDeviceId = kDeviceId;
  std::shared_ptr<const DEVICEINFO> old = p.dlg->Device();
  dlg->OpenPrewWnd(other);
  EXPECT_EQ(p.dlg->Device()->deviceId, 7002);
  EXPECT_EQ(old->deviceId, kDeviceId);  // readers keep the record they took
  EXPECT_EQ(TextOf(p.hwnd), L"  (ID:7002)");
  EXPECT_EQ(TextOf(PreviewTestPeer::TitleStatic(*p.dlg).m_hWnd), L"  (ID:7002)");
}

// Callers on two threads show the caption of a record that changes (two
// reuses of one window at once): the window's thread sets it each time, so
// the caption ends whole, the last record's.
TEST_F(PreviewTest, CaptionShownFromOtherThreadsAtOnceEndsTheLastRecords) {
  auto& p = Start(Phone());
  std::vector<std::thread> callers;
  std::atomic<int> ready{0};
  for (int id : {7002, 7003}) {
    callers.emplace_back([&p, &ready, id] {
      for (++ready; ready < 2;) std::this_thread::yield();  // both at once
      for (int i = 0; i < 100; ++i) {
        p.dlg->AdoptDeviceInfo(Phone(id));
        p.dlg->ShowCaption();
      }
    });
  }
  for (auto& caller : callers) caller.join();
  p.dlg->ShowCaption();
  const std::wstring caption = L"  手机A(ID:" + std::to_wstring(p.dlg->Device()->deviceId) + L")";
  EXPECT_EQ(TextOf(p.hwnd), caption);
  EXPECT_EQ(TextOf(PreviewTestPeer::TitleStatic(*p.dlg).m_hWnd), caption);
  // The main window keys the window under its first phone still: its close
  // names that phone again.
  p.dlg->AdoptDeviceInfo(Phone());
}

// The connect block: the record's phone, the settings and what the decoder
// probes found; a reconnect also heeds the record's software-decoding flag.
TEST_F(PreviewTest, ConnectBlockFromRecordSettingsAndDecoders) {
  struct Case {
    const char* name;
    bool h264, h265, force, recordSoftware, reconnect;
    std::string language;
    int software, h265Field;
    bool nullLanguage;
  };
  const Case cases[] = {
      {"before the decoder probe ended", false, false, false, false, false, "zh-CN", 1, 0, false},
      {"both decoders", true, true, false, false, false, "en", 0, 1, false},
      {"software forced", true, true, true, false, false, "en", 1, 1, false},
      {"first connect ignores the record's flag", true, false, false, true, false, "en", 0, 0, false},
      {"a reconnect heeds it", true, false, false, true, true, "en", 1, 0, false},
      {"no language is a null pointer", true, true, false, false, false, "", 0, 1, true},
  };
  Sql* sql = Sql::Instance();
  const std::string language = sql->GetSysLocale();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_supportH264 = k.h264;
    g_supportH265 = k.h265;
    g_forceSoftwareDecode = k.force;
    sql->SetSysLocale(k.language);
    SqlTestPeer::SetCloudphonePix(*sql, 4);
    SqlTestPeer::SetCloudphoneMuted(*sql, true);
    DEVICEINFO d = Phone(123456789);
    d.softwareDecode = k.recordSoftware;
    HWND render = reinterpret_cast<HWND>(0x1234);
    CoreConnectTexts texts;
    CoreConnectParams block;
    FillCoreConnectParams(d, render, k.reconnect, &texts, &block);
    EXPECT_STREQ(block.deviceId, "123456789");
    EXPECT_STREQ(block.ip, "10.0.0.7");
    EXPECT_EQ(block.port, 9000);
    EXPECT_STREQ(block.userId, "u1");
    EXPECT_STREQ(block.token, "t1");
    EXPECT_EQ(block.reserved5 | block.reserved6 | block.reserved7 | block.reserved11 | block.reserved13 |
                  block.reserved17,
              0);
    EXPECT_EQ(block.reserved8, nullptr);
    EXPECT_EQ(block.renderWnd, render);
    EXPECT_EQ(block.pictureLevel, 4);
    EXPECT_EQ(block.muted, 1);
    EXPECT_EQ(block.softwareDecode, k.software);
    EXPECT_EQ(block.h265, k.h265Field);
    if (k.nullLanguage) {
      EXPECT_EQ(block.language, nullptr);
    } else {
      EXPECT_STREQ(block.language, k.language.c_str());
    }
  }
  SqlTestPeer::SetCloudphoneMuted(*sql, false);
  CoreConnectTexts texts;
  CoreConnectParams block;
  FillCoreConnectParams(Phone(), nullptr, false, &texts, &block);
  EXPECT_EQ(block.muted, 0);
  sql->SetSysLocale(language);
}
