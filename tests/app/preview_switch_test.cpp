// Switching from the preview in front to the previous or next phone (hot
// keys throttled on the virtual clock, the toolbar's buttons, the focus taken
// back), the macro-record layout and clock of a recording preview, and the
// walks that hand the standby setting and use statuses to the open previews.
#include <win32/test/clock.h>

#include <algorithm>
#include <vector>

#include "AppWindowsHost.h"
#include "MainDlgHotKeys.h"
#include "PreviewFixture.h"
#include "common/cef/NoticeWindows.h"
#include "support/FakeBridgeHost.h"
#include "support/SqlTestPeer.h"

namespace {

// What the page is asked to open: "prev 7001" or "next 7001", in order.
std::vector<std::string> Asked() {
  std::vector<std::string> out;
  for (auto& s : ceftest::Scripts()) {
    for (const char* way : {"prev", "next"}) {
      const std::string data = std::string(R"(,"type":"open-)") + way + R"(-cloudphone"}})";
      const size_t at = s.code.find(R"({"type":"notify-open-new-cloudphone","data":{"deviceId":)");
      if (at == std::string::npos || s.code.find(data, at) == std::string::npos) continue;
      const size_t id = at + std::string(R"({"type":"notify-open-new-cloudphone","data":{"deviceId":)").size();
      out.push_back(std::string(way) + " " + s.code.substr(id, s.code.find(',', id) - id));
    }
  }
  return out;
}

class PreviewSwitchTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));  // settings are written through it
    SqlTestPeer::SetStandbyMode(*Sql::Instance(), true);
    SetBridgeHost(&toasts);
  }
  void TearDown() override {
    win32test::UseRealClock();
    PreviewTest::TearDown();
    SetBridgeHost(nullptr);
    Sql::Instance()->Close();
  }
  // Playing, as the phone reports it; returns once the focus step that
  // playing queues has brought the window to the front.
  void Play(Running& p) {
    win32test::SetForegroundWindowRaw(dlg->m_hWnd);
    coretest::SendPush(p.render, 3, Int(0));
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::Playing(*p.dlg) == 1 && GetForegroundWindow() == p.hwnd; }));
  }
  void Press(int hotKeyId) { SendMessageW(dlg->m_hWnd, WM_HOTKEY, hotKeyId, 0); }
  SIZE Size(HWND hwnd) {
    const RECT r = WindowRect(hwnd);
    return {r.right - r.left, r.bottom - r.top};
  }

  // Toasts and boxes as the bridge host is asked for them.
  tavro_test::FakeBridgeHost toasts{nullptr};
};

}  // namespace

// A switch acts only while a playing preview or its render child is in front,
// and once per 500 ms: a press 300 ms after a switch shows "切换太频繁" and does
// not extend the wait, so a press 600 ms after the switch goes through.
TEST_F(PreviewSwitchTest, HotKeysSwitchFromAPlayingPreviewInFrontAtMostTwicePerSecond) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  auto& connecting = Start(Phone(kDeviceId + 1, {600, 50, 1000, 750}));
  Play(p);
  win32test::UseVirtualClock(1700000000);
  struct Step {
    const char* what;
    HWND front;
    int hotKey;
    uint64_t advance;  // before the press
  } steps[] = {
      {"main window in front", dlg->m_hWnd, kHotKeyPrevDevice, 0},
      {"preview still connecting in front", connecting.hwnd, kHotKeyNextDevice, 0},
      {"playing preview in front", p.hwnd, kHotKeyPrevDevice, 0},
      {"300 ms later, from its render child", p.render, kHotKeyNextDevice, 300},
      {"600 ms after the switch", p.hwnd, kHotKeyNextDevice, 300},
      {"at once again", p.render, kHotKeyPrevDevice, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    win32test::AdvanceClock(s.advance);
    win32test::SetForegroundWindowRaw(s.front);
    Press(s.hotKey);
  }
  const std::string id = std::to_string(kDeviceId);
  ASSERT_TRUE(Pump([&] { return Asked().size() >= 2 && toasts.Boxes().size() >= 2; }));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"prev " + id, "next " + id}));
  const tavro_test::FakeBridgeHost::Box refused{p.hwnd, L"切换太频繁", true};
  EXPECT_EQ(toasts.Boxes(), (std::vector<tavro_test::FakeBridgeHost::Box>{refused, refused}));
}

// Toasts over a playing preview take the front, as every toast does, so a
// hot key then finds no preview in front; a burst goes together 1.5 s later,
// the preview is in front again and the next press switches.
TEST_F(PreviewSwitchTest, APreviewIsInFrontAgainOnceABurstOfItsToastsWent) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  Play(p);
  notice_scene::AppWindowsHost boxes(dlg->m_hWnd);
  SetBridgeHost(&boxes);
  win32test::UseVirtualClock(1700000000);
  for (int i = 0; i < 3; ++i) ShowNoticeAsync(L"切换太频繁", p.hwnd);
  std::vector<HWND> shown;
  ASSERT_TRUE(Pump([&] { return (shown = notice_scene::OwnedWindows(p.hwnd)).size() == 3; }));
  EXPECT_NE(std::find(shown.begin(), shown.end(), GetForegroundWindow()), shown.end());
  Press(kHotKeyPrevDevice);  // a toast in front: nothing

  win32test::AdvanceClock(1500);
  ASSERT_TRUE(Pump([&] { return boxes.boxesEnded.load() == 3; }));
  EXPECT_EQ(GetForegroundWindow(), p.hwnd);
  Press(kHotKeyNextDevice);
  ASSERT_TRUE(Pump([&] { return !Asked().empty(); }));
  EXPECT_EQ(Asked(), std::vector<std::string>{"next " + std::to_string(kDeviceId)});
  EXPECT_EQ(boxes.Calls().size(), 3u);  // no press was refused
  SetBridgeHost(&toasts);
}

// The toolbar's buttons ask the page as well; the preview takes the focus back
// once the page has had it. A preview recording a macro refuses with a toast
// and asks nothing.
TEST_F(PreviewSwitchTest, ButtonsAskThePageAndTakeTheFocusBackUnlessAMacroRecords) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  Play(p);
  win32test::SetForegroundWindowRaw(dlg->m_hWnd);  // the page's window takes the focus
  SendMessageW(p.hwnd, WM_COMMAND, MAKEWPARAM(1064, BN_CLICKED), 0);
  EXPECT_TRUE(Pump([&] { return GetForegroundWindow() == p.hwnd; }));
  ASSERT_TRUE(Pump([&] { return Asked().size() == 1; }));
  EXPECT_EQ(Asked()[0], "next " + std::to_string(kDeviceId));

  p.dlg->UpdateDevice([&](DEVICEINFO& d) { d.isMacroRecord = true; });
  SendMessageW(p.hwnd, WM_COMMAND, MAKEWPARAM(1063, BN_CLICKED), 0);
  ASSERT_TRUE(Pump([&] { return toasts.Boxes().size() == 1; }));
  EXPECT_EQ(toasts.Boxes()[0], (tavro_test::FakeBridgeHost::Box{p.hwnd, L"宏录制中，不支持该操作", true}));
  EXPECT_EQ(Asked().size(), 1u);
}

// A preview opened to record a macro is at least 320 wide (a narrow one takes
// 320 at 16:9 in its orientation), 32 taller for the clock, and on top.
TEST_F(PreviewSwitchTest, MacroRecordLayoutSizesAndKeepsTheWindowOnTop) {
  struct Case {
    const char* what;
    bool macro;
    RECT opened;
    SIZE want;
  } cases[] = {
      {"narrow portrait", true, {100, 50, 400, 583}, {320, 601}},
      {"narrow landscape", true, {100, 50, 400, 219}, {320, 212}},
      {"wide enough", true, {100, 50, 500, 761}, {400, 743}},
      {"no macro record", false, {100, 50, 400, 583}, {300, 533}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEVICEINFO info = Phone(kDeviceId, c.opened);
    info.isMacroRecord = c.macro;
    auto& p = Start(info);
    const SIZE size = Size(p.hwnd);
    EXPECT_EQ(size.cx, c.want.cx);
    EXPECT_EQ(size.cy, c.want.cy);
    const RECT r = WindowRect(p.hwnd);
    EXPECT_EQ(r.left, c.opened.left);
    EXPECT_EQ(r.top, c.opened.top);
    EXPECT_EQ((GetWindowLongW(p.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.macro);
    EXPECT_EQ(PreviewTestPeer::TopMost(*p.dlg), c.macro ? 1 : 0);
    if (c.macro) {
      // Applied again with a record whose flag is clear, the clock strip goes.
      auto cleared = std::make_shared<DEVICEINFO>(*p.dlg->Device());
      cleared->isMacroRecord = false;
      cleared->macroRecordUcid = "r9";
      PreviewTestPeer::ApplyMacroRecordLayout(*p.dlg, cleared);
      EXPECT_EQ(Size(p.hwnd).cy, c.want.cy - 32);
      EXPECT_FALSE(p.dlg->Device()->isMacroRecord);
      EXPECT_EQ(p.dlg->Device()->macroRecordUcid, "r9");
    }
    End(running.back());
  }
}

TEST(MacroClockText, HoursMinutesSeconds) {
  const std::pair<uint64_t, const wchar_t*> cases[] = {
      {0, L"00:00:00"},
      {59, L"00:00:59"},
      {3725, L"01:02:05"},
      {360000, L"100:00:00"},
      {2147483647ull * 3600 + 61, L"2147483647:01:01"},
      {2147483648ull * 3600, L"00:00:00"},  // hours beyond an int: 0
      {~0ull, L"00:00:15"},                 // a clock push of -1, sign-extended
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(PreviewTestPeer::MacroClockText(seconds), text) << seconds;
}

// The clock is drawn into its area, black on light grey; without the area only
// the time is kept; a closing preview keeps nothing.
TEST_F(PreviewSwitchTest, ClockIsDrawnIntoItsAreaWhenThereIsOne) {
  DEVICEINFO info = Phone(kDeviceId, {100, 50, 500, 750});
  info.isMacroRecord = true;
  auto& p = Start(info);
  gdiplustest::TakeDrawnText();
  p.dlg->SetMacroRecordTime(61);
  EXPECT_EQ(PreviewTestPeer::MacroRecordElapsed(*p.dlg), 61u);
  for (auto& t : gdiplustest::TakeDrawnText()) EXPECT_EQ(t.text.find(L"00:01:01"), std::wstring::npos);

  const RECT area{10, 702, 110, 730};  // in the 32-pixel strip below the picture
  PreviewTestPeer::PlaceMacroClock(*p.dlg, area);
  p.dlg->SetMacroRecordTime(3725);
  std::wstring drawn;
  for (auto& t : gdiplustest::TakeDrawnText()) drawn += t.text;
  EXPECT_EQ(drawn, L"01:02:05");
  EXPECT_EQ(gdiplustest::WindowPixel(p.hwnd, area.right - 2, area.bottom - 2), 0xFFEFEFEFu);
  EXPECT_EQ(PreviewTestPeer::MacroRecordElapsed(*p.dlg), 3725u);
  if (const char* pictures = getenv("TAVRO_TEST_PICTURES"); pictures && *pictures) {
    EXPECT_TRUE(gdiplustest::SaveWindowPng(p.hwnd, (tmp.path() / "macro_record_clock.png").string()));
  }

  End(running.back());  // the close stops the record first
  const uint64_t kept = PreviewTestPeer::MacroRecordElapsed(*p.dlg);
  p.dlg->SetMacroRecordTime(9);
  EXPECT_EQ(PreviewTestPeer::MacroRecordElapsed(*p.dlg), kept);
}

// "standby-mode" turned off re-applies it to every open preview (idle timer
// killed, 360p kept); turned on, each starts its idle timer again.
TEST_F(PreviewSwitchTest, StandbySettingReachesEveryOpenPreview) {
  auto& a = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  auto& b = Start(Phone(kDeviceId + 1, {600, 50, 1000, 750}));
  auto timerSet = [&](Running& p) { return dispatcher->IsTimerSet(&PreviewTestPeer::IdleTimer(*p.dlg)); };
  ASSERT_TRUE(timerSet(a) && timerSet(b));
  a.dlg->UpdateDevice([&](DEVICEINFO& d) { d.videoQuality = kQuality720p; });
  ASSERT_EQ(Sql::Instance()->Set("standby-mode", "off"), 0);
  EXPECT_FALSE(timerSet(a) || timerSet(b));
  EXPECT_EQ(a.dlg->Device()->videoQuality, 0);
  ASSERT_EQ(Sql::Instance()->Set("standby-mode", "on"), 0);
  EXPECT_TRUE(timerSet(a) && timerSet(b));
}

// Use statuses from the page land in the records of open previews; ids with no
// preview, or whose map entry holds another phone's window, change nothing.
TEST_F(PreviewSwitchTest, UseStatusReachesOpenPreviewsOnly) {
  auto& p = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  SetBridgeHost(MainDlgBridgeHost());
  PreviewRegistry& registry = MainDlgTestPeer::Previews(*dlg);
  ASSERT_EQ(registry.KeyPrewWnd(9001, p.dlg).outcome, PreviewRegistry::Keying::kKeyed);  // now shows another phone
  GetBridgeHost()->UpdateDeviceUseStatus({{5, 3}, {kDeviceId, 2}, {9001, 4}});
  EXPECT_EQ(p.dlg->Device()->useStatus, 2);
  registry.ForgetPrewWnd(9001, p.dlg, [] { return true; });
  SetBridgeHost(&toasts);
}
