// From the page's open request to phones streaming in their own windows and
// back, in one process: the page asks through the bridge, each preview runs
// its dialog on a modal thread of its own, its render thread connects a
// simulated phone, the phone's pushes drive the preview's state, input in the
// render window reaches the phone, and a close leaves nothing behind.
#include <core/test/core_test.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <win32/test/sysinfo.h>
#include <win32/test/window.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MainDlgFixture.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/ClientAppRender.h"
#include "common/cef/PreviewBound.h"
#include "common/commonfun/NamedObjects.h"
#include "common/json/CJsonObject.h"
#include "common/preview/PageMark.h"
#include "common/preview/PreviewPictureCache.h"
#include "common/sql/Sql.h"
#include "support/Files.h"

using namespace maindlg_test;

namespace {

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The names of this process's threads, sorted; a thread that ended while
// listed is left out.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name = tavro_test::ReadProcFile((task.path() / "comm").string());
    if (name.empty()) continue;
    if (name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names in `now` that `before` does not hold as often.
std::string NewThreads(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  std::vector<std::string> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
  std::string text;
  for (const std::string& name : added) text += name + ";";
  return text;
}

class PreviewEndToEndTest : public MainDlgTest {
 protected:
  CefRefPtr<CefApp> MakeApp() override { return new ClientAppRender(); }
  void SetUp() override {
    MainDlgTest::SetUp();
    coretest::Reset();
    coretest::PhoneScript quiet;
    quiet.frameIntervalMs = 50;
    quiet.latencyIntervalMs = 0;  // one latency report
    coretest::SetDefaultPhoneScript(quiet);
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    RemoveOpenDeviceIds(ReadOpenDeviceIds());
    SetBridgeHost(MainDlgBridgeHost());  // as start-up does
    Open();
    browser = MainBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(ceftest::WaitForLoad(browser));
  }
  void TearDown() override {
    for (int id : {1001, 1002, 2002, 3001, 3002, 3003}) {
      if (auto preview = Window(id)) preview->ClosePrewWnd(0, 0, 0);
      Pump([&] { return !Window(id); });
    }
    dlg.reset();
    SetBridgeHost(nullptr);
    coretest::Reset();
    Sql::Instance()->Close();
    MainDlgTest::TearDown();
  }

  // The page's request, through the bridge as the page sends it.
  void PageOpens(int id, int oldId = 0) {
    neb::CJsonObject data;
    data.Add("deviceid", id);
    data.Add("oldDeviceId", oldId);
    data.Add("devicename", "phone" + std::to_string(id));
    data.Add("ip", "10.1.0." + std::to_string(id % 250));
    data.Add("port", 9000 + id % 1000);
    data.Add("cardType", 1);
    neb::CJsonObject message;
    message.Add("type", "cloudphone-open");
    message.Add("data", data);
    ceftest::CallFunction(browser, "web2native", {message.ToString()});
  }
  std::shared_ptr<CPreviewTavroDlg> Window(int id) {
    std::shared_ptr<CPreviewTavroDlg> preview;
    if (dlg) dlg->VisitPrewWnd(&id, preview);
    return preview;
  }
  std::shared_ptr<CPreviewTavroDlg> WaitForPlaying(int id) {
    std::shared_ptr<CPreviewTavroDlg> preview;
    Pump([&] {
      preview = Window(id);
      return preview && preview->GetSafeWindow() && PreviewTestPeer::Playing(*preview);
    });
    return preview && PreviewTestPeer::Playing(*preview) ? preview : nullptr;
  }
  std::vector<int> Order() { return dlg->OpenOrder(); }
  bool Ended(const std::shared_ptr<CPreviewTavroDlg>& preview, int id) {
    return Pump([&] { return !::IsWindow(preview->PublishedWindow()) && !Window(id); });
  }

  // Opens every phone at once, lets them all play for 10 s of frames, closes
  // them and waits until nothing of them is left, the threads included.
  void PlayTogetherAndClose(const std::vector<int>& ids, const std::function<void(int)>& open) {
    constexpr DWORD kDeadlineMs = 180000;
    for (int id : ids) open(id);
    std::vector<std::shared_ptr<CPreviewTavroDlg>> previews(ids.size());
    ASSERT_TRUE(Pump(
        [&] {
          for (size_t i = 0; i < ids.size(); ++i)
            if (!previews[i] && (previews[i] = Window(ids[i])) && !PreviewTestPeer::Playing(*previews[i])) previews[i] = nullptr;
          return std::all_of(previews.begin(), previews.end(), [](const auto& p) { return p != nullptr; });
        },
        kDeadlineMs));
    std::vector<int64_t> first;
    for (int id : ids) first.push_back(coretest::FramesDrawn(id));
    // Ten seconds of play by the clock, not a count of frames: a loaded
    // machine draws fewer, and every phone must still have drawn on.
    const auto playEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Pump([&] { return std::chrono::steady_clock::now() >= playEnd; }, kDeadlineMs);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_GT(coretest::FramesDrawn(ids[i]), first[i]) << ids[i];
    for (auto& preview : previews) preview->ClosePrewWnd(1, 0, 1);
    const bool ended = Pump(
        [&] {
          for (size_t i = 0; i < ids.size(); ++i)
            if (::IsWindow(previews[i]->PublishedWindow()) || Window(ids[i])) return false;
          return SharedList().empty();
        },
        kDeadlineMs);
    EXPECT_TRUE(ended) << SharedList();
  }
  bool ThreadsBackTo(int idle) { return Pump([&] { return ThreadCount() <= idle; }, 60000); }

  CefRefPtr<CefBrowser> browser;
};

TEST_F(PreviewEndToEndTest, TwoPhonesStreamInTheirOwnWindowsTakeInputAndCloseClean) {
  PageOpens(1001);
  PageOpens(1002);
  auto first = WaitForPlaying(1001);
  auto second = WaitForPlaying(1002);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // Each dialog has its modal thread; its render child lives on another.
  const DWORD test = GetCurrentThreadId();
  const DWORD modal1 = GetWindowThreadProcessId(first->m_hWnd, nullptr);
  const DWORD modal2 = GetWindowThreadProcessId(second->m_hWnd, nullptr);
  const HWND render = PreviewTestPeer::RenderWnd(*first);
  ASSERT_TRUE(IsWindow(render));
  EXPECT_NE(modal1, test);
  EXPECT_NE(modal1, modal2);
  EXPECT_NE(GetWindowThreadProcessId(render, nullptr), modal1);
  EXPECT_EQ(SharedList(), "1001,1002,");
  auto order = Order();  // each modal thread puts its phone last as it starts
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{1001, 1002}));
  EXPECT_TRUE(Pump([&] { return TextOf(PreviewTestPeer::LatencyText(*first).m_hWnd) == L"40ms"; }));

  // The phone's frame shows inside the window frame: the title row above,
  // the toolbar at the right, the picture in between.
  // Once the child is placed, a frame drawn after that shows in it.
  ASSERT_TRUE(Pump([&] {
    RECT r{};
    GetWindowRect(render, &r);
    MapWindowPoints(nullptr, first->m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    return IsWindowVisible(render) && r.left == 0 && r.top == 40;
  }));
  const int64_t placed = coretest::FramesDrawn(1001);
  ASSERT_TRUE(coretest::WaitForPhone(1001, [&](const coretest::PhoneView& v) { return v.framesDrawn > placed + 1; }));
  RECT client{};
  GetClientRect(first->m_hWnd, &client);
  const std::string png = (tmp.path() / "preview-1001.png").string();
  ASSERT_TRUE(gdiplustest::SaveWindowPng(first->m_hWnd, png));
  gdiplustest::WindowPicture picture(first->m_hWnd);
  const COLORREF phone = coretest::PhoneColor(1001);
  const DWORD phoneArgb = 0xFF000000 | (GetRValue(phone) << 16) | (GetGValue(phone) << 8) | GetBValue(phone);
  EXPECT_EQ(picture.Pixel(4, client.bottom / 2), phoneArgb);                     // picture's left edge
  EXPECT_EQ(picture.Pixel(client.right - 41 - 4, client.bottom - 4), phoneArgb);  // its bottom-right
  EXPECT_NE(picture.Pixel(4, 20), phoneArgb);                               // title row
  EXPECT_NE(picture.Pixel(client.right - 20, client.bottom / 2), phoneArgb);  // toolbar

  // A drag in the picture reaches the phone as touches at its coordinates.
  RECT area{};
  GetClientRect(render, &area);
  const auto view = coretest::Phone(1001);
  auto toPhone = [&](int x, int y) {
    return std::pair<int, int>{x * view.pictureWidth / area.right, y * view.pictureHeight / area.bottom};
  };
  PostMessageW(render, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
  PostMessageW(render, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(area.right / 2, area.bottom / 2));
  PostMessageW(render, WM_LBUTTONUP, 0, MAKELPARAM(area.right / 2, area.bottom / 2));
  ASSERT_TRUE(coretest::WaitForPhone(1001, [](const coretest::PhoneView& v) { return v.inputs.size() >= 3; }));
  const auto inputs = coretest::PhoneInputs(1001);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].kind, coretest::PhoneInput::TouchDown);
  EXPECT_EQ(std::pair(inputs[0].x, inputs[0].y), toPhone(10, 20));
  EXPECT_EQ(inputs[1].kind, coretest::PhoneInput::TouchMove);
  EXPECT_EQ(std::pair(inputs[1].x, inputs[1].y), toPhone(area.right / 2, area.bottom / 2));
  EXPECT_EQ(inputs[2].kind, coretest::PhoneInput::TouchUp);
  EXPECT_TRUE(coretest::PhoneInputs(1002).empty());

  // The close ends the connection, tells the main window "close_device" and
  // the main window ends the dialog; nothing of the phone stays.
  first->ClosePrewWnd(1, 1, 1);
  ASSERT_TRUE(Ended(first, 1001));
  EXPECT_TRUE(coretest::WaitForState(1001, coretest::PhoneState::Closed));
  EXPECT_FALSE(IsWindow(render));
  EXPECT_TRUE(Pump([&] { return SharedList() == "1002,"; }));
  EXPECT_TRUE(Pump([&] { return Order() == std::vector<int>{1002}; }));
  EXPECT_EQ(logs.Count("start close phone id:1001 "), 1);
  EXPECT_EQ(logs.Count("DoModal exit,old id:1001,src id:1001"), 1);

  // A request for phone 2002 that names 1002's open window reuses it.
  const HWND reused = second->m_hWnd;
  PageOpens(2002, 1002);
  ASSERT_TRUE(coretest::WaitForState(2002, coretest::PhoneState::Playing));
  EXPECT_TRUE(coretest::WaitForState(1002, coretest::PhoneState::Closed));
  EXPECT_EQ(Window(2002), second);
  EXPECT_EQ(Window(1002), nullptr);
  EXPECT_EQ(second->m_hWnd, reused);
  EXPECT_EQ(second->Device()->deviceId, 2002);
  EXPECT_EQ(SharedList(), "2002,");
  EXPECT_EQ(Order(), std::vector<int>{2002});

  second->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(second, 2002));
  EXPECT_TRUE(Pump([&] { return SharedList().empty(); }));
  EXPECT_TRUE(Pump([&] { return Order().empty(); }));
}

// A phone that fails to connect, one kicked off while it plays and one whose
// stream stops: each window shows what it offers and still closes.
TEST_F(PreviewEndToEndTest, FailedKickedOffAndStoppedPhonesShowTheirStatusAndClose) {
  coretest::PhoneScript fail, kicked, stopped;
  fail.failConnect = true;
  kicked.kickOffAfterFrames = 3;
  stopped.stopAfterFrames = 3;
  for (auto* s : {&fail, &kicked, &stopped}) s->frameIntervalMs = 20;
  coretest::SetPhoneScript(3001, fail);
  coretest::SetPhoneScript(3002, kicked);
  coretest::SetPhoneScript(3003, stopped);
  for (int id : {3001, 3002, 3003}) PageOpens(id);

  struct Expect {
    int id;
    coretest::PhoneState phone;
    int displayStatus;
    int statusCode;  // 1 offers reconnect, 2 close
  };
  for (const Expect& e : {Expect{3001, coretest::PhoneState::Failed, 3, 1},
                          Expect{3002, coretest::PhoneState::KickedOff, 5, 2},
                          Expect{3003, coretest::PhoneState::Stopped, 3, 1}}) {
    SCOPED_TRACE(e.id);
    ASSERT_TRUE(coretest::WaitForState(e.id, e.phone));
    std::shared_ptr<CPreviewTavroDlg> preview;
    ASSERT_TRUE(Pump([&] {
      preview = Window(e.id);
      return preview && PreviewTestPeer::StatusCode(*preview) == e.statusCode && static_cast<int>(preview->Device()->displayStatus) == e.displayStatus;
    }));
    EXPECT_EQ(PreviewTestPeer::Playing(*preview), 0);
    EXPECT_EQ(preview->Device()->kickedOffline, e.id == 3002);
    preview->ClosePrewWnd(1, 0, 1);
    EXPECT_TRUE(Ended(preview, e.id));
  }
  EXPECT_TRUE(Pump([&] { return SharedList().empty(); }));
}

// The page's phone requests through the main window: a preview picture kept
// in memory reaches the page and the main window's "/screenshot" route, a
// phone's screenshot is saved under its name, and closing selected phones
// closes only their previews.
TEST_F(PreviewEndToEndTest, PhoneRequestsOfThePageReachPicturesScreenshotsAndPreviews) {
  PageOpens(3001);
  PageOpens(3002);
  auto first = WaitForPlaying(3001);
  auto second = WaitForPlaying(3002);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto pageSends = [&](const std::string& text) { ceftest::CallFunction(browser, "web2native", {text}); };
  auto posted = [&](const std::string& type) {
    for (const std::string& json : ceftest::Native2Web(browser))
      if (json.find(R"("type":")" + type + '"') != std::string::npos) return json;
    return std::string();
  };

  Sql::Instance()->Set("use-httpserver-get-prev-pic", "true");
  pageSends(R"({"type":"batch-request-preview","data":{"scale":50,"quality":60,)"
            R"("deviceArr":[{"deviceId":3001,"ip":"10.1.0.1","port":9001}]}})");
  ASSERT_TRUE(Pump([&] { return !posted("batch-response-preview").empty(); }));
  EXPECT_EQ(posted("batch-response-preview"), R"({"type":"batch-response-preview","data":{"deviceId":"3001","rotation":0}})");
  const std::string picture = GetCachedPreviewPicture("3001");
  ASSERT_GT(picture.size(), 166u);
  std::string port;
  ASSERT_EQ(Sql::Instance()->Get("screenshotHttpPort", &port), 0);
  httplib::Client server("127.0.0.1", std::stoi(port));
  server.set_read_timeout(5);
  auto res = server.Get("/screenshot?deviceId=3001", {{kPageMarkHeader, PageMark()}});  // as the own page asks
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == picture) << res->body.size() << " bytes served";

  pageSends(R"({"type":"control-deivce-application","data":{"type":3,)"
            R"("deviceArr":[{"deviceId":3002,"deviceName":"phone3002","ip":"10.1.0.2","port":9002}]}})");
  EXPECT_TRUE(Pump([&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root / "pictures", ec))
      if (entry.path().filename().string().rfind("phone3002_3002_", 0) == 0) return true;
    return false;
  }));

  pageSends(R"({"type":"close-select-cloudphone","data":{"deviceArr":[3001]}})");
  EXPECT_TRUE(Ended(first, 3001));
  EXPECT_EQ(Window(3002), second);
}

}  // namespace

namespace {

std::vector<int> Ids(int first, int count) {
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

// As many phones as the page may open (the maximum of open previews), all
// at once through the page; one more is refused while they are open.
TEST_F(PreviewEndToEndTest, ThePagesMostPhonesPlayTogetherOneMoreIsRefusedAndAllCloseClean) {
  win32test::SetGpuAdapters({{L"GPU", 1024ull << 20, 0, 4096ull << 20, 0, 0}});
  const int max = MaxOpenPreviews();
  const int idle = ThreadCount();
  const std::vector<std::string> idleNames = ThreadNames();
  const std::vector<int> ids = Ids(7001, max);
  PlayTogetherAndClose(ids, [&](int id) {
    PageOpens(id);
    if (id != ids.back()) return;
    PageOpens(7999);  // past the maximum
    EXPECT_TRUE(Pump([&] {
      return logs.Count("open prew wnd refused, " + std::to_string(max) + " previews open at most, id:7999") == 1;
    }));
    EXPECT_EQ(Window(7999), nullptr);
  });
  EXPECT_EQ(coretest::Phone(7999).connects, 0);
  EXPECT_TRUE(ThreadsBackTo(idle)) << ThreadCount() << " threads, " << idle << " before; new: "
                                   << NewThreads(idleNames, ThreadNames());
  win32test::UseRealGpuAdapters();
}

// Past the page's maximum, as several instances together open them: 150
// previews through the main window's opener, each with its own modal and
// render threads drawing text at once.
TEST_F(PreviewEndToEndTest, AHundredAndFiftyPhonesPlayTogetherAndCloseClean) {
  const int idle = ThreadCount();
  const std::vector<std::string> idleNames = ThreadNames();
  PlayTogetherAndClose(Ids(8001, 150), [&](int id) {
    DEVICEINFO info;
    info.deviceId = id;
    info.deviceName = "phone" + std::to_string(id);
    info.ip = "10.2.0." + std::to_string(id % 250);
    info.port = 9000 + id % 1000;
    info.cardType = 1;
    dlg->OpenPrewWnd(info);
  });
  EXPECT_TRUE(ThreadsBackTo(idle)) << ThreadCount() << " threads, " << idle << " before; new: "
                                   << NewThreads(idleNames, ThreadNames());
}

}  // namespace
