// The page's requests that open phones, against a recording main window: the
// record each request builds, the client's message box, and the pace of a
// multi-open on the virtual clock.
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/sysinfo.h>
#include <win32/test/window.h>

#include <atomic>
#include <functional>
#include <thread>

#include "bridge_fixture.h"
#include "common/cef/CefWebClientTestPeer.h"
#include "common/cef/PreviewBound.h"
#include "common/commonfun/NamedObjects.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/UiThreadDispatcher.h"
#include "support/LogCapture.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"

using cefbridge::FakeHost;
using cefbridge::Json;

namespace {

// The client's message box: a window of the test while it "shows".
class FakeTipBox : public TipBox {
 public:
  explicit FakeTipBox(HWND window) : window_(window) {}
  HWND Window() override { return window_; }
  void RunToast(HWND, const std::wstring&) override {}

 private:
  HWND window_;
};

bool WaitFor(const std::function<bool()>& pred) { return win32test::PumpMessagesUntil(pred, 10000); }

class PhoneOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro_test::UseProcessFolders();
    tavro_test::ResetSettingsCache();
    window = cefbridge::MakeTopWindow(L"main");
    box = cefbridge::MakeTopWindow(L"box");
    host = std::make_unique<FakeHost>(window);
    SetBridgeHost(host.get());
    client = new CefWebClient();
  }
  void TearDown() override {
    win32test::StopMessageJournal();
    win32test::UseRealClock();
    client = nullptr;
    SetBridgeHost(nullptr);
    DestroyWindow(box);
    DestroyWindow(window);
    tavro_test::ResetSettingsCache();
  }
  // WM_CLOSE posted to the message box since the journal started.
  int BoxCloses() {
    int n = 0;
    for (const auto& r : win32test::TakeMessageJournal())
      n += r.kind == win32test::MessageKind::Post && r.hwnd == box && r.message == WM_CLOSE;
    return n;
  }

  HWND window = nullptr, box = nullptr;
  std::unique_ptr<FakeHost> host;
  CefRefPtr<CefWebClient> client;
};

TEST_F(PhoneOpenTest, SingleOpenBuildsTheRecordFromThePage) {
  SqlTestPeer::SetCloudphonePix(*Sql::Instance(), 4);
  const std::string data =
      R"({"ucid":42,"oldDeviceId":0,"deviceId":1001,"auth_params":"a=1","devicename":"phone1",)"
      R"("userInfo":{"uid":"u7","token":"t7","useStatus":3},"closeTime":99,"ip":"10.0.0.9","port":9000,)"
      R"("cardType":5,"macroRecordUcid":"m1","windowId":"w1"})";
  for (const char* type : {"cloudphone-open", "cloudphone-open-at-exist", "request-start-macro-record"}) {
    host->ClearCalls();
    client->OpenCloudPhone(Json(std::string(R"({"type":")") + type + R"(","data":)" + data + "}"));
    ASSERT_EQ(host->Calls(), std::vector<std::string>{"OpenPrewWnd 1001"}) << type;
    const DEVICEINFO info = host->Opens().back().info;
    const bool macro = std::string(type) == "request-start-macro-record";
    EXPECT_EQ(info.isMacroRecord, macro) << type;
    EXPECT_EQ(info.deviceId, 1001);  // "deviceId" read as "deviceid"
    EXPECT_EQ(info.ucid, "42");
    EXPECT_EQ(info.oldDeviceId, 0);
    EXPECT_EQ(info.authParams, "a=1");
    EXPECT_EQ(info.deviceName, "phone1");
    EXPECT_EQ(info.uid, "u7");
    EXPECT_EQ(info.token, "t7");
    EXPECT_EQ(info.useStatus, 3);
    EXPECT_EQ(info.closeTime, 99u);
    EXPECT_EQ(info.ip, "10.0.0.9");
    EXPECT_EQ(info.port, 9000);
    EXPECT_EQ(info.cardType, 5);
    EXPECT_EQ(info.videoQuality, 4);
    EXPECT_EQ(info.macroRecordUcid, "m1");  // carried; only the type makes it a macro record
    EXPECT_EQ(info.windowId, "w1");
  }
}

TEST_F(PhoneOpenTest, MissingMembersReadAsDefaults) {
  client->OpenCloudPhone(Json(R"({"type":"cloudphone-open","data":{"deviceid":7,"ip":5,"port":"x"}})"));
  ASSERT_EQ(host->Opens().size(), 1u);
  const DEVICEINFO info = host->Opens().back().info;
  EXPECT_EQ(info.ucid, "0");
  EXPECT_EQ(info.uid, "");
  EXPECT_EQ(info.token, "");
  EXPECT_EQ(info.useStatus, 0);
  EXPECT_EQ(info.ip, "");
  EXPECT_EQ(info.port, 0);
  EXPECT_EQ(info.closeTime, 0u);
  EXPECT_EQ(info.videoQuality, 2);
}

// Without data, with a phone id of 0 or less, or without a main window,
// nothing opens and the message box stays.
TEST_F(PhoneOpenTest, NothingOpensWithoutDataAPhoneOrAMainWindow) {
  CefWebClientTestPeer::SetTipsBox(*client, std::make_unique<FakeTipBox>(box));
  win32test::StartMessageJournal();
  for (const char* text : {R"({"type":"cloudphone-open"})", R"({"type":"cloudphone-open","data":[1]})",
                           R"({"type":"cloudphone-open","data":{"deviceid":0,"oldDeviceId":5}})",
                           R"({"type":"cloudphone-open","data":{"deviceid":-3,"oldDeviceId":5}})"})
    client->OpenCloudPhone(Json(text));
  host->SetWindow(nullptr);
  client->OpenCloudPhone(Json(R"({"type":"cloudphone-open","data":{"deviceid":8,"oldDeviceId":5}})"));
  EXPECT_TRUE(host->Opens().empty());
  EXPECT_EQ(BoxCloses(), 0);
}

TEST_F(PhoneOpenTest, AnOldPhoneClosesTheShownMessageBoxAfterTheOpen) {
  CefWebClientTestPeer::SetTipsBox(*client, std::make_unique<FakeTipBox>(box));
  win32test::StartMessageJournal();
  client->OpenCloudPhone(Json(R"({"type":"cloudphone-open","data":{"deviceid":8,"oldDeviceId":0}})"));
  EXPECT_EQ(BoxCloses(), 0);
  client->OpenCloudPhone(Json(R"({"type":"cloudphone-open","data":{"deviceid":8,"oldDeviceId":5}})"));
  EXPECT_EQ(BoxCloses(), 1);
  ASSERT_EQ(host->Opens().size(), 2u);
  EXPECT_EQ(host->Opens()[1].info.oldDeviceId, 5);
  // No box shown: nothing to close.
  CefWebClientTestPeer::SetTipsBox(*client, std::make_unique<FakeTipBox>(nullptr));
  client->OpenCloudPhone(Json(R"({"type":"cloudphone-open","data":{"deviceid":9,"oldDeviceId":5}})"));
  EXPECT_EQ(BoxCloses(), 0);
}

// The open list holds the phones of every instance; the maximum is the
// graphics level (20 with a 1 GB adapter, when this process asks first).
TEST_F(PhoneOpenTest, AnOpenPastTheMaximumOfOpenPreviewsIsRefused) {
  win32test::SetGpuAdapters({{L"GPU", 1024ull << 20, 0, 4096ull << 20, 0, 0}});
  const int max = MaxOpenPreviews();
  ASSERT_GT(max, 1);
  CefWebClientTestPeer::SetTipsBox(*client, std::make_unique<FakeTipBox>(box));
  struct Case {
    const char* what;
    int open;  // phones 1..open are open
    int id, oldId;
    bool opens;
  } cases[] = {
      {"below the maximum", max - 1, 500, 0, true},
      {"at the maximum, a phone already open", max, 1, 0, true},
      {"at the maximum, a new phone", max, 500, 0, false},
      {"at the maximum, a new phone in an open phone's window", max, 500, 2, true},
      {"at the maximum, a new phone for a phone that is not open", max, 500, 999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDeviceIds open;
    for (int id = 1; id <= c.open; ++id) open.insert(std::to_string(id));
    ASSERT_TRUE(AddOpenDeviceIds(open));
    const size_t before = host->Opens().size();
    tavro_test::LogCapture log;
    win32test::StartMessageJournal();
    client->OpenCloudPhone(Json(R"({"type":"cloudphone-open","data":{"deviceid":)" + std::to_string(c.id) +
                                R"(,"oldDeviceId":)" + std::to_string(c.oldId) + "}}"));
    EXPECT_EQ(host->Opens().size() - before, c.opens ? 1u : 0u);
    EXPECT_EQ(log.Count("LV_ERR] open prew wnd refused, " + std::to_string(max) +
                        " previews open at most, id:" + std::to_string(c.id)),
              c.opens ? 0 : 1);
    EXPECT_EQ(BoxCloses(), c.opens && c.oldId > 0 ? 1 : 0);  // a refused open leaves the box
    ASSERT_TRUE(RemoveOpenDeviceIds(open));
  }
  win32test::UseRealGpuAdapters();
}

// Runs the multi-open on a thread of its own on the virtual clock, advancing
// the clock by each step once the handler waits; the page hears of the
// arrangement at the returned tick (0 when it did not).
class MultiOpen {
 public:
  MultiOpen(CefWebClient* client, const std::string& text) : text_(text) {
    win32test::UseVirtualClock(1700000000);
    start_ = GetTickCount64();
    thread_ = std::thread([this, client] {
      client->OpenMoreCloudPhones(Json(text_));
      done_ = true;
    });
  }
  ~MultiOpen() {
    if (thread_.joinable()) thread_.join();
  }
  uint64_t start() const { return start_; }
  // Waits for the handler's next sleep, then lets that much time pass.
  bool Step(uint64_t ms) {
    const uint64_t want = ++sleeps_;
    if (!WaitFor([&] { return win32test::SleepsBegun() - base_ >= want || done_; }) || done_) return false;
    win32test::AdvanceClock(ms);
    return true;
  }
  bool Finish() {
    const bool ended = WaitFor([&] { return done_.load(); });
    thread_.join();
    return ended;
  }

 private:
  std::string text_;
  uint64_t start_ = 0;
  uint64_t base_ = win32test::SleepsBegun();
  uint64_t sleeps_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

uint64_t ArrangeTick(FakeHost& host) {
  for (const auto& call : host.Calls())
    if (call == R"(PostToWeb 10 {"type":"pc-arrange-cloundphone","data":{}})") return GetTickCount64();
  return 0;
}

TEST_F(PhoneOpenTest, MultiOpenOpensEachPhone400msApartThenAsksForTheArrangement) {
  MultiOpen run(client.get(),
                R"({"type":"more-cloudphone-open","data":{"ucid":77,"userInfo":{"uid":"u","token":"t","useStatus":2},)"
                R"("isSort":true,"deviceArr":[{"deviceid":11,"ip":"a","port":1,"closeTime":5},)"
                R"({"deviceid":0,"devicename":"zero"},{"deviceid":33,"auth_params":"p","cardType":4}]}})");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.Step(400)) << i;
  ASSERT_TRUE(run.Step(1000));
  ASSERT_TRUE(run.Finish());

  const auto opens = host->Opens();
  ASSERT_EQ(opens.size(), 3u);
  const int ids[] = {11, 0, 33};  // an id of 0 is left to the main window
  for (size_t i = 0; i < opens.size(); ++i) {
    EXPECT_EQ(opens[i].info.deviceId, ids[i]);
    EXPECT_EQ(opens[i].tick, run.start() + 400 * i);
    EXPECT_EQ(opens[i].info.uid, "u");
    EXPECT_EQ(opens[i].info.token, "t");
    EXPECT_EQ(opens[i].info.useStatus, 2);
    EXPECT_EQ(opens[i].info.ucid, "77");
    EXPECT_EQ(opens[i].info.closeTime, 5u);  // one record: a later 0 keeps the earlier time
  }
  EXPECT_EQ(opens[1].info.deviceName, "zero");
  EXPECT_EQ(opens[2].info.authParams, "p");
  EXPECT_EQ(opens[2].info.cardType, 4);
  EXPECT_EQ(opens[2].info.ip, "");
  EXPECT_EQ(ArrangeTick(*host), run.start() + 3 * 400 + 1000);
}

TEST_F(PhoneOpenTest, MultiOpenWithoutPhonesAsksForTheArrangementAtOnce) {
  MultiOpen run(client.get(), R"({"type":"more-cloudphone-open","data":{"isSort":true,"deviceArr":[]}})");
  ASSERT_TRUE(run.Finish());
  EXPECT_TRUE(host->Opens().empty());
  EXPECT_EQ(ArrangeTick(*host), run.start());
}

TEST_F(PhoneOpenTest, MultiOpenStopsAtThePhoneThatFindsNoMainWindow) {
  MultiOpen run(
      client.get(),
      R"({"type":"more-cloudphone-open","data":{"isSort":true,"deviceArr":[{"deviceid":1},{"deviceid":2}]}})");
  ASSERT_TRUE(WaitFor([&] { return host->Opens().size() == 1; }));
  host->SetWindow(nullptr);  // the main window goes
  ASSERT_TRUE(run.Step(400));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(host->Opens().size(), 1u);
  EXPECT_EQ(ArrangeTick(*host), 0u);  // no arrangement without a main window
}

TEST_F(PhoneOpenTest, MultiOpenWithoutSortAsksForNoArrangement) {
  MultiOpen run(client.get(), R"({"type":"more-cloudphone-open","data":{"deviceArr":[{"deviceid":1}]}})");
  ASSERT_TRUE(run.Step(400));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(host->Opens().size(), 1u);
  EXPECT_EQ(ArrangeTick(*host), 0u);
}

// A multi-open at the maximum passes the phones already open and refuses the others.
TEST_F(PhoneOpenTest, AMultiOpenAtTheMaximumOpensOnlyPhonesAlreadyOpen) {
  win32test::SetGpuAdapters({{L"GPU", 1024ull << 20, 0, 4096ull << 20, 0, 0}});
  const int max = MaxOpenPreviews();
  OpenDeviceIds open;
  for (int id = 1; id <= max; ++id) open.insert(std::to_string(id));
  ASSERT_TRUE(AddOpenDeviceIds(open));
  tavro_test::LogCapture log;
  MultiOpen run(client.get(),
                R"({"type":"more-cloudphone-open","data":{"deviceArr":[{"deviceid":1},{"deviceid":500},{"deviceid":2}]}})");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run.Step(400)) << i;
  ASSERT_TRUE(run.Finish());
  const auto opens = host->Opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].info.deviceId, 1);
  EXPECT_EQ(opens[1].info.deviceId, 2);
  EXPECT_EQ(log.Count("LV_ERR] open prew wnd refused, " + std::to_string(max) + " previews open at most, id:500"), 1);
  ASSERT_TRUE(RemoveOpenDeviceIds(open));
  win32test::UseRealGpuAdapters();
}

// The clock moves in small steps while this thread runs the timers.
bool AdvanceUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !win32test::PumpMessagesUntil(done, 2); ++i) win32test::AdvanceClock(20);
  return done();
}

constexpr char kThreePhones[] =
    R"({"type":"more-cloudphone-open","data":{"isSort":true,"deviceArr":[{"deviceid":1},{"deviceid":2},{"deviceid":3}]}})";

// With the main window's dispatcher the pauses are its timers: the request
// returns after the first phone, and the rest open from pool tasks as the
// clock moves on, still at least the pause apart.
TEST_F(PhoneOpenTest, MultiOpenPausesAreTimersThatHoldNoThread) {
  tavro_test::UseTaskPool(2);
  win32test::UseVirtualClock(1700000000);
  UiThreadDispatcher dispatcher;  // this thread is the UI thread
  const uint64_t start = GetTickCount64();
  client->OpenMoreCloudPhones(Json(kThreePhones));
  EXPECT_EQ(host->Opens().size(), 1u);
  EXPECT_EQ(GetTickCount64(), start);
  ASSERT_TRUE(AdvanceUntil([&] { return ArrangeTick(*host) != 0; }));
  const auto opens = host->Opens();
  ASSERT_EQ(opens.size(), 3u);
  for (size_t i = 1; i < opens.size(); ++i) EXPECT_GE(opens[i].tick - opens[i - 1].tick, 400u) << i;
  EXPECT_GE(ArrangeTick(*host) - opens[2].tick, 400u + 1000u);
}

// A pause whose timer cannot be set is logged and left out: the next phone
// opens at once instead of the rest being dropped, and later pauses hold.
TEST_F(PhoneOpenTest, AMultiOpenPauseWithoutItsTimerIsLoggedAndLeftOut) {
  tavro_test::UseTaskPool(2);
  win32test::UseVirtualClock(1700000000);
  UiThreadDispatcher dispatcher;
  tavro_test::LogCapture log;
  win32test::FailNextTimers(1);
  const uint64_t start = GetTickCount64();
  client->OpenMoreCloudPhones(Json(kThreePhones));
  auto opens = host->Opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[1].info.deviceId, 2);
  EXPECT_EQ(opens[1].tick, start);
  EXPECT_EQ(log.Count("LV_ERR] pause of 400 ms not set, going on without it"), 1);
  ASSERT_TRUE(AdvanceUntil([&] { return ArrangeTick(*host) != 0; }));
  opens = host->Opens();
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_GE(opens[2].tick - opens[1].tick, 400u);
}

}  // namespace
