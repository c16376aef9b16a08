// The pages' announcements and tips against a recording host: what the
// announcement window is given and where it goes, which window owns a tip,
// and how the one reused tip box is closed and run again.
#include <gtest/gtest.h>
#include <win32/test/monitor.h>
#include <win32/test/window.h>

#include <atomic>
#include <mutex>

#include "bridge_fixture.h"
#include "common/cef/NoticeToasts.h"
#include "support/LogCapture.h"
#include "support/TaskPool.h"

using cefbridge::FakeHost;

namespace {

// An announcement window that keeps what it was given; its window is a plain
// one of the test thread, as the bridge's thread would own it.
struct NoticeRecord {
  std::vector<std::tuple<std::wstring, std::wstring, std::string>> contents;
  int creates = 0;
  HWND owner = nullptr;
  HWND window = nullptr;
  bool failCreate = false;
};

class RecordingNotice : public NoticeWindow {
 public:
  explicit RecordingNotice(NoticeRecord* record) : r_(record) {}
  ~RecordingNotice() override {
    if (r_->window) DestroyWindow(r_->window);
    r_->window = nullptr;
  }
  void SetContent(const std::wstring& title, const std::wstring& content, const std::string& type) override {
    r_->contents.emplace_back(title, content, type);
  }
  HWND Window() override { return r_->window; }
  void Create(HWND owner) override {
    ++r_->creates;
    r_->owner = owner;
    if (r_->failCreate) return;
    r_->window = CreateWindowExW(0, L"BridgeTestWindow", L"notice", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr,
                                 nullptr);
  }

 private:
  NoticeRecord* r_;
};

// A tip box whose window the test chooses and whose runs are recorded from
// the tip threads.
class RecordingTipBox : public TipBox {
 public:
  std::atomic<HWND> shown{nullptr};
  HWND Window() override { return shown.load(); }
  void RunToast(HWND owner, const std::wstring& text) override {
    std::lock_guard<std::mutex> g(mu);
    runs.emplace_back(owner, text);
  }
  std::vector<std::pair<HWND, std::wstring>> Runs() {
    std::lock_guard<std::mutex> g(mu);
    return runs;
  }

 private:
  std::mutex mu;
  std::vector<std::pair<HWND, std::wstring>> runs;
};

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1365 x 767 with a 40-pixel task bar: a work area of 1365 x 727, odd both ways.
    win32test::SetMonitors({win32test::MakeMonitor({0, 0, 1365, 767}, 40)});
    window = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<FakeHost>(window);
    host->makeNoticeWindow = [this] { return std::make_unique<RecordingNotice>(&notice); };
    host->makeTipBox = [this] {
      ++tipBoxesMade;
      auto box = std::make_unique<RecordingTipBox>();
      tipBox = box.get();
      return box;
    };
    SetBridgeHost(host.get());
    client = new CefWebClient();
  }
  void TearDown() override {
    NoticeToasts::Instance().StopAndJoin();  // joins the toasts' threads
    // Tip threads hold the client until they end.
    win32test::PumpMessagesUntil([this] { return client->HasOneRef(); }, 10000);
    client = nullptr;
    SetBridgeHost(nullptr);
    DestroyWindow(window);
    win32test::UseDefaultMonitors();
  }
  void Tips(const std::string& text) {
    neb::CJsonObject message;
    ASSERT_TRUE(message.Parse(text)) << text;
    client->ShowTips(message);
  }
  // Waits until the host recorded n calls (tip threads record them).
  std::vector<std::string> WaitForCalls(size_t n) {
    win32test::PumpMessagesUntil([&] { return host->Calls().size() >= n; }, 10000);
    return host->Calls();
  }
  static RECT Rect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }

  HWND window = nullptr;
  std::unique_ptr<FakeHost> host;
  CefRefPtr<CefWebClient> client;
  NoticeRecord notice;
  RecordingTipBox* tipBox = nullptr;
  int tipBoxesMade = 0;
};

TEST_F(NoticesTest, AnnouncementIsPlacedByPosInTheWorkArea) {
  struct Case {
    const char* pos;  // the member as the page sends it, "" for none
    POINT at;
  } cases[] = {
      {R"(,"pos":1)", {0, 0}},
      {R"(,"pos":2)", {0, 727 - 244}},
      {R"(,"pos":3)", {1365 - 284, 0}},
      {R"(,"pos":4)", {1365 - 284, 727 - 244}},
      {R"(,"pos":5)", {1365 / 2 - 142, 727 / 2 - 122}},
      {R"(,"pos":9)", {1365 / 2 - 142, 727 / 2 - 122}},  // above 5: centred
      {R"(,"pos":0)", {0, 0}},                           // below 1: top left
      {R"(,"pos":-7)", {0, 0}},
      {"", {1365 - 284, 727 - 244}},  // missing: bottom right
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    client->OpenNotice(std::string(R"({"type":"open-notice","data":{"title":"t","desc":"d")") + c.pos + "}}");
    ASSERT_TRUE(notice.window);
    const RECT r = Rect(notice.window);
    EXPECT_EQ(r.left, c.at.x);
    EXPECT_EQ(r.top, c.at.y);
    EXPECT_EQ(r.right - r.left, 284);
    EXPECT_EQ(r.bottom - r.top, 244);
    EXPECT_TRUE(IsWindowVisible(notice.window));
    EXPECT_EQ(GetForegroundWindow(), notice.window);
    ShowWindow(notice.window, SW_HIDE);  // the user closes it; the next request shows it again
  }
  // One window for every request, owned by the main window.
  EXPECT_EQ(notice.creates, 1);
  EXPECT_EQ(notice.owner, window);
  EXPECT_EQ(GetWindow(notice.window, GW_OWNER), window);
}

TEST_F(NoticesTest, AnnouncementTextIsIndentedAndConverted) {
  struct Case {
    std::string desc;  // as JSON text
    std::wstring shown;
  } cases[] = {
      {R"(A\r\nB)", L"      A\r\n      B"},
      {R"(A\r\n\r\nB\r\n)", L"      A\r\n      \r\n      B\r\n      "},
      {R"(x\ny)", L"      x\ny"},  // only CRLF starts an indented line
      {"\xe7\xbb\xb4\xe6\x8a\xa4", L"      维护"},
  };
  for (const auto& c : cases) {
    client->OpenNotice(R"({"type":"open-notice","data":{"title":"公告一","desc":")" + c.desc +
                       R"(","cb_type":"sale","pos":1}})");
    ASSERT_FALSE(notice.contents.empty());
    EXPECT_EQ(notice.contents.back(), std::make_tuple(std::wstring(L"公告一"), c.shown, std::string("sale")))
        << c.desc;
  }
  // Without a title or a type the window gets empty texts (it keeps its own title).
  client->OpenNotice(R"({"type":"open-notice","data":{"desc":"d"}})");
  EXPECT_EQ(notice.contents.back(), std::make_tuple(std::wstring(), std::wstring(L"      d"), std::string()));
}

TEST_F(NoticesTest, MalformedAnnouncementsAreLoggedAndShowNothing) {
  struct Case {
    std::string text;
    const char* line;
  } cases[] = {
      {"", "LV_ERR] open notice fail, the content is null!"},
      {"not json", "LV_ERR] web2native, json parse err: "},
      {R"({"type":"open-notice"})", R"(LV_ERR] show notice has not data {"type":"open-notice"})"},
      {R"({"type":"open-notice","Data":{"desc":"d"}})", "LV_ERR] show notice has not data "},  // exact member name
      {R"({"type":"open-notice","data":{"title":"t","desc":""}})", "LV_ERR] show notice has not desc "},
      {R"({"type":"open-notice","data":{"title":"t","desc":5}})", "LV_ERR] show notice has not desc "},
  };
  for (const auto& c : cases) {
    tavro_test::LogCapture log;
    client->OpenNotice(c.text);
    EXPECT_EQ(log.Count(c.line), 1) << c.text;
  }
  EXPECT_TRUE(notice.contents.empty());
  EXPECT_EQ(notice.creates, 0);
}

TEST_F(NoticesTest, AnnouncementWindowThatCannotBeMadeIsLogged) {
  notice.failCreate = true;
  tavro_test::LogCapture log;
  client->OpenNotice(R"({"data":{"desc":"d"}})");
  EXPECT_EQ(log.Count("LV_ERR] notice create fail!"), 1);
  notice.failCreate = false;
  client->OpenNotice(R"({"data":{"desc":"d"}})");  // tried again on the next request
  EXPECT_TRUE(notice.window && IsWindowVisible(notice.window));
  EXPECT_EQ(notice.creates, 2);

  // A host without windows shows nothing either.
  CefRefPtr<CefWebClient> other = new CefWebClient();
  host->makeNoticeWindow = nullptr;
  other->OpenNotice(R"({"data":{"desc":"d"}})");
  EXPECT_EQ(log.Count("LV_ERR] notice create fail!"), 2);
}

// A tip without tipOnce gets a fresh box titled "提示", owned by the
// phone's preview when it is open, else by the main window.
TEST_F(NoticesTest, TipBoxOwnerIsThePreviewOrTheMainWindow) {
  HWND preview = cefbridge::MakeTopWindow(L"preview 7");
  host->previews[7] = preview;
  struct Case {
    const char* data;
    const char* call;
  } cases[] = {
      {R"("deviceId":7,"tips":"A","tipOnce":false)", "RunMessageBox preview7 提示|A box"},
      {R"("deviceId":8,"tips":"B","tipOnce":false)", "RunMessageBox main 提示|B box"},  // not open
      {R"("tips":"C","tipOnce":false)", "RunMessageBox main 提示|C box"},
      {R"("deviceId":-7,"tips":"D","tipOnce":false)", "RunMessageBox main 提示|D box"},
  };
  for (const auto& c : cases) {
    host->ClearCalls();
    Tips(std::string(R"({"type":"c-tips","data":{)") + c.data + "}}");
    EXPECT_EQ(WaitForCalls(1), std::vector<std::string>{c.call});
  }
  host->ClearCalls();
  host->SetWindow(nullptr);
  Tips(R"({"data":{"tips":"E","tipOnce":false}})");
  EXPECT_EQ(WaitForCalls(1), std::vector<std::string>{"RunMessageBox none 提示|E box"});
  EXPECT_EQ(tipBoxesMade, 0);  // the client's own box is left alone
  DestroyWindow(preview);
}

TEST_F(NoticesTest, TipsWithoutDataOrTextAreDroppedSilently) {
  tavro_test::LogCapture log;
  for (const char* text : {R"({"type":"c-tips"})", R"({"Data":{"tips":"x"}})", R"({"data":{"tips":""}})",
                           R"({"data":{"deviceId":3}})", R"({"data":{"tips":7,"tipOnce":false}})"})
    Tips(text);
  EXPECT_TRUE(host->Calls().empty());
  EXPECT_EQ(tipBoxesMade, 0);
  EXPECT_EQ(log.Count("LV_ERR]"), 0);
}

// tipOnce (the default) reuses the client's box: a shown toast is closed
// first and the new text runs in the same box.
TEST_F(NoticesTest, TipOnceClosesTheShownToastAndReusesTheBox) {
  HWND preview = cefbridge::MakeTopWindow(L"preview 5");
  host->previews[5] = preview;
  Tips(R"({"data":{"deviceId":5,"tips":"first"}})");
  ASSERT_TRUE(tipBox);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return tipBox->Runs().size() == 1; }, 10000));
  EXPECT_EQ(tipBox->Runs()[0], std::make_pair(preview, std::wstring(L"first")));

  // The first toast still shows: the bridge posts it WM_CLOSE.
  HWND shown = cefbridge::MakeTopWindow(L"toast");
  tipBox->shown = shown;
  win32test::StartMessageJournal();
  Tips(R"({"data":{"tips":"second","tipOnce":true}})");
  win32test::StopMessageJournal();
  int closes = 0;
  for (const auto& m : win32test::TakeMessageJournal())
    closes += m.kind == win32test::MessageKind::Post && m.hwnd == shown && m.message == WM_CLOSE;
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return tipBox->Runs().size() == 2; }, 10000));
  EXPECT_EQ(tipBox->Runs()[1], std::make_pair(window, std::wstring(L"second")));
  EXPECT_EQ(tipBoxesMade, 1);
  EXPECT_TRUE(host->Calls().empty());  // no fresh box
  DestroyWindow(shown);
  DestroyWindow(preview);
}

// With one pool worker one toast shows at a time, in the order asked for.
TEST_F(NoticesTest, ShowNoticeAsyncShowsToastsOwnedByTheWindowInTheirOrder) {
  tavro_test::UseTaskPool(1);
  ShowNoticeAsync(L"切换太频繁", window);
  ShowNoticeAsync(L"x", nullptr);
  ShowNoticeAsync(L"y", window);
  EXPECT_EQ(WaitForCalls(3), (std::vector<std::string>{"RunMessageBox main |切换太频繁 toast",
                                                        "RunMessageBox none |x toast", "RunMessageBox main |y toast"}));
}

}  // namespace
