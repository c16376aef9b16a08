// Synchronised control of a group and the page's batch requests: the page
// starts a group through the bridge, the main phone's preview opens and its
// input reaches the other simulated phones, at once or after each phone's
// delay on the virtual clock; suspend, continue and stop from the page and
// the preview; batch installs answered through the core library's callbacks.
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/window.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MainDlgFixture.h"
#include "MainDlgTestPeer.h"
#include "common/ProcessLifetime.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/ClientAppRender.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "support/FakeBridgeHost.h"
#include "support/SqlTestPeer.h"

using namespace maindlg_test;

namespace {

constexpr int kMainId = 1;
constexpr UINT kSyncButtonId = 1027;

// A group member's stream port as RenderHost::ConnectAll gives it.
int StreamPort(int id) { return 10000 + 2 * id; }

std::string SyncPhoneJson(int id, bool main) {
  neb::CJsonObject phone;
  phone.Add(main ? "deviceid" : "deviceId", id);
  phone.Add(main ? "devicename" : "deviceName", "phone" + std::to_string(id));
  phone.Add("ip", "127.0.0.1");
  phone.Add("port", StreamPort(id));
  phone.Add("auth_params", "a" + std::to_string(id));
  return phone.ToString();
}

// The page's "batch-control" for main phone mainId and the others.
std::string BatchControl(int mainId, const std::vector<int>& others) {
  neb::CJsonObject main(SyncPhoneJson(mainId, true).c_str());
  main.Add("ucid", 99);
  main.Add("cardType", 1);
  main.Add("userInfo", neb::CJsonObject(R"({"uid":"u1","token":"t-secret","useStatus":1})"));
  neb::CJsonObject list("[]");
  for (int id : others) list.Add(neb::CJsonObject(SyncPhoneJson(id, false).c_str()));
  neb::CJsonObject data;
  data.Add("mainDevice", main);
  data.Add("deviceArr", list);
  neb::CJsonObject message;
  message.Add("type", "batch-control");
  message.Add("data", data);
  return message.ToString();
}

// Input pushes (104) a render window has handed on, counted once the
// library's procedure and the preview's have seen them.
std::atomic<int> g_touchPushes{0};
std::atomic<WNDPROC> g_renderProc{nullptr};
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const LRESULT result = CallWindowProcW(g_renderProc.load(), hwnd, msg, wp, lp);
  if (msg == WM_COPYDATA && reinterpret_cast<const COPYDATASTRUCT*>(lp)->dwData == 104) ++g_touchPushes;
  return result;
}

class SyncTest : public MainDlgTest {
 protected:
  CefRefPtr<CefApp> MakeApp() override { return new ClientAppRender(); }
  void SetUp() override {
    MainDlgTest::SetUp();
    coretest::Reset();
    coretest::PhoneScript quiet;
    quiet.frameIntervalMs = 0;  // frames only on a change
    quiet.latencyIntervalMs = 0;
    coretest::SetDefaultPhoneScript(quiet);
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    SetBridgeHost(MainDlgBridgeHost());
    Open();
    browser = MainBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(ceftest::WaitForLoad(browser));
  }
  void TearDown() override {
    for (int id = 1; id <= 6; ++id) {
      if (auto preview = Window(id)) preview->ClosePrewWnd(0, 0, 0);
      Pump([&] { return !Window(id); });
    }
    members.reset();
    dlg.reset();
    SetBridgeHost(nullptr);
    win32test::UseRealClock();
    coretest::Reset();
    Sql::Instance()->Close();
    MainDlgTest::TearDown();
  }

  void Page(const std::string& text) { ceftest::CallFunction(browser, "web2native", {text}); }
  std::shared_ptr<CPreviewTavroDlg> Window(int id) {
    std::shared_ptr<CPreviewTavroDlg> preview;
    if (dlg) dlg->VisitPrewWnd(&id, preview);
    return preview;
  }
  std::shared_ptr<CPreviewTavroDlg> WaitForPlaying(int id) {
    std::shared_ptr<CPreviewTavroDlg> preview;
    Pump([&] {
      preview = Window(id);
      // The phone takes input only once its own state is playing, which
      // comes a little after the preview hears of the stream.
      return preview && preview->GetSafeWindow() && PreviewTestPeer::Playing(*preview) && IsWindowVisible(PreviewTestPeer::RenderWnd(*preview)) &&
             coretest::Phone(id).state == coretest::PhoneState::Playing;
    });
    return preview && PreviewTestPeer::Playing(*preview) ? preview : nullptr;
  }
  // Phones first..first+count-1 streaming in render windows of their own.
  void ConnectMembers(int first, int count) {
    members = std::make_unique<coretest::RenderHost>(count);
    ASSERT_TRUE(members->ConnectAll(first));
  }
  BatchControlGroup Group() { return MainDlgTestPeer::Sync(*dlg).Group(); }
  size_t Queued() { return MainDlgTestPeer::Sync(*dlg).QueuedReplays(); }
  // A phone 10.0.0.<id> on control port 9001, its replays this much later.
  static BatchControlDevice Member(int id, int64_t delay) {
    BatchControlDevice device;
    device.deviceId = id;
    device.ip = "10.0.0." + std::to_string(id);
    device.controlPort = 9001;
    device.delay = delay;
    return device;
  }
  // Moves the virtual clock and makes the replay thread look at the new
  // time: a wait it began while the clock moved would end only at a later
  // move. An input queued for a phone whose delay outlasts the case (a code
  // that is no input, so never sent) wakes it.
  void Advance(uint64_t ms) {
    win32test::AdvanceClock(ms);
    MainDlgTestPeer::Sync(*dlg).QueueSyncReplay(Member(9, 60000), SyncDelayItem::kInputEvent, 106, "x", 1);
  }
  // Moves the clock by ms (at least 1) and returns once the replay thread
  // has made a pass at the new time: a text queued without delay a tick
  // earlier is due in that pass and goes out after all else the pass took.
  bool AdvanceWithPass(uint64_t ms) {
    auto marks = [] {
      const auto texts = coretest::CallsOf("qv_core_send_text_event");
      return std::count_if(texts.begin(), texts.end(), [](const auto& c) { return c.args[1] == "10.0.0.99"; });
    };
    win32test::AdvanceClock(ms - 1);
    const auto before = marks();
    MainDlgTestPeer::Sync(*dlg).QueueSyncReplay(Member(99, 0), SyncDelayItem::kInputEvent, 102, "m", 1);
    Advance(1);
    return Pump([&] { return marks() > before; });
  }
  std::vector<std::string> PageMessages(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& text : ceftest::Native2Web(browser))
      if (text.find("\"type\":\"" + type + "\"") != std::string::npos) out.push_back(text);
    return out;
  }
  // A tap on the main preview's picture; the phone reports it back as two touches.
  void Tap(const std::shared_ptr<CPreviewTavroDlg>& preview, int x, int y) {
    PostMessageW(PreviewTestPeer::RenderWnd(*preview), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(PreviewTestPeer::RenderWnd(*preview), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }
  // The replayed inputs a phone has received.
  static std::vector<coretest::PhoneInput> Replayed(int id) {
    std::vector<coretest::PhoneInput> out;
    for (auto& in : coretest::PhoneInputs(id))
      if (in.replayed) out.push_back(in);
    return out;
  }
  // The test thread runs the main window: it keeps its messages going while it waits.
  bool WaitForReplayed(int id, size_t count) {
    return Pump([&] { return Replayed(id).size() >= count; });
  }
  bool WaitForOwnInputs(size_t count) {
    return Pump([&] { return coretest::PhoneInputs(kMainId).size() >= count; });
  }
  // Once the main phone's own inputs arrived, its pushes have been queued
  // for the consumer; a marker input after them shows they were handled.
  std::shared_ptr<CPreviewTavroDlg> StartGroup(const std::vector<int>& others) {
    Page(BatchControl(kMainId, others));
    auto main = WaitForPlaying(kMainId);
    EXPECT_NE(main, nullptr);
    EXPECT_TRUE(Pump([&] { return Group().size() == others.size(); }));
    return main;
  }

  // Counts the main preview's input pushes from now on.
  void CountPushes(const std::shared_ptr<CPreviewTavroDlg>& preview) {
    g_touchPushes = 0;
    // Known before the window's thread can call the new procedure.
    g_renderProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(PreviewTestPeer::RenderWnd(*preview), GWLP_WNDPROC));
    SetWindowLongPtrW(PreviewTestPeer::RenderWnd(*preview), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));
  }
  // Every push the render window took so far has been handled by the
  // consumer once a latency mark sent after them shows.
  void WaitForConsumer(const std::shared_ptr<CPreviewTavroDlg>& preview, int pushes) {
    ASSERT_TRUE(Pump([&] { return g_touchPushes >= pushes; }));
    const int mark = 5000 + ++marks;
    coretest::SendPush(PreviewTestPeer::RenderWnd(*preview), 0, coretest::IntPayload(mark));
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::LastLatency(*preview) == mark; }));
  }

  CefRefPtr<CefBrowser> browser;
  std::unique_ptr<coretest::RenderHost> members;
  int marks = 0;
};

// ---- helpers of the group's start ----

TEST(SyncTimeTest, DigitsOnlyWithinAnIntElseNoDelay) {
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {
      {"3", 3},
      {"0", 0},
      {"", 0},
      {"3a", 0},
      {"-3", 0},
      {" 3", 0},
      {"1.5", 0},
      {"+3", 0},
      {"2147483647", INT_MAX},
      {"2147483648", 0},
      {"536870912", 536870912},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSyncTimeSeconds(c.text), c.seconds) << c.text;
}

TEST(SyncTimeTest, DelayFormulaInSixtyFourBits) {
  struct Case {
    int random, seconds;
    int64_t delay;
  } cases[] = {
      {0, 3, 0},
      {1, 3, 1234},
      {3, 3, 702},  // 3702 mod 3000
      {32767, 3, 32767LL * 1234 % 3000},
      {32767, 0, 0},                       // no delay without seconds
      {32767, 536870912, 32767LL * 1234},  // its 32-bit divisor would be 0
      {32767, INT_MAX, 32767LL * 1234},    // its 32-bit product would wrap
      {20000, 2147484, 20000LL * 1234},
  };
  for (const auto& c : cases) EXPECT_EQ(SyncReplayDelay(c.random, c.seconds), c.delay) << c.random << " " << c.seconds;
}

// The replay thread is started once: starting it again while it runs (a
// stray set-up of the main window) keeps the one thread, which still sends
// the replays, and the close joins it.
TEST(SyncReplayThreadTest, StartingItAgainWhileItRunsKeepsTheOneThread) {
  coretest::ClearJournal();
  {
    SyncControl sync;
    sync.StartReplayThread();
    sync.StartReplayThread();
    EXPECT_TRUE(sync.ReplayThreadJoinable());
    BatchControlDevice phone;
    phone.deviceId = 4;
    phone.ip = "10.0.0.4";
    phone.controlPort = 401;
    sync.QueueSyncReplay(phone, SyncDelayItem::kFunctionKey, 158, nullptr, 0);
    EXPECT_TRUE(coretest::WaitForCalls("qv_core_send_function_key", 1));
    g_bAppRunning = false;
    sync.JoinReplayThread();
    EXPECT_FALSE(sync.ReplayThreadJoinable());
  }
  g_bAppRunning = true;
  std::vector<std::vector<std::string>> keys;
  for (const auto& call : coretest::CallsOf("qv_core_send_function_key")) keys.push_back(call.args);
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{"10.0.0.4", "401", "158", "null"}}));
}

// ---- the group through the page, the preview and the simulated phones ----

// sync-time 3: every phone keeps one delay below 3 s for the group; a tap on
// the main preview reaches each phone only after its own delay on the virtual
// clock, in order: a pass of the replay thread at a phone's due tick sends it
// nothing, the pass a tick later its tap. A stop drops what is still queued.
TEST_F(SyncTest, InputOnTheMainPreviewReachesEachPhoneAfterItsDelay) {
  ASSERT_EQ(Sql::Instance()->Set("sync-time", "3"), 0);
  ConnectMembers(2, 4);
  auto main = StartGroup({2, 3, 4, 5});
  ASSERT_NE(main, nullptr);
  // From here the replay thread's clock is virtual; ticks go on from now.
  win32test::UseVirtualClock(1700000000, GetTickCount64());
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).MainId(), kMainId);
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).DelaySeconds(), 3);
  EXPECT_TRUE(main->Device()->inSyncGroup);

  // Each phone was readied on its control port with the user's login and
  // the input method that takes text.
  const BatchControlGroup group = Group();
  std::multiset<std::vector<std::string>> logins, commands;
  for (auto& c : coretest::CallsOf("qv_core_send_user_login_data")) logins.insert(c.args);
  for (auto& c : coretest::CallsOf("qv_core_send_adb_command_msg")) commands.insert({c.args[2], c.args[3]});
  std::multiset<std::vector<std::string>> wantLogins, wantCommands;
  for (int id : {2, 3, 4, 5}) {
    const std::string control = std::to_string(StreamPort(id) + 1);
    wantLogins.insert({"127.0.0.1", control, "u1"});
    wantCommands.insert({control, "ime set com.android.adbkeyboard/.AdbIME"});
    ASSERT_TRUE(group.count(id));
    EXPECT_EQ(group.at(id).port, StreamPort(id));
    EXPECT_EQ(group.at(id).controlPort, StreamPort(id) + 1);
    EXPECT_EQ(group.at(id).deviceName, "phone" + std::to_string(id));
    EXPECT_GE(group.at(id).delay, 0);
    EXPECT_LT(group.at(id).delay, 3000);
  }
  EXPECT_EQ(logins, wantLogins);
  EXPECT_EQ(commands, wantCommands);
  EXPECT_FALSE(group.count(kMainId));
  EXPECT_EQ(logs.Count("t-secret"), 0);

  // Phones by delay; those with 0 have the tap at once, the others after it.
  std::vector<std::pair<int64_t, int>> byDelay;
  for (auto& [id, device] : group) byDelay.push_back({device.delay, id});
  std::sort(byDelay.begin(), byDelay.end());
  size_t delayed = 0;
  for (auto& [delay, id] : byDelay) delayed += delay != 0;

  Tap(main, 40, 60);
  ASSERT_TRUE(WaitForOwnInputs(2));
  ASSERT_TRUE(Pump([&] { return Queued() == 2 * delayed; }));
  const auto own = coretest::PhoneInputs(kMainId);
  uint64_t elapsed = 0;
  for (auto& [delay, id] : byDelay) {
    const uint64_t due = static_cast<uint64_t>(delay);
    if (delay > 0 && due >= elapsed) {
      // At a tick already reached, the pass that sent the phone before ran at it.
      if (due > elapsed) {
        ASSERT_TRUE(AdvanceWithPass(due - elapsed));
      }
      EXPECT_TRUE(Replayed(id).empty()) << id << " before its delay " << delay;
      ASSERT_TRUE(AdvanceWithPass(1));
      elapsed = due + 1;
    }
    ASSERT_TRUE(WaitForReplayed(id, 2)) << id;
    const auto got = Replayed(id);
    ASSERT_EQ(got.size(), 2u) << id;
    EXPECT_EQ(got[0].kind, coretest::PhoneInput::TouchDown);
    EXPECT_EQ(got[1].kind, coretest::PhoneInput::TouchUp);
    EXPECT_EQ(std::pair(got[0].x, got[0].y), std::pair(own[0].x, own[0].y));  // same picture size
  }

  // Another tap; the main preview closes before any delayed replay is due:
  // the group stops, the page hears it, and those replays never go out.
  const size_t waking = Queued();
  Tap(main, 80, 90);
  ASSERT_TRUE(WaitForOwnInputs(4));
  ASSERT_TRUE(Pump([&] { return Queued() == waking + 2 * delayed; }));
  main->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Pump([&] { return !Window(kMainId); }));
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).MainId(), -1);
  EXPECT_TRUE(Group().empty());
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(Pump([&] { return !PageMessages("batch-control-status").empty(); }));
  EXPECT_EQ(PageMessages("batch-control-status").back(), R"({"type":"batch-control-status","data":{"status":2}})");
  ASSERT_TRUE(AdvanceWithPass(4000));
  for (auto& [delay, id] : byDelay) EXPECT_EQ(Replayed(id).size(), delay == 0 ? 4u : 2u) << id;
}

// Without sync-time every replay is immediate. The page suspends and
// continues (the preview's button follows), the preview's own button tells
// the page; a suspended group replays nothing.
TEST_F(SyncTest, SuspendAndContinueFromThePageAndFromThePreview) {
  ConnectMembers(2, 2);
  auto main = StartGroup({2, 3});
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).DelaySeconds(), 0);
  for (auto& [id, device] : Group()) EXPECT_EQ(device.delay, 0) << id;
  HWND button = GetDlgItem(main->GetSafeWindow(), kSyncButtonId);
  ASSERT_TRUE(Pump([&] { return IsWindowVisible(button) != FALSE; }));

  Tap(main, 10, 10);
  ASSERT_TRUE(WaitForReplayed(2, 2));
  ASSERT_TRUE(WaitForReplayed(3, 2));

  // The page suspends: the preview shows it, a tap stays on the main phone.
  CountPushes(main);
  Page(R"({"type":"batch-control-status","data":{"status":0}})");
  EXPECT_TRUE(Pump([&] { return !MainDlgTestPeer::Sync(*dlg).Running(); }));
  EXPECT_TRUE(Pump([&] { return !main->Device()->syncRunning; }));
  Tap(main, 20, 20);
  WaitForConsumer(main, 2);
  // The page continues; the next tap is replayed, the suspended one never.
  Page(R"({"type":"batch-control-status","data":{"status":1}})");
  EXPECT_TRUE(Pump([&] { return MainDlgTestPeer::Sync(*dlg).Running(); }));
  EXPECT_TRUE(Pump([&] { return main->Device()->syncRunning; }));
  Tap(main, 30, 30);
  ASSERT_TRUE(WaitForReplayed(2, 4));
  ASSERT_TRUE(WaitForReplayed(3, 4));
  EXPECT_EQ(Replayed(2).size(), 4u);
  EXPECT_TRUE(PageMessages("batch-control-status").empty());  // the page's own changes are not echoed

  // The preview's button: suspend, then continue, each told to the page.
  SendMessageW(main->GetSafeWindow(), WM_COMMAND, MAKEWPARAM(kSyncButtonId, BN_CLICKED), 0);
  EXPECT_TRUE(Pump([&] { return !MainDlgTestPeer::Sync(*dlg).Running(); }));
  SendMessageW(main->GetSafeWindow(), WM_COMMAND, MAKEWPARAM(kSyncButtonId, BN_CLICKED), 0);
  EXPECT_TRUE(Pump([&] { return MainDlgTestPeer::Sync(*dlg).Running(); }));
  ASSERT_TRUE(Pump([&] { return PageMessages("batch-control-status").size() == 2; }));
  EXPECT_EQ(PageMessages("batch-control-status"),
            (std::vector<std::string>{R"({"type":"batch-control-status","data":{"status":0}})",
                                      R"({"type":"batch-control-status","data":{"status":1}})"}));

  // The page stops: no group, the preview leaves it.
  Page(R"({"type":"batch-control-status","data":{"status":2}})");
  EXPECT_TRUE(Pump([&] { return MainDlgTestPeer::Sync(*dlg).MainId() == -1; }));
  EXPECT_TRUE(Group().empty());
  EXPECT_TRUE(Pump([&] { return !main->Device()->inSyncGroup; }));
}

// A second group while the first runs: its main preview opens over the first
// main preview, which closes as a member; starting it again only focuses it.
TEST_F(SyncTest, ANewGroupOpensOverThePreviousMainPreview) {
  ConnectMembers(3, 1);
  auto first = StartGroup({3});
  ASSERT_NE(first, nullptr);
  HWND firstWnd = first->GetSafeWindow();
  ASSERT_TRUE(MoveWindow(firstWnd, 150, 60, 380, 700, TRUE));
  const POINT place{150, 60};

  Page(BatchControl(2, {kMainId, 3}));
  auto second = WaitForPlaying(2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).MainId(), 2);
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).PrevMainId(), kMainId);
  RECT r{};
  GetWindowRect(second->GetSafeWindow(), &r);
  EXPECT_EQ(std::pair(r.left, r.top), std::pair(place.x, place.y));
  EXPECT_TRUE(Pump([&] { return !Window(kMainId) && !IsWindow(firstWnd); }));  // a member: closed

  // Once more: the open main preview is focused, no second connection. The
  // page's call is handled on the pool: the checks wait for its end, or a
  // late open would escape them.
  const size_t connects = coretest::CallsOf("qv_core_connect_phone_ex").size();
  const char* handled = "start send startup syn, main deviceid:2,";
  const int handledBefore = logs.Count(handled);
  Page(BatchControl(2, {3}));
  ASSERT_TRUE(Pump([&] { return logs.Count(handled) > handledBefore; }));
  EXPECT_TRUE(Pump([&] { return GetForegroundWindow() == second->GetSafeWindow(); }));
  EXPECT_EQ(coretest::CallsOf("qv_core_connect_phone_ex").size(), connects);
  EXPECT_EQ(Window(2), second);
}

// Replays handed straight to the group (phones 10.0.0.x on control port
// 9001): a key of the main preview waits for a phone's delay and then goes
// out from the replay thread without a result callback; a touch move without
// payload is sent at once with length 0 but dropped when delayed; a code that
// is no input sends nothing. A replay goes out once its due tick is past, not
// at it: phone 4's replays, due a tick before phone 3's, go out in the pass
// that leaves phone 3's queued, and each pass ends with a key queued last.
// After each move of the clock an input for a phone whose delay outlasts the
// case wakes the replay thread to look at the new time (Advance).
TEST_F(SyncTest, DelayedKeysAndEmptyMovesAsTheGroupsDelaysSay) {
  for (auto [id, delay] : {std::pair{1, 0}, {2, 0}, {3, 700}, {4, 699}})
    MainDlgTestPeer::Sync(*dlg).SetMember(id, Member(id, delay));
  win32test::UseVirtualClock(1700000000, GetTickCount64());
  using Args = std::vector<std::vector<std::string>>;
  auto calls = [](const char* function) {
    Args out;
    for (auto& c : coretest::CallsOf(function)) out.push_back(c.args);
    return out;
  };
  auto keysTo = [&](const std::string& ip) {
    const Args keys = calls("qv_core_send_function_key");
    return std::count_if(keys.begin(), keys.end(), [&](const auto& args) { return args[0] == ip; });
  };
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_key","id":5,"data":{"cmd":158}})");
  MainDlgTestPeer::Sync(*dlg).SyncInputToGroup(105, "", 0);
  MainDlgTestPeer::Sync(*dlg).SyncInputToGroup(106, "x", 1);
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_key","id":5,"data":{"cmd":3}})");
  EXPECT_EQ(calls("qv_core_send_function_key"), (Args{{"10.0.0.1", "9001", "158", "callback"},
                                                      {"10.0.0.2", "9001", "158", "callback"},
                                                      {"10.0.0.1", "9001", "3", "callback"},
                                                      {"10.0.0.2", "9001", "3", "callback"}}));
  EXPECT_EQ(calls("qv_core_send_touch_move_msg"), (Args{{"10.0.0.1", "9001", "0"}, {"10.0.0.2", "9001", "0"}}));
  EXPECT_EQ(Queued(), 8u);  // for phones 3 and 4 each: two keys, the empty move and the other code
  // Phone 3's replays are due at 700 and phone 4's at 699, queued in turn:
  // once phone 4's last key went out, that pass has sent all it took.
  Advance(700);
  ASSERT_TRUE(Pump([&] { return keysTo("10.0.0.4") == 2; }));
  EXPECT_EQ(keysTo("10.0.0.3"), 0);  // due, not past due
  EXPECT_EQ(Queued(), 5u);           // phone 3's and the waking input
  Advance(1);
  ASSERT_TRUE(Pump([&] { return Queued() == 2 && keysTo("10.0.0.3") == 2; }));
  const Args keys = calls("qv_core_send_function_key");
  EXPECT_EQ(std::vector(keys.end() - 2, keys.end()),
            (Args{{"10.0.0.3", "9001", "158", "null"}, {"10.0.0.3", "9001", "3", "null"}}));
  // The empty moves were queued before the last keys: dropped, not sent.
  EXPECT_EQ(calls("qv_core_send_touch_move_msg").size(), 2u);
  EXPECT_TRUE(calls("qv_core_send_touch_updown_msg").empty());
  EXPECT_TRUE(calls("qv_core_send_text_event").empty());
  EXPECT_TRUE(calls("qv_core_send_key_event").empty());
}

// Batch install through the page: each listed phone's transfer goes to the
// core library, and its result comes back to the page; a list stops at the
// first element without a url.
TEST_F(SyncTest, BatchInstallAnswersThePageWithEachPhonesResult) {
  coretest::SetRequestAnswer("qv_core_send_transfer_file_msg", 0, "ok");
  Page(
      R"({"type":"batch-request-install","data":{"list":[)"
      R"({"deviceId":12,"type":2,"requestId":"r1","url":"http://127.0.0.1:1/a.apk?token=x9","ip":"10.0.0.12","port":9000},)"
      R"({"deviceId":13,"type":0,"requestId":"r2","url":"http://127.0.0.1:1/b.apk","ip":"10.0.0.13","port":9100},)"
      R"({"deviceId":14,"requestId":"r3","ip":"10.0.0.14","port":9200},)"
      R"({"deviceId":15,"requestId":"r4","url":"http://127.0.0.1:1/c.apk","ip":"10.0.0.15","port":9300}]}})");
  // The answers come from the library's threads and may reach the page
  // before the list's task has logged the element without a url.
  const char* const noUrl = "recv web install list,url is null, data:batch-request-install len:";
  ASSERT_TRUE(Pump([&] { return PageMessages("batch-response-install").size() == 2 && logs.Count(noUrl) == 1; }));
  using Args = std::vector<std::string>;
  EXPECT_EQ(coretest::CallsOf("qv_core_send_transfer_file_msg").size(), 2u);
  std::vector<Args> transfers;
  for (auto& c : coretest::CallsOf("qv_core_send_transfer_file_msg")) transfers.push_back(c.args);
  EXPECT_EQ(transfers, (std::vector<Args>{{"10.0.0.12", "9001", "1", "http://127.0.0.1:1/a.apk?token=x9"},
                                          {"10.0.0.13", "9101", "0", "http://127.0.0.1:1/b.apk"}}));
  EXPECT_EQ(logs.Count("x9"), 0);
  auto answers = PageMessages("batch-response-install");
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers,
            (std::vector<std::string>{
                R"({"type":"batch-response-install","data":{"deviceId":"12","requestId":"r1","code":0,"msg":"ok"}})",
                R"({"type":"batch-response-install","data":{"deviceId":"13","requestId":"r2","code":0,"msg":"ok"}})"}));
  EXPECT_EQ(logs.Count("can not find requestId"), 0);

  // A second result for r1, as the library gives it: its entry is gone.
  CoreDeviceAddr again;
  again.Clear();
  again.context = new char[3]{'r', '1', '\0'};
  InstallResultCallback(&again, nullptr, 0, "ok", 2);
  ASSERT_TRUE(Pump([&] { return PageMessages("batch-response-install").size() == 3; }));
  EXPECT_EQ(PageMessages("batch-response-install").back(),
            R"({"type":"batch-response-install","data":{"deviceId":"","requestId":"r1","code":0,"msg":"ok"}})");
  EXPECT_EQ(logs.Count("syn install code:0, id:,qid:r1, can not find requestId"), 1);

  // A failure's code and text reach the page as the library gave them.
  coretest::SetRequestAnswer("qv_core_send_transfer_file_msg", -3, "no space");
  Page(
      R"({"type":"batch-request-install","data":{"list":[{"deviceId":12,"requestId":"r9","url":"http://h/a","ip":"i","port":1}]}})");
  ASSERT_TRUE(Pump([&] { return PageMessages("batch-response-install").size() == 4; }));
  EXPECT_EQ(
      PageMessages("batch-response-install").back(),
      R"({"type":"batch-response-install","data":{"deviceId":"12","requestId":"r9","code":-3,"msg":"no space"}})");

  // A result without its request id is only logged.
  CoreDeviceAddr bare;
  bare.Clear();
  InstallResultCallback(&bare, nullptr, 5, nullptr, 0);
  EXPECT_EQ(logs.Count("syn install code:5,recv param error, has no deviceid"), 1);
  // A result after it reaches the page behind anything it would have sent.
  CoreDeviceAddr marker;
  marker.Clear();
  marker.context = new char[3]{'r', '8', '\0'};
  InstallResultCallback(&marker, nullptr, 0, "ok", 2);
  const std::string after =
      R"({"type":"batch-response-install","data":{"deviceId":"","requestId":"r8","code":0,"msg":"ok"}})";
  ASSERT_TRUE(Pump([&] {
    const auto sent = PageMessages("batch-response-install");
    return !sent.empty() && sent.back() == after;
  }));
  EXPECT_EQ(PageMessages("batch-response-install").size(), 5u);
}

// ---- the page's batch-control request as the main window receives it ----

class BatchControlRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBridgeHost(&host); }
  void TearDown() override { SetBridgeHost(nullptr); }
  // A main window that is there only for the bridge to see.
  tavro_test::FakeBridgeHost host{reinterpret_cast<HWND>(1)};
  tavro_test::LogCapture logs;
};

TEST_F(BatchControlRequestTest, GroupHoldsEveryPhoneAndTheMainRecordIsInTheGroup) {
  SqlTestPeer::SetCloudphonePix(*Sql::Instance(), 4);
  RunBatchControlTask(BatchControl(kMainId, {2, 3}));
  const auto starts = host.Starts();
  ASSERT_EQ(starts.size(), 1u);
  const auto& [main, group] = starts[0];
  EXPECT_EQ(main.deviceId, kMainId);
  EXPECT_EQ(main.ucid, "99");
  EXPECT_EQ(main.deviceName, "phone1");
  EXPECT_EQ(main.authParams, "a1");
  EXPECT_EQ(main.ip, "127.0.0.1");
  EXPECT_EQ(main.port, StreamPort(kMainId));
  EXPECT_EQ(main.cardType, 1);
  EXPECT_EQ(main.uid, "u1");
  EXPECT_EQ(main.token, "t-secret");
  EXPECT_EQ(main.useStatus, 1);
  EXPECT_TRUE(main.inSyncGroup);
  EXPECT_EQ(main.videoQuality, 4);
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group.at(kMainId).ip, "");  // added for the main phone
  EXPECT_EQ(group.at(kMainId).port, 0);
  EXPECT_EQ(group.at(kMainId).deviceName, "phone1");
  EXPECT_EQ(group.at(2).ip, "127.0.0.1");
  EXPECT_EQ(group.at(2).port, StreamPort(2));  // as the page sent it
  EXPECT_EQ(group.at(3).authParams, "a3");
  for (auto& [id, device] : group) EXPECT_EQ(device.delay, 0) << id;

  // Listed in deviceArr too: that element is kept.
  RunBatchControlTask(BatchControl(kMainId, {kMainId, 2}));
  ASSERT_EQ(host.Starts().size(), 2u);
  EXPECT_EQ(host.Starts()[1].group.at(kMainId).port, StreamPort(kMainId));
  SqlTestPeer::SetCloudphonePix(*Sql::Instance(), 2);
}

TEST_F(BatchControlRequestTest, RefusedRequestsLogTheirTypeAndLengthOnly) {
  struct Case {
    std::string text;
    const char* log;  // nullptr: nothing logged
  } cases[] = {
      {"{not json", "web2native, json parse err: "},
      {R"({"type":"batch-control","Data":{"token":"t-secret"}})", "batch-control has not data, batch-control len:"},
      {R"({"type":"batch-control","data":{"deviceArr":[]}})", "batch-control has not mainDevice, batch-control len:"},
      {R"({"type":"batch-control","data":{"mainDevice":{"deviceid":1}}})",
       "batch-control has not deviceArr, batch-control len:"},
      {R"({"type":"batch-control","data":{"mainDevice":{"deviceid":1},"deviceArr":[]}})", nullptr},
      {R"({"type":"batch-control","data":{"mainDevice":{"deviceid":1},"deviceArr":{}}})", nullptr},
  };
  for (const auto& c : cases) {
    const size_t before = logs.Lines().size();
    RunBatchControlTask(c.text);
    const auto lines = logs.Lines();
    if (c.log) {
      EXPECT_EQ(logs.Count(c.log), 1) << c.text;
    } else {
      EXPECT_EQ(lines.size(), before) << c.text;
    }
  }
  EXPECT_TRUE(host.Starts().empty());
  EXPECT_EQ(logs.Count("t-secret"), 0);
}

}  // namespace
