// The pages' announcements and tips in the application's real windows: the
// announcement window placed and drawn, the one reused toast of a client,
// fresh "提示" boxes and the client-wide toast.
#include <gdiplus.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/module.h>
#include <win32/test/monitor.h>
#include <win32/test/window.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AppWindowsHost.h"
#include "MainDlg.h"
#include "MainDlgFixture.h"
#include "MainDlgTestPeer.h"
#include "NoticeScene.h"
#include "PreviewTavroDlg.h"
#include "WebNoticeWindows.h"
#include "common/cef/CefWebClientTestPeer.h"
#include "common/cef/NoticeToasts.h"
#include "common/cef/bridge_fixture.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/UiThreadDispatcher.h"
#include "support/Eventually.h"
#include "support/SavedToolbarOrder.h"
#include "support/TaskPool.h"
#include "support/TempDir.h"

using tavro_test::SameRect;
using tavro_test::WindowRect;

namespace {

using notice_scene::AppWindowsHost;
using notice_scene::OwnedWindow;
using notice_scene::OwnedWindows;

// The notice scene (NoticeScene.h) with a main window at (0, 0, 800, 600)
// on the test thread.
class WebNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notice_scene::Enter(dir);
    main = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<AppWindowsHost>(main);
    SetBridgeHost(host.get());
    client = new CefWebClient();
  }
  void TearDown() override {
    NoticeToasts::Instance().StopAndJoin();
    // Tip threads hold the client until their box ended.
    win32test::PumpMessagesUntil(
        [this] {
          win32test::AdvanceClock(500);
          return client->HasOneRef();
        },
        10000);
    client = nullptr;
    SetBridgeHost(nullptr);
    DestroyWindow(main);
    notice_scene::Leave();
    win32test::UseDefaultMonitors();
  }
  void Tips(const std::string& text) {
    neb::CJsonObject message;
    ASSERT_TRUE(message.Parse(text));
    client->ShowTips(message);
  }
  void Save(HWND hwnd, const char* name) {
    const std::string path = (dir.path() / name).string();
    EXPECT_TRUE(gdiplustest::SaveWindowPng(hwnd, path));
    std::printf("picture: %s\n", path.c_str());
  }
  // Moves the virtual clock in small steps until pred holds.
  static bool AdvanceUntil(const std::function<bool()>& pred) {
    return win32test::PumpMessagesUntil(
        [&] {
          if (pred()) return true;
          win32test::AdvanceClock(20);
          return false;
        },
        10000);
  }

  tavro_test::TempDir dir;
  HWND main = nullptr;
  std::unique_ptr<AppWindowsHost> host;
  CefRefPtr<CefWebClient> client;
};

TEST_F(WebNoticesTest, AnnouncementWindowIsMadeOncePlacedAndDrawn) {
  gdiplustest::UseFontTextMetrics();  // real glyphs for the picture
  win32test::SetModuleFileName(L"");  // the real skins beside the test program
  client->OpenNotice(
      R"({"type":"open-notice","data":{"title":"维护","desc":"今晚维护\r\n请提前保存","cb_type":"sale","pos":3}})");
  ASSERT_TRUE(CefWebClientTestPeer::NoticeDlg(*client));
  const HWND notice = CefWebClientTestPeer::NoticeDlg(*client)->Window();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(SameRect(WindowRect(notice), RECT{1920 - 284, 0, 1920, 244}));
  EXPECT_TRUE(::IsWindowVisible(notice));
  EXPECT_EQ(::GetForegroundWindow(), notice);
  EXPECT_EQ(::GetWindow(notice, GW_OWNER), main);

  gdiplustest::TakeDrawnText();
  ::RedrawWindow(notice, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  win32test::PumpPendingMessages();  // the title label paints itself
  std::wstring drawn;
  for (const auto& t : gdiplustest::TakeDrawnText()) drawn += t.text + L"|";
  EXPECT_NE(drawn.find(L"      今晚维护"), std::wstring::npos) << WideToUtf8(drawn);
  EXPECT_NE(drawn.find(L"      请提前保存"), std::wstring::npos) << WideToUtf8(drawn);
  EXPECT_NE(drawn.find(L"查看详情"), std::wstring::npos);
  Save(notice, "announcement_from_page.png");
  EXPECT_EQ(gdiplustest::WindowPixel(notice, 100, 20), 0xFF31302Fu);  // the dark title strip
  EXPECT_EQ(gdiplustest::WindowPixel(notice, 26, 57), 0xFFF0F0F0u);   // the text's background
  int orange = 0;  // "查看详情" in its orange brush on the white bottom strip
  const gdiplustest::WindowPicture picture(notice);
  for (int y = 244 - 27; y < 244; ++y)
    for (int x = 110; x < 180; ++x) {
      const DWORD p = picture.Pixel(x, y);
      orange += ((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) < 0xD8 && (p & 0xFF) < 0xA0;
    }
  EXPECT_GT(orange, 10);

  // The next announcement reuses the window and places it again.
  client->OpenNotice(R"({"type":"open-notice","data":{"desc":"x","pos":5}})");
  EXPECT_EQ(CefWebClientTestPeer::NoticeDlg(*client)->Window(), notice);
  EXPECT_TRUE(SameRect(WindowRect(notice), RECT{818, 398, 818 + 284, 398 + 244}));

  // Ended (Esc ends it), the window is made again on the next request.
  ::DestroyWindow(notice);
  EXPECT_EQ(CefWebClientTestPeer::NoticeDlg(*client)->Window(), nullptr);
  client->OpenNotice(R"({"type":"open-notice","data":{"desc":"y","pos":1}})");
  const HWND again = CefWebClientTestPeer::NoticeDlg(*client)->Window();
  ASSERT_TRUE(again);
  EXPECT_NE(again, notice);
  EXPECT_TRUE(SameRect(WindowRect(again), RECT{0, 0, 284, 244}));
  EXPECT_TRUE(::IsWindowVisible(again));
}

// Toasts of 10-pixel characters over the main window (0, 0, 800, 600): half
// width (w + 45) / 2 around x 400, 35 high around y 450.
RECT ToastRect(int characters) {
  const int half = (characters * 10 + 45) / 2;
  return {400 - half, 450 - 17, 400 + half, 450 - 17 + 35};
}

TEST_F(WebNoticesTest, TipOnceTwiceClosesTheFirstToastAndShowsTheSecondInTheSameBox) {
  UiThreadDispatcher dispatcher;  // this thread is the UI thread: the wait after a close is its timer
  Tips(R"({"type":"c-tips","data":{"tips":"一二三"}})");
  ASSERT_TRUE(CefWebClientTestPeer::TipsBox(*client));
  TipBox* box = CefWebClientTestPeer::TipsBox(*client);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return box->Window() != nullptr; }, 10000));
  const HWND first = box->Window();
  EXPECT_TRUE(SameRect(WindowRect(first), ToastRect(3)));
  EXPECT_EQ(::GetWindow(first, GW_OWNER), main);
  BYTE alpha = 0;
  ::GetLayeredWindowAttributes(first, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 178);

  const uint64_t sleeps = win32test::SleepsBegun();
  Tips(R"({"type":"c-tips","data":{"tips":"一二三四五六","tipOnce":true}})");
  EXPECT_EQ(CefWebClientTestPeer::TipsBox(*client), box);  // the same box
  // The first closes at once; the second shows once 100 ms passed, and not
  // before while the clock stands.
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return !::IsWindow(first); }, 10000));
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(300), [&] {
    win32test::PumpPendingMessages();
    return box->Window() && box->Window() != first;
  }));
  EXPECT_EQ(win32test::SleepsBegun(), sleeps);  // no thread sleeps through the wait
  win32test::AdvanceClock(99);
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(100), [&] {
    win32test::PumpPendingMessages();
    return box->Window() && box->Window() != first;
  }));
  win32test::AdvanceClock(1);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return box->Window() && box->Window() != first; }, 10000));
  const HWND second = box->Window();
  EXPECT_TRUE(SameRect(WindowRect(second), ToastRect(6)));
  gdiplustest::TakeDrawnText();
  EXPECT_TRUE(host->Calls().empty());  // no fresh box was made

  // It goes by itself after 1.5 s.
  ASSERT_TRUE(AdvanceUntil([&] { return !::IsWindow(second); }));
}

TEST_F(WebNoticesTest, TipWithoutTipOnceShowsAFreshBoxTitledTip) {
  gdiplustest::UseFontTextMetrics();
  win32test::SetModuleFileName(L"");
  Tips(R"({"type":"c-tips","data":{"tips":"请稍候再试","tipOnce":false}})");
  HWND box = nullptr;
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return (box = OwnedWindow(main)) != nullptr; }, 10000));
  EXPECT_TRUE(SameRect(WindowRect(box), RECT{400 - 180, 300 - 108, 400 + 180, 300 + 108}));  // box mode, on the owner
  EXPECT_EQ(host->Calls(), std::vector<std::string>{"RunMessageBox main 提示|请稍候再试 box"});
  EXPECT_FALSE(CefWebClientTestPeer::TipsBox(*client));  // the client's toast box is left alone
  ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Save(box, "tip_box.png");
  EXPECT_EQ(gdiplustest::WindowPixel(box, 180, 60), 0xFFFFFFFFu);
  EXPECT_EQ(gdiplustest::WindowPixel(box, 0, 100), 0xFFEFEFEFu);
  const gdiplustest::WindowPicture picture(box);
  int titleInk = 0, textInk = 0;
  for (int y = 24; y < 54; ++y)
    for (int x = 50; x < 310; ++x) titleInk += (picture.Pixel(x, y) & 0xFF) < 0x80;
  for (int y = 72; y < 140; ++y)
    for (int x = 40; x < 320; ++x) textInk += (picture.Pixel(x, y) & 0xFF) < 0xC0;
  EXPECT_GT(titleInk, 20);
  EXPECT_GT(textInk, 20);
  // It stays 10 s unless closed.
  win32test::AdvanceClock(9000);
  win32test::PumpPendingMessages();
  EXPECT_TRUE(::IsWindow(box));
  ::PostMessageW(box, WM_CLOSE, 0, 0);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return host->boxesEnded.load() == 1; }, 10000));
}

TEST_F(WebNoticesTest, ShowNoticeAsyncShowsAToastThatClosesItself) {
  ShowNoticeAsync(L"视频不存在", main);
  HWND toast = nullptr;
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return (toast = OwnedWindow(main)) != nullptr; }, 10000));
  EXPECT_TRUE(SameRect(WindowRect(toast), ToastRect(5)));
  EXPECT_EQ(::GetForegroundWindow(), toast);
  win32test::AdvanceClock(1500);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return host->boxesEnded.load() == 1; }, 10000));
  EXPECT_FALSE(::IsWindow(toast));
}

// The host's calls after the first `from`, sorted: toasts that show side by
// side start in any order.
std::vector<std::string> ToastsAfter(const std::vector<std::string>& calls, size_t from) {
  std::vector<std::string> texts(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                                 calls.end());
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Toasts show side by side, as many at once as the pool has workers; the rest
// wait in the order asked for until a thread is free. Each round goes 1.5 s
// after it showed, and the pool's workers stay free for other work meanwhile.
TEST_F(WebNoticesTest, ToastsShowAsManyAtOnceAsThePoolHasWorkers) {
  struct Case {
    int workers;
    int toasts;
  };
  for (const Case c : {Case{3, 3}, Case{3, 8}, Case{10, 10}}) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.toasts) + " toasts");
    tavro_test::UseTaskPool(c.workers);
    const size_t calls = host->Calls().size();
    const int ended = host->boxesEnded.load();
    host->mostAtOnce = 0;
    for (int i = 0; i < c.toasts; ++i) ShowNoticeAsync(L"toast " + std::to_wstring(i), main);

    for (int shown = 0; shown < c.toasts;) {
      const int round = std::min(c.workers, c.toasts - shown);
      ASSERT_TRUE(win32test::PumpMessagesUntil(
          [&] {
            return OwnedWindows(main).size() == static_cast<size_t>(round) &&
                   host->Calls().size() == calls + static_cast<size_t>(shown + round);
          },
          10000))
          << shown;
      std::vector<std::string> expected;
      for (int i = shown; i < shown + round; ++i)
        expected.push_back("RunMessageBox main |toast " + std::to_string(i) + " toast");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(ToastsAfter(host->Calls(), calls + static_cast<size_t>(shown)), expected);
      ASSERT_TRUE(win32test::PumpMessagesUntil(tavro_test::MarkPoolWork(), 10000));  // every worker is free

      win32test::AdvanceClock(1500);
      ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return host->boxesEnded.load() == ended + shown + round; }, 10000))
          << shown;
      shown += round;
    }
    EXPECT_EQ(host->mostAtOnce.load(), std::min(c.workers, c.toasts));
    EXPECT_TRUE(OwnedWindows(main).empty());
  }
}

// The close ends the toasts: those showing go, those queued never show, and
// a later toast starts them afresh.
TEST_F(WebNoticesTest, StoppingTheToastsEndsThoseShowingAndDropsTheRest) {
  tavro_test::UseTaskPool(2);
  for (const wchar_t* text : {L"a", L"b", L"c", L"d"}) ShowNoticeAsync(text, main);
  std::vector<HWND> toasts;
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return (toasts = OwnedWindows(main)).size() == 2; }, 10000));
  NoticeToasts::Instance().StopAndJoin();
  for (HWND toast : toasts) EXPECT_FALSE(::IsWindow(toast));
  EXPECT_EQ(host->boxesRunning.load(), 0);  // their threads were joined
  EXPECT_EQ(host->boxesEnded.load(), 2);
  EXPECT_EQ(ToastsAfter(host->Calls(), 0),
            (std::vector<std::string>{"RunMessageBox main |a toast", "RunMessageBox main |b toast"}));

  ShowNoticeAsync(L"e", main);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return OwnedWindow(main) != nullptr; }, 10000));
  win32test::AdvanceClock(1500);
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return host->boxesEnded.load() == 3; }, 10000));
  EXPECT_EQ(host->Calls().back(), "RunMessageBox main |e toast");
}

// The main window's host without a main window: no preview is found, a
// relayout does nothing, and the notice windows still come from the application.
TEST(MainDlgNoticeHost, WithoutMainWindowFindsNoPreview) {
  IBridgeHost* host = MainDlgBridgeHost();
  EXPECT_EQ(host->PreviewWindow(7), nullptr);
  host->RelayoutPreviews();
  EXPECT_TRUE(host->MakeNoticeWindow());
  EXPECT_TRUE(host->MakeTipBox());
}

// With the main window: a tip finds the phone's open preview, and a new
// toolbar order makes every usable preview lay itself out again.
class NoticeHostWithMainWindowTest : public maindlg_test::MainDlgTest {
 protected:
  static std::shared_ptr<CPreviewTavroDlg> MakePreview() {
    auto preview = std::make_shared<CPreviewTavroDlg>();
    afx::DialogTemplate t;
    t.style = WS_POPUP;
    EXPECT_TRUE(preview->CreateIndirect(t, nullptr));
    return preview;
  }
};

TEST_F(NoticeHostWithMainWindowTest, PreviewOwnersAndToolbarRelayout) {
  Open();
  auto open = MakePreview(), closing = MakePreview();
  ASSERT_TRUE(maindlg_test::CloseWithoutSaving(*closing));
  PreviewRegistry& registry = MainDlgTestPeer::Previews(*dlg);
  registry.KeyPrewWnd(1, open);
  registry.KeyPrewWnd(2, closing);
  IBridgeHost* host = MainDlgBridgeHost();
  EXPECT_EQ(host->MainWindow(), dlg->m_hWnd);
  EXPECT_EQ(host->PreviewWindow(1), open->m_hWnd);
  EXPECT_EQ(host->PreviewWindow(2), nullptr);  // closing
  EXPECT_EQ(host->PreviewWindow(3), nullptr);  // not open

  const tavro_test::SavedToolbarOrder saved;
  SetBridgeHost(host);
  CefRefPtr<CefWebClient> client = new CefWebClient();
  win32test::StartMessageJournal();
  client->Web2Native(R"({"type":"set","data":{"key":"toolbar-order","value":"[{\"id\":3,\"index\":0}]"}})", nullptr);
  win32test::StopMessageJournal();
  SetBridgeHost(nullptr);
  int toOpen = 0, toClosing = 0;
  for (const auto& m : win32test::TakeMessageJournal()) {
    if (m.message != WM_SIZE || m.kind != win32test::MessageKind::Post) continue;
    toOpen += m.hwnd == open->m_hWnd && m.wParam == SIZE_RESTORED && m.lParam == 0;
    toClosing += m.hwnd == closing->m_hWnd;
  }
  EXPECT_EQ(toOpen, 1);
  EXPECT_EQ(toClosing, 0);
  registry.ForgetPrewWnd(1, open, [] { return true; });
  registry.ForgetPrewWnd(2, closing, [] { return true; });
}

}  // namespace
