// The product preview as the user sees it: the title row and the right-hand
// column laid out by the window's size, the floating group that takes what
// the column cannot hold, and every toolbar command reaching the simulated
// phone, the main window or the page.
#include <core/test/core_test.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <qv_core.h>
#include <win32/test/window.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "LoadSettings.h"
#include "MainDlgFixture.h"
#include "MainDlgTestPeer.h"
#include "PrewGroupBtDlgTestPeer.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "support/FakeBridgeHost.h"
#include "support/Files.h"
#include "support/SavedToolbarOrder.h"
#include "support/SqlTestPeer.h"

using namespace maindlg_test;

namespace {

constexpr int kProductPhoneId = 7101;

DEVICEINFO Phone(RECT rect, bool inGroup = true) {
  DEVICEINFO info;
  info.deviceId = kProductPhoneId;
  info.deviceName = "手机P";
  info.ip = "10.0.0.9";
  info.port = 9200;
  info.cardType = 1;
  // A group member is placed where its opener says: a known rectangle.
  info.inSyncGroup = inGroup;
  info.initialRect = rect;
  return info;
}

DWORD Argb(COLORREF c) { return 0xFF000000 | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

class ProductPreviewTest : public MainDlgTest {
 protected:
  void SetUp() override {
    MainDlgTest::SetUp();
    SqlTestPeer::SetStandbyMode(*Sql::Instance(), true);
    Open();
    ASSERT_NE(MainBrowser(), nullptr);
    coretest::Reset();
    coretest::PhoneScript held;  // connecting until the test's pushes drive the window
    held.connectDelayMs = 3600 * 1000;
    coretest::SetDefaultPhoneScript(held);
    // The client's own pictures beside the pretend executable.
    const fs::path skins = tavro_test::SkinsDir();
    fs::create_directories(exeDir / "res");
    for (const auto& entry : fs::directory_iterator(skins))
      if (entry.path().extension() == ".png") fs::copy_file(entry.path(), exeDir / "res" / entry.path().filename());
    SetBridgeHost(&notices);
  }
  void TearDown() override {
    if (preview.dlg) {
      if (!Ended() && preview.hwnd) PostMessageW(preview.hwnd, WM_PREW_CONTROL, 1, 0);
      Pump([&] { return Ended(); });
      PreviewTestPeer::EndRenderThread(*preview.dlg);
    }
    preview.dlg.reset();  // the floating group ends with it
    SetBridgeHost(nullptr);
    coretest::Reset();
    MainDlgTest::TearDown();
  }

  struct Running {
    std::shared_ptr<CPreviewTavroDlg> dlg;
    HWND hwnd = nullptr;
    HWND render = nullptr;
  };

  // The preview as the main window opens it, once its phone's connect returned.
  Running& Start(DEVICEINFO info) {
    int id = info.deviceId;
    const std::string connected = "end connect phone id:" + std::to_string(id) + " ";
    const int connects = logs.Count(connected);
    dlg->OpenPrewWnd(std::move(info));
    EXPECT_TRUE(Pump([&] { return logs.Count(connected) > connects; }));
    EXPECT_TRUE(dlg->VisitPrewWnd(&id, preview.dlg));
    preview.hwnd = preview.dlg->GetSafeWindow();
    preview.render = PreviewTestPeer::RenderWnd(*preview.dlg);
    // The modal loop shows the window once it first runs idle.
    EXPECT_TRUE(Pump([&] { return IsWindowVisible(preview.hwnd) != FALSE; }));
    return preview;
  }
  // Its dialog ended: the main window's modal body has taken it out of the map.
  bool Ended() {
    int id = kProductPhoneId;
    std::shared_ptr<CPreviewTavroDlg> keyed;
    return !dlg->VisitPrewWnd(&id, keyed) || keyed != preview.dlg;
  }
  // Playing, as the phone reports it; returns once the focus step that
  // playing queues has brought the window to the front.
  // The phone plays in the given orientation; a window of the other shape
  // turns to it.
  void Play(int landscape = 0) {
    win32test::SetForegroundWindowRaw(dlg->m_hWnd);
    coretest::SendPush(preview.render, 3, Int(landscape));
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::Playing(*preview.dlg) == 1 && GetForegroundWindow() == preview.hwnd; }));
  }
  HWND Item(int id) { return GetDlgItem(preview.hwnd, id); }
  bool Shown(int id) { return IsWindowVisible(Item(id)) != FALSE; }
  LRESULT Command(int id) { return SendMessageW(preview.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
  void Resize(int width, int height) {
    SetWindowPos(preview.hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    SendMessageW(preview.hwnd, WM_SIZE, SIZE_RESTORED, 0);
  }
  RECT Client() {
    RECT c{};
    GetClientRect(preview.hwnd, &c);
    return c;
  }
  // The calls of the function since the journal was last cleared, by their arguments.
  std::vector<std::vector<std::string>> Calls(const std::string& function) {
    std::vector<std::vector<std::string>> out;
    for (auto& c : coretest::CallsOf(function)) out.push_back(c.args);
    return out;
  }
  // The page's requests for an arrangement so far.
  static int Arranges() {
    int n = 0;
    for (auto& s : ceftest::Scripts()) n += s.code.find("pc-arrange-cloundphone") != std::string::npos;
    return n;
  }
  // The phone leads a running group whose other phone is 10.0.0.8:9100.
  void LeadGroup() {
    BatchControlDevice other;
    other.deviceId = 7102;
    other.ip = "10.0.0.8";
    other.controlPort = 9101;
    MainDlgTestPeer::Sync(*dlg).SetMember(7102, other);
    MainDlgTestPeer::Sync(*dlg).SetMainId(kProductPhoneId);
  }
  void SavePicture(HWND hwnd, const std::string& name) {
    if (const char* pictures = getenv("TAVRO_TEST_PICTURES"); pictures && *pictures) {
      EXPECT_TRUE(gdiplustest::SaveWindowPng(hwnd, (tmp.path() / name).string()));
    }
  }

  Running preview;
  // Notices the commands show, as the bridge host is asked for them.
  tavro_test::FakeBridgeHost notices{nullptr};
};

}  // namespace

// The title row fills from the right; buttons whose left edge would reach
// the limit (x 50) go, sync first, then quality, keep on top, minimise,
// max/restore; close always stays.
TEST_F(ProductPreviewTest, TitleRowLosesButtonsFromTheLeftAsRoomShrinks) {
  Start(Phone({100, 50, 500, 750}));
  const RECT frame = WindowRect(preview.hwnd);
  const int W0 = Client().right, H = frame.bottom - frame.top;
  // The client's width, counted in buttons from the left that go: the
  // leftmost button left shown stands at the limit.
  const int widths[] = {W0, 50 + 276, 50 + 170, 50 + 120, 50 + 88, 50 + 60, 50 + 32};
  for (int gone = 0; gone < 7; ++gone) {
    SCOPED_TRACE(gone);
    Resize(frame.right - frame.left - W0 + widths[gone], H);
    const int W = Client().right;
    ASSERT_EQ(W, widths[gone]);
    struct Button {
      int id;
      RECT rect;  // in client coordinates
    };
    const Button row[] = {
        {1003, {W - 32, 12, W - 16, 28}},   {1007, {W - 60, 12, W - 44, 28}},  {1008, {W - 88, 12, W - 72, 28}},
        {1025, {W - 120, 12, W - 104, 28}}, {1029, {W - 170, 9, W - 130, 31}}, {1027, {W - 276, 8, W - 185, 34}},
    };
    for (int i = 0; i < 6; ++i) {
      const bool shown = i == 0 || i < 6 - gone;
      EXPECT_EQ(Shown(row[i].id), shown) << row[i].id;
      if (shown) {
        EXPECT_TRUE(SameRect(ChildRect(Item(row[i].id)), row[i].rect)) << RectText(ChildRect(Item(row[i].id)));
      }
    }
    // The caption ends 5 pixels left of the leftmost button shown.
    const int leftmost = gone == 6 ? W - 32 : row[5 - gone].rect.left;
    EXPECT_EQ(PreviewTestPeer::TitleRight(*preview.dlg), leftmost - 5);
  }
  // Out of the group the sync button is never shown.
  Resize(frame.right - frame.left, H);
  preview.dlg->SetSyncState(true, false, false);
  SendMessageW(preview.hwnd, WM_SIZE, SIZE_RESTORED, 0);
  EXPECT_FALSE(Shown(1027));
  EXPECT_EQ(PreviewTestPeer::TitleRight(*preview.dlg), W0 - 175);
}

TEST_F(ProductPreviewTest, WithTheKeyMappingEditorOpenOnlyCloseRemains) {
  // Out of a group: a group member's editor does not open.
  Start(Phone({100, 50, 500, 750}, false));
  Play();
  DoubleClickKeyButton(preview.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorShown(*preview.dlg, preview.hwnd); }));
  SendMessageW(preview.hwnd, WM_SIZE, SIZE_RESTORED, 0);
  const int W = Client().right;
  EXPECT_TRUE(SameRect(ChildRect(Item(1003)), RECT{W - 30, 12, W - 14, 28}));
  EXPECT_EQ(PreviewTestPeer::TitleRight(*preview.dlg), W - 325);
  for (int id : {1007, 1008, 1025, 1029, 1027, 1065, 1006, 1005, 1018, 1020, 1022, 1023, 1046, 1063, 1064, 1043, 1044})
    EXPECT_FALSE(Shown(id)) << id;
  DoubleClickKeyButton(preview.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorClosed(*preview.dlg, preview.hwnd); }));
  SendMessageW(preview.hwnd, WM_SIZE, SIZE_RESTORED, 0);
  EXPECT_TRUE(Shown(1007));
  EXPECT_TRUE(Shown(1005));
}

// The column from the top: latency badge and text, the optional buttons in
// the page's order 8 pixels apart, home and select at the bottom.
TEST_F(ProductPreviewTest, ColumnFollowsTheToolbarOrder) {
  const tavro_test::SavedToolbarOrder saved;
  Start(Phone({100, 50, 500, 750}));
  struct Case {
    const char* name;
    const char* order;  // null: the order as it stands at start (empty)
    std::vector<int> column;
  };
  const Case cases[] = {
      {"empty order", nullptr, {1044, 1023, 1022, 1063, 1064}},
      {"the page's order", R"([{"id":4,"index":0},{"id":2,"index":1},{"id":9,"index":2},{"id":0,"index":3}])",
       {1064, 1022, 1044}},
      {"the page's full order", R"([{"id":3,"index":0},{"id":1,"index":1},{"id":0,"index":2},{"id":2,"index":3},
         {"id":4,"index":4}])",
       {1063, 1023, 1044, 1022, 1064}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.order) {
      neb::CJsonObject order;
      ASSERT_TRUE(order.Parse(k.order));
      SetPreviewToolbarOrder(order);
    }
    SendMessageW(preview.hwnd, WM_SIZE, SIZE_RESTORED, 0);
    const RECT c = Client();
    const int W = c.right, H = c.bottom, G = 40;
    EXPECT_TRUE(SameRect(ChildRect(Item(1018)), RECT{W - 30, G, W - 10, G + 20}));
    EXPECT_TRUE(SameRect(PreviewTestPeer::LatencyBadgeRect(*preview.dlg), RECT{W - 30, G, W - 10, G + 20}));
    EXPECT_TRUE(SameRect(ChildRect(Item(1020)), RECT{W - 40, G + 20, W, G + 38}));
    for (size_t i = 0; i < k.column.size(); ++i) {
      const int top = G + 54 + 54 * static_cast<int>(i);
      EXPECT_TRUE(Shown(k.column[i])) << k.column[i];
      EXPECT_TRUE(SameRect(ChildRect(Item(k.column[i])), RECT{W - 40, top, W, top + 46}))
          << k.column[i] << " " << RectText(ChildRect(Item(k.column[i])));
    }
    EXPECT_TRUE(SameRect(ChildRect(Item(1005)), RECT{W - 30, H - 66, W - 10, H - 46}));
    EXPECT_TRUE(SameRect(ChildRect(Item(1006)), RECT{W - 30, H - 30, W - 10, H - 10}));
    EXPECT_FALSE(Shown(1043));  // everything fits: no group button
    EXPECT_FALSE(Shown(1046));  // arrange stays hidden
  }
}

// A lower window offers what does not fit in the floating group: the group
// button takes the cell of the last button that still fitted; when not even
// the first fits it replaces the latency badge and its text.
TEST_F(ProductPreviewTest, LowWindowsOverflowIntoTheFloatingGroup) {
  Start(Phone({100, 50, 500, 750}));
  struct Case {
    int height;         // client height
    int inColumn;       // optional buttons left in the column (floating ball, rotate, ...)
    bool badge;         // latency badge and text shown
    std::set<std::string> grouped;
  };
  const Case cases[] = {
      {440, 5, true, {}},
      {340, 2, true, {"show-cap-bt", "show-prev-dev-bt", "show-next-dev-bt"}},
      {280, 1, true, {"show-rotate-bt", "show-cap-bt", "show-prev-dev-bt", "show-next-dev-bt"}},
      {180, 0, false,
       {"show-floating-ball-bt", "show-rotate-bt", "show-cap-bt", "show-prev-dev-bt", "show-next-dev-bt"}},
  };
  const int optional[] = {1044, 1023, 1022, 1063, 1064};
  const char* keys[] = {"show-floating-ball-bt", "show-rotate-bt", "show-cap-bt", "show-prev-dev-bt",
                        "show-next-dev-bt"};
  const int groupIndex[] = {10, 4, 6, 7, 8};  // of the group's button entries, by key
  for (const Case& k : cases) {
    SCOPED_TRACE(k.height);
    const RECT before = Client();
    Resize(400, WindowRect(preview.hwnd).bottom - WindowRect(preview.hwnd).top - before.bottom + k.height);
    const RECT c = Client();
    ASSERT_EQ(c.bottom, k.height);
    const int W = c.right, G = 40;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Shown(optional[i]), i < k.inColumn) << optional[i];
      EXPECT_EQ(PrewGroupBtDlgTestPeer::InGroup(PreviewTestPeer::GroupBtDlg(*preview.dlg), groupIndex[i]),
                k.grouped.count(keys[i]) ? 1 : 0)
          << keys[i];
    }
    EXPECT_EQ(Shown(1018), k.badge);
    EXPECT_EQ(Shown(1020), k.badge);
    if (k.grouped.empty()) {
      EXPECT_FALSE(Shown(1043));
      continue;
    }
    // The group button's cell: the last that fitted, or the latency area.
    const int top = G + 54 + 54 * k.inColumn;
    const RECT expected = k.inColumn == 0 ? RECT{W - 41, G, W - 1, G + 46} : RECT{W - 40, top, W, top + 46};
    EXPECT_TRUE(Shown(1043));
    EXPECT_TRUE(SameRect(ChildRect(Item(1043)), expected)) << RectText(ChildRect(Item(1043)));
    EXPECT_EQ(PreviewTestPeer::GroupButton(*preview.dlg).GetImageWidth(), 40);
    EXPECT_EQ(PreviewTestPeer::GroupButton(*preview.dlg).GetImageHeight(), 46);
  }
}

// Function keys reach the phone through its render child and, while the
// phone leads a running group, the group through the main window. With the
// render child gone, home and select still broadcast; the volume keys
// and the floating ball then do nothing at all.
TEST_F(ProductPreviewTest, FunctionKeysReachThePhoneAndTheGroup) {
  DEVICEINFO info = Phone({100, 50, 500, 750});
  info.syncRunning = true;
  Start(info);
  LeadGroup();
  struct Case {
    int command;  // WM_COMMAND id, or a WM_PREW_HOTKEY_CMD code
    int key;
    bool needsRender;
  };
  const Case cases[] = {{1004, 158, false}, {1005, 172, false}, {1006, 580, false}, {1019, 115, true},
                        {1021, 114, true},  {1044, 68, true},   {2124, 115, true},  {2125, 114, true},
                        {2134, 68, true}};
  auto run = [&](const Case& k) {
    return k.command > 2000 ? SendMessageW(preview.hwnd, WM_PREW_HOTKEY_CMD, k.command, 0) : Command(k.command);
  };
  // Not playing: nothing.
  for (const Case& k : cases) run(k);
  EXPECT_TRUE(Calls("qv_core_send_function_key_by_hwnd").empty());
  Play();
  auto runAll = [&](bool renderLive) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(k.command) + (renderLive ? " live" : " gone"));
      coretest::ClearJournal();
      EXPECT_EQ(run(k), 1);
      const bool acts = renderLive || !k.needsRender;
      EXPECT_EQ(Calls("qv_core_send_function_key_by_hwnd"),
                renderLive ? std::vector<std::vector<std::string>>{{std::to_string(k.key)}}
                           : std::vector<std::vector<std::string>>{});
      // The main window replays the key on the group's other phone.
      if (acts) {
        ASSERT_TRUE(coretest::WaitForCalls("qv_core_send_function_key", 1));
        EXPECT_EQ(Calls("qv_core_send_function_key")[0],
                  (std::vector<std::string>{"10.0.0.8", "9101", std::to_string(k.key), "callback"}));
      }
    }
  };
  runAll(true);
  // Not leading a running group: the phone alone.
  preview.dlg->UpdateDevice([&](DEVICEINFO& d) { d.syncRunning = false; });
  coretest::ClearJournal();
  Command(1005);
  Command(1019);
  EXPECT_EQ(Calls("qv_core_send_function_key_by_hwnd"), (std::vector<std::vector<std::string>>{{"172"}, {"115"}}));
  // A notice sent to the main window would have queued its replay by now.
  ASSERT_TRUE(PoolWorkDone());
  EXPECT_TRUE(Calls("qv_core_send_function_key").empty());
  // Leading again, with the render child gone: its connection closed and
  // its thread destroyed it.
  preview.dlg->UpdateDevice([&](DEVICEINFO& d) { d.syncRunning = true; });
  PreviewTestPeer::DestroyRenderWnd(*preview.dlg);
  ASSERT_FALSE(IsWindow(preview.render));
  runAll(false);
}

// Group codes without a command of their own do nothing and answer 1; the
// others run their button's command.
TEST_F(ProductPreviewTest, HotKeyCommandsRunTheirButtonsCommands) {
  Start(Phone({100, 50, 500, 750}, false));
  Play();
  for (int code : {2126, 2128, 2130, 2000, 2135}) {
    coretest::ClearJournal();
    EXPECT_EQ(SendMessageW(preview.hwnd, WM_PREW_HOTKEY_CMD, code, 0), 1) << code;
    EXPECT_TRUE(coretest::Journal().empty()) << code;
  }
  coretest::ClearJournal();
  EXPECT_EQ(SendMessageW(preview.hwnd, WM_PREW_HOTKEY_CMD, 2127, 0), 1);
  EXPECT_EQ(Calls("qv_core_set_forcerotation"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(SendMessageW(preview.hwnd, WM_PREW_HOTKEY_CMD, 2129, 0), 1);
  EXPECT_EQ(Calls("qv_core_send_screencap_msg"), (std::vector<std::vector<std::string>>{{"10.0.0.9", "9201"}}));
  EXPECT_EQ(SendMessageW(preview.hwnd, WM_PREW_HOTKEY_CMD, 2131, 0), 1);  // previous and next: their own work
  EXPECT_EQ(SendMessageW(preview.hwnd, WM_PREW_HOTKEY_CMD, 2132, 0), 1);
  EXPECT_EQ(SendMessageW(preview.hwnd, WM_PREW_HOTKEY_CMD, 2133, 0), 1);
  EXPECT_TRUE(Pump([&] { return Arranges() == 1; }));
  EXPECT_TRUE(notices.Boxes().empty());
}

// A screenshot asks the phone's control port and hands the device name to
// the callback; the group's other phone is asked through the main window.
TEST_F(ProductPreviewTest, ScreenshotAsksThePhoneAndTheGroup) {
  DEVICEINFO info = Phone({100, 50, 500, 750});
  info.syncRunning = true;
  Start(info);
  LeadGroup();
  Command(1022);
  EXPECT_TRUE(Calls("qv_core_send_screencap_msg").empty());  // not playing
  Play();
  Command(1022);
  ASSERT_TRUE(coretest::WaitForCalls("qv_core_send_screencap_msg", 2));
  std::multiset<std::vector<std::string>> asked;
  for (auto& args : Calls("qv_core_send_screencap_msg")) asked.insert(args);
  EXPECT_EQ(asked, (std::multiset<std::vector<std::string>>{{"10.0.0.9", "9201"}, {"10.0.0.8", "9101"}}));
}

TEST_F(ProductPreviewTest, RotationIsRefusedWhileMaximisedAndFollowsTheCoreOtherwise) {
  Start(Phone({100, 50, 500, 750}, false));
  Play();
  Command(1023);
  EXPECT_EQ(Calls("qv_core_set_forcerotation"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(preview.dlg->Device()->landscape, 1);
  Command(1023);
  EXPECT_EQ(preview.dlg->Device()->landscape, 0);
  coretest::ClearJournal();
  ShowWindow(preview.hwnd, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(preview.hwnd));
  Command(1023);
  EXPECT_TRUE(Calls("qv_core_set_forcerotation").empty());
  EXPECT_EQ(preview.dlg->Device()->landscape, 0);
  ASSERT_TRUE(Pump([&] { return notices.Boxes().size() == 1; }));
  EXPECT_EQ(notices.Boxes()[0].owner, preview.hwnd);
  EXPECT_EQ(notices.Boxes()[0].text, L"全屏模式，不支持该操作");
  // Refused by the core (the phone has gone): the record keeps its side.
  ShowWindow(preview.hwnd, SW_RESTORE);
  coretest::Reset();
  Command(1023);
  EXPECT_EQ(Calls("qv_core_set_forcerotation"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(preview.dlg->Device()->landscape, 0);
}

TEST_F(ProductPreviewTest, KeepOnTopTogglesAndIsRefusedWhileAMacroRecords) {
  Start(Phone({100, 50, 500, 750}, false));
  auto topMost = [&] { return (GetWindowLongW(preview.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  EXPECT_FALSE(topMost());
  Command(1025);  // works without playing
  EXPECT_TRUE(topMost());
  EXPECT_EQ(PreviewTestPeer::TopMost(*preview.dlg), 1);
  EXPECT_EQ(logs.Count("set window top, id:7101, top:1, ret:1"), 1);
  Command(1025);
  EXPECT_FALSE(topMost());
  EXPECT_EQ(PreviewTestPeer::TopMost(*preview.dlg), 0);
  preview.dlg->UpdateDevice([&](DEVICEINFO& d) { d.isMacroRecord = true; });
  Command(1025);
  EXPECT_FALSE(topMost());
  ASSERT_TRUE(Pump([&] { return notices.Boxes().size() == 1; }));
  EXPECT_EQ(notices.Boxes()[0].owner, preview.hwnd);
  EXPECT_EQ(notices.Boxes()[0].text, L"宏录制中，不支持置顶");
}

// The sync button suspends and continues the group; the main window turns
// the group's state and the page hears of it.
TEST_F(ProductPreviewTest, SyncButtonTwiceSuspendsThenContinues) {
  DEVICEINFO info = Phone({100, 50, 500, 750});
  info.syncRunning = true;
  Start(info);
  LeadGroup();
  Command(1027);
  EXPECT_TRUE(preview.dlg->Device()->syncRunning);  // not playing: nothing
  Play();
  Command(1027);
  EXPECT_FALSE(preview.dlg->Device()->syncRunning);
  EXPECT_TRUE(Pump([&] { return !MainDlgTestPeer::Sync(*dlg).Running(); }));
  Command(1027);
  EXPECT_TRUE(preview.dlg->Device()->syncRunning);
  EXPECT_TRUE(Pump([&] { return MainDlgTestPeer::Sync(*dlg).Running(); }));
  // From the group's batch control: the flags and the button.
  preview.dlg->SetSyncState(false, true, false);
  EXPECT_FALSE(preview.dlg->Device()->syncRunning);
  EXPECT_TRUE(Shown(1027));
  preview.dlg->SetSyncState(false, false, false);
  EXPECT_FALSE(preview.dlg->Device()->inSyncGroup);
  EXPECT_FALSE(Shown(1027));
}

TEST_F(ProductPreviewTest, ArrangeAsksThePageAndCloseGoesThroughTheFirstExitRules) {
  Start(Phone({100, 50, 500, 750}, false));
  Command(1046);
  Play();
  Command(1046);
  EXPECT_TRUE(Pump([&] { return Arranges() == 1; }));
  // Close: no key-mapping editor is open, so the window closes.
  Command(1003);
  EXPECT_TRUE(Pump([&] { return Ended(); }));
  EXPECT_EQ(Arranges(), 1);
}

TEST_F(ProductPreviewTest, MinimiseAndMaxRestorePictures) {
  // Pictures told apart by their colours.
  for (auto [name, colour] : {std::pair{"maxbtn.png", 0xFF0000FFu}, {"resizebtn.png", 0xFFFF0000u}}) {
    Gdiplus::Bitmap bmp(16, 16);
    Gdiplus::Graphics(&bmp).Clear(Gdiplus::Color(colour));
    ASSERT_TRUE(gdiplustest::SaveImagePng(&bmp, (exeDir / "res" / name).string()));
  }
  Start(Phone({100, 50, 500, 750}, false));
  HWND button = Item(1007);
  auto shows = [&](DWORD colour) {
    return Pump([&] {
      RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      return gdiplustest::WindowPicture(button).Pixel(8, 8) == colour;
    });
  };
  EXPECT_TRUE(shows(0xFF0000FF));
  // The window manager reports maximise and restore as 0x8024; the button
  // follows.
  ShowWindow(preview.hwnd, SW_MAXIMIZE);
  EXPECT_TRUE(shows(0xFFFF0000));
  ShowWindow(preview.hwnd, SW_RESTORE);
  EXPECT_TRUE(shows(0xFF0000FF));
  EXPECT_FALSE(PreviewTestPeer::MaxRestoreBusy(*preview.dlg));

  Command(1008);
  EXPECT_TRUE(IsIconic(preview.hwnd));
  EXPECT_EQ(PreviewTestPeer::RelayoutRepaint(*preview.dlg), 1);
  EXPECT_EQ(PreviewTestPeer::RelayoutRepaintCount(*preview.dlg), 0);
}

// The latency text's colour by the last latency; other statics keep their own.
TEST_F(ProductPreviewTest, LatencyTextColourFollowsTheLatency) {
  Start(Phone({100, 50, 500, 750}, false));
  HWND text = Item(1020);
  HDC dc = GetDC(text);
  for (auto [ms, colour] : {std::pair{40, RGB(18, 198, 2)},
                            {119, RGB(18, 198, 2)},
                            {120, RGB(255, 120, 22)},
                            {300, RGB(255, 120, 22)},
                            {301, RGB(255, 58, 15)}}) {
    preview.dlg->SetLatency(&ms);  // as the push consumer calls it
    SendMessageW(preview.hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(GetTextColor(dc), colour) << ms;
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  }
  ReleaseDC(text, dc);
  HWND title = Item(1002);
  dc = GetDC(title);
  SendMessageW(preview.hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(title));
  EXPECT_EQ(GetTextColor(dc), 0x006F6F6Fu);
  ReleaseDC(title, dc);
}

// Quality code 3 on a card without 1080p becomes 2 when the window starts;
// the floating ball and the standby button start as the pictures say.
TEST_F(ProductPreviewTest, InitialisationPicturesAndQuality) {
  DEVICEINFO info = Phone({100, 50, 500, 750}, false);
  info.videoQuality = kQuality1080p;
  info.cardType = 2;  // no 1080p on this card
  Start(info);
  EXPECT_EQ(preview.dlg->Device()->videoQuality, 2);
  EXPECT_FALSE(Shown(1065));
  EXPECT_FALSE(IsWindowEnabled(Item(1065)));
  EXPECT_FALSE(Shown(1046));
  EXPECT_FALSE(PreviewTestPeer::LatencyBadge(*preview.dlg).GetHandCursor());
  EXPECT_FALSE(Shown(1027));  // not in a group
  // A borderless pop-up: no sizing frame of the system's.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(preview.dlg->m_hWnd, GWL_STYLE)) & (WS_THICKFRAME | WS_CAPTION), 0u);
  // Tool tips of the title row and the column's ends.
  EXPECT_TRUE(preview.dlg->m_nFlags & WF_TOOLTIPS);
  const CToolTipCtrl& tips = PreviewTestPeer::ToolTip(*preview.dlg);
  EXPECT_EQ(tips.GetToolCount(), 6);
  // Keep on top, home, select, close, maximise, minimise.
  const std::pair<int, const wchar_t*> expected[] = {{1025, L"窗口置顶"}, {1005, L"主页"},   {1006, L"选择"},
                                                     {1003, L"关闭"},     {1007, L"最大化"}, {1008, L"最小化"}};
  for (auto [id, text] : expected) {
    CString got;
    tips.GetText(got, preview.dlg->GetDlgItem(id));
    EXPECT_EQ(got, CString(text));
  }
}

// The popup's size by the number of buttons it offers, and its cells: five
// per column, filled column by column.
TEST_F(ProductPreviewTest, FloatingGroupColumnsAndCells) {
  const int osVersion = g_osVersionCode;
  g_osVersionCode = 100;  // before Windows 11 the popup rounds its own corners
  CPrewGroupBtDlg group;
  group.StartModal();  // no owner: it stays hidden
  ASSERT_TRUE(Pump([&] { return group.PopupWindow() != nullptr; }));
  const HWND popup = group.PopupWindow();
  const char* keys[] = {"show-floating-ball-bt", "show-wasd-bt",    "show-vol-up-bt", "show-vol-down-bt",
                        "show-install-bt",       "show-rotate-bt",  "show-sortwnd-bt", "show-shake-bt",
                        "show-cap-bt",           "show-prev-dev-bt", "show-next-dev-bt"};
  const int cellOrder[] = {1066, 1051, 1044, 1045, 1046, 1047, 1065, 1049, 1050, 1063, 1064};
  group.RequestShow({600, 200, nullptr});  // still no owner: the popup stays hidden
  struct Case {
    int n;
    SIZE size;
  };
  for (const Case& k : {Case{1, {48, 54}}, Case{5, {48, 254}}, Case{6, {92, 254}}, Case{10, {92, 254}},
                        Case{11, {136, 254}}}) {
    SCOPED_TRACE(k.n);
    for (int i = 0; i < 11; ++i) group.SetButtonInGroup(keys[i], i < k.n ? 1 : 0);
    group.LayoutGroup();
    const RECT r = WindowRect(popup);
    EXPECT_TRUE(SameRect(r, RECT{602, 200, 602 + k.size.cx, 200 + k.size.cy})) << RectText(r);
    for (int p = 0; p < 11; ++p) {
      HWND button = GetDlgItem(popup, cellOrder[p]);
      EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE ? 1 : 0, p < k.n ? 1 : 0) << cellOrder[p];
      if (p >= k.n) continue;
      const int left = (p / 5) * 44 + 4, top = (p % 5) * 50 + 4;
      EXPECT_TRUE(SameRect(ChildRect(button), RECT{left, top, left + 40, top + 46})) << cellOrder[p];
    }
    int cornerW = 0, cornerH = 0;
    EXPECT_TRUE(gdiplustest::WindowRegionCorners(popup, &cornerW, &cornerH));
    EXPECT_EQ(cornerW, 5);
    EXPECT_EQ(cornerH, 5);
  }
  // An unknown key changes nothing; Enter, Escape and Space do nothing.
  group.SetButtonInGroup("show-nothing", 1);
  EXPECT_EQ(group.CollectGroupButtons(), 11);
  for (WPARAM key : {VK_RETURN, VK_ESCAPE, VK_SPACE}) {
    MSG msg{popup, WM_KEYDOWN, key, 0, 0, {0, 0}};
    EXPECT_TRUE(group.PreTranslateMessage(&msg));
  }
  EXPECT_TRUE(IsWindow(popup));
  g_osVersionCode = osVersion;
}

// The group button opens the popup beside the window with what the column
// could not hold; its buttons run the window's commands; it closes when the
// user turns to the main window or the preview comes above it, when a hiding
// button is pressed, and when a re-layout finds room in the column. A top-most window gives up its
// place while the popup is open.
TEST_F(ProductPreviewTest, FloatingGroupOpensBesideTheWindowAndClosesWhenTheUserTurnsAway) {
  Start(Phone({100, 50, 500, 750}, false));
  const RECT frame = WindowRect(preview.hwnd);
  Resize(400, frame.bottom - frame.top - Client().bottom + 340);  // capture, previous and next overflow
  Play(1);  // a landscape phone: the wide window keeps its shape
  const CPrewGroupBtDlg& group = PreviewTestPeer::GroupBtDlg(*preview.dlg);
  Command(1043);
  ASSERT_TRUE(Pump([&] { return group.PopupWindow() && IsWindowVisible(group.PopupWindow()); }));
  const HWND popup = group.PopupWindow();
  const RECT window = WindowRect(preview.hwnd), groupButton = WindowRect(Item(1043));
  auto isOpenAtAnchor = [&] {
    return Pump([&] {
      return SameRect(WindowRect(popup),
                      RECT{window.right + 2, groupButton.top, window.right + 50, groupButton.top + 154}) &&
             IsWindowVisible(popup) && PrewGroupBtDlgTestPeer::Shown(group) == 1;
    });
  };
  auto isParked = [&] {
    return Pump([&] { return SameRect(WindowRect(popup), RECT{-100, -100, -90, -90}) && !IsWindowVisible(popup); });
  };
  ASSERT_TRUE(isOpenAtAnchor()) << RectText(WindowRect(popup)) << " window " << RectText(window) << " button "
                                << RectText(groupButton) << " shown " << PrewGroupBtDlgTestPeer::Shown(group);
  for (auto [id, cell] : {std::pair{1050, 0}, {1063, 1}, {1064, 2}}) {
    HWND b = GetDlgItem(popup, id);
    EXPECT_TRUE(IsWindowVisible(b)) << id;
    EXPECT_TRUE(SameRect(ChildRect(b), RECT{4, 4 + 50 * cell, 44, 50 + 50 * cell})) << id;
  }
  SavePicture(popup, "preview_group.png");
  gdiplustest::WindowPicture shown(popup);
  EXPECT_NE(shown.Pixel(24, 20), 0u);  // the capture button's picture

  // Next leaves it open, but a moment later the preview takes the focus back
  // from the page, which closes it as the user turning to the preview does.
  // Waiting for that keeps the late focus from closing the next opening.
  PostMessageW(popup, WM_COMMAND, MAKEWPARAM(1064, BN_CLICKED), 0);
  EXPECT_TRUE(Pump([&] { return GetForegroundWindow() == preview.hwnd; }));
  EXPECT_TRUE(isParked());

  // Capture asks the phone for a screenshot and closes it.
  Command(1043);
  ASSERT_TRUE(isOpenAtAnchor());
  PostMessageW(popup, WM_COMMAND, MAKEWPARAM(1050, BN_CLICKED), 0);
  ASSERT_TRUE(coretest::WaitForCalls("qv_core_send_screencap_msg", 1));
  EXPECT_TRUE(isParked());

  // Open again (the window exists: a pool task shows it); the main window in
  // front closes it, and so does the preview itself.
  Command(1043);
  ASSERT_TRUE(isOpenAtAnchor());
  win32test::SetForegroundWindowRaw(dlg->m_hWnd);
  EXPECT_TRUE(isParked());
  Command(1043);
  ASSERT_TRUE(isOpenAtAnchor());
  win32test::SetForegroundWindowRaw(preview.hwnd);
  EXPECT_TRUE(isParked());
  EXPECT_TRUE(Pump([&] { return PrewGroupBtDlgTestPeer::Shown(group) == 0; }));
  // The preview coming above the popup closes it also when it does not take
  // the foreground.
  Command(1043);
  ASSERT_TRUE(isOpenAtAnchor());
  ASSERT_TRUE(SetWindowPos(preview.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_NE(GetForegroundWindow(), preview.hwnd);
  EXPECT_TRUE(isParked());
  EXPECT_TRUE(Pump([&] { return PrewGroupBtDlgTestPeer::Shown(group) == 0; }));

  // A top-most window is not top-most while its popup is open, and is in
  // front and top-most again once it closed.
  auto topMost = [&] { return (GetWindowLongW(preview.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  Command(1025);
  ASSERT_TRUE(topMost());
  Command(1043);
  ASSERT_TRUE(isOpenAtAnchor());
  EXPECT_FALSE(topMost());
  win32test::SetForegroundWindowRaw(reinterpret_cast<HWND>(0x7FFF0002));  // another program
  EXPECT_TRUE(isParked());
  EXPECT_TRUE(Pump([&] { return topMost() && GetForegroundWindow() == preview.hwnd; }));

  // A re-layout with room in the column closes it and drops the group button.
  Command(1043);
  ASSERT_TRUE(isOpenAtAnchor());
  Resize(400, frame.bottom - frame.top);
  EXPECT_TRUE(isParked());
  EXPECT_FALSE(Shown(1043));
}

// Pictures of the window as the user sees it, portrait and landscape, normal
// and maximised, with the phone's frame in the picture area.
TEST_F(ProductPreviewTest, PicturesOfTheWindowWithItsToolbarAndThePhonesFrame) {
  coretest::PhoneScript playing;
  playing.latencyIntervalMs = 0;
  coretest::SetDefaultPhoneScript(playing);
  Start(Phone({100, 50, 460, 690}, false));
  ASSERT_TRUE(coretest::WaitForState(kProductPhoneId, coretest::PhoneState::Playing));
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::Playing(*preview.dlg) == 1; }));
  const DWORD phone = Argb(coretest::PhoneColor(kProductPhoneId));
  struct Shot {
    const char* name;
    bool landscape;
    bool maximised;
  };
  for (const Shot& s : {Shot{"preview_portrait.png", false, false}, Shot{"preview_portrait_max.png", false, true},
                        Shot{"preview_landscape.png", true, false}, Shot{"preview_landscape_max.png", true, true}}) {
    SCOPED_TRACE(s.name);
    ShowWindow(preview.hwnd, SW_RESTORE);  // rotation is refused while maximised
    if (s.landscape != (preview.dlg->Device()->landscape != 0)) {
      const int64_t frames = coretest::FramesDrawn(kProductPhoneId);
      Command(1023);
      ASSERT_TRUE(coretest::WaitForPhone(kProductPhoneId, [&](const coretest::PhoneView& v) {
        return v.landscape == s.landscape && v.framesDrawn > frames;
      }));
      // The phone's new picture size has reached the window (which sizes
      // itself to it) before the shot's own size is set.
      ASSERT_TRUE(Pump([&] { return preview.dlg->ArrangeGeometry().videoWidth == (s.landscape ? 1280 : 720); }));
      if (s.landscape) {
        Resize(680, 420);
      } else {
        Resize(360, 640);
      }
    }
    ShowWindow(preview.hwnd, s.maximised ? SW_MAXIMIZE : SW_RESTORE);
    SendMessageW(preview.hwnd, WM_SIZE, SIZE_RESTORED, 0);
    const HWND render = PreviewTestPeer::RenderWnd(*preview.dlg);
    // A frame drawn once the child has its place shows in it.
    ASSERT_TRUE(Pump([&] { return IsWindowVisible(render) && ChildRect(render).top == 40; }));
    const int64_t placed = coretest::FramesDrawn(kProductPhoneId);
    ASSERT_TRUE(coretest::WaitForPhone(kProductPhoneId, [&](const coretest::PhoneView& v) { return v.framesDrawn > placed; }));
    const RECT c = Client();
    const int W = c.right, H = c.bottom;
    const RECT child = ChildRect(render);
    // The frame counted may have been drawn at the child's size before
    // this shot's: a later one fills the child to its bottom right.
    ASSERT_TRUE(Pump([&] {
      gdiplustest::WindowPicture picture(preview.hwnd);
      return picture.Pixel(child.left + 4, (child.top + child.bottom) / 2) == phone &&
             picture.Pixel(child.right - 4, child.bottom - 4) == phone;
    }));
    SavePicture(preview.hwnd, s.name);
    gdiplustest::WindowPicture picture(preview.hwnd);
    EXPECT_EQ(picture.Pixel(child.right - 4, child.bottom - 4), phone);  // the picture's bottom right
    // A maximised portrait picture keeps its ratio, centred in the area.
    if (s.maximised && !s.landscape) {
      EXPECT_NE(picture.Pixel(4, H / 2), phone);
    }
    EXPECT_NE(picture.Pixel(4, 20), phone);              // the title row
    EXPECT_NE(picture.Pixel(W - 20, 58), phone);          // the column's floating ball
    // Buttons draw their pictures in their cells: the close glyph, home.
    EXPECT_NE(picture.Pixel(W - 24, 20), picture.Pixel(W - 8, 4));
    EXPECT_NE(picture.Pixel(W - 20, H - 56), 0u);
    EXPECT_TRUE(Shown(1043) || Shown(1064));
  }
}
