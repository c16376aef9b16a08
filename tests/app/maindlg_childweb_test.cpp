// The main window's child web windows across threads: a close that comes
// while a window is being made, and the sends still queued for a window that
// goes.
#include <gtest/gtest.h>
#include <win32/test/window.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildWebDlg.h"
#include "MainDlgFixture.h"
#include "common/cef/BridgeHost.h"
#include "common/json/CJsonObject.h"
#include "common/task/TaskThreadPool.h"

using namespace maindlg_test;

namespace {

// Holds the first child window made from now on in its OnInitDialog until
// released, answering what other threads send to its thread meanwhile (as the
// browser's thread does while it waits in a send of its own); its handle is
// known once it is held.
class HeldChildInit {
 public:
  HeldChildInit() : m_go(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    SetChildWebInitProbe([this](HWND window) {
      if (m_taken.exchange(true)) return;
      m_window = window;
      while (::MsgWaitForMultipleObjects(1, &m_go, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // handles the sent messages only
      }
    });
  }
  ~HeldChildInit() {
    Release();
    SetChildWebInitProbe(nullptr);
    ::CloseHandle(m_go);
  }
  HWND Window() const { return m_window.load(); }
  void Release() { ::SetEvent(m_go); }

 private:
  HANDLE m_go;
  std::atomic<bool> m_taken{false};
  std::atomic<HWND> m_window{nullptr};
};

class MainDlgChildWebTest : public MainDlgTest {
 protected:
  // The page's request for the child window of that id.
  void RequestChild(const std::string& id) {
    const std::string text = R"({"type":"request-open-new-window","data":{"urlSuffix":"#/child","windowId":")" + id +
                             R"(","width":400,"height":300}})";
    neb::CJsonObject message;
    message.Parse(text);
    dlg->OpenChildWebWindow(message, text);
  }
  CChildWebDlg* Child(const std::string& id) {
    CChildWebDlg* child = nullptr;
    dlg->WithChildWebWindow(id, [&child](CChildWebDlg* c) { child = c; });
    return child;
  }
  // The page's request for the child window of that id on a thread of its
  // own, as the browser's UI thread runs it, which then goes on with its
  // messages until the held window is gone; returns once the window is held.
  std::thread RequestHeldChild(const std::string& id, HeldChildInit& held, std::atomic<bool>& opened) {
    std::thread browserThread([this, id, &held, &opened] {
      RequestChild(id);
      opened = true;
      win32test::PumpMessagesUntil([&] { return !::IsWindow(held.Window()); }, tavro_test::kEventuallyLimit.count());
    });
    EXPECT_TRUE(tavro_test::Eventually([&] { return held.Window() != nullptr; }));
    return browserThread;
  }
  // The loaded page of the child window of that id, opened on this thread.
  CefRefPtr<CefBrowser> OpenChildPage(const std::string& id) {
    RequestChild(id);
    CChildWebDlg* child = Child(id);
    CefRefPtr<CefBrowser> browser;
    if (!child) return browser;
    Pump([&] { return (browser = child->Client() ? child->Client()->GetBrowser() : nullptr) != nullptr; },
         pagebackends::kPageWaitMs);
    if (browser && !ceftest::WaitForLoad(browser, pagebackends::kPageWaitMs)) browser = nullptr;
    return browser;
  }
};

}  // namespace

// The close sequence and the page's "window-close" may come while the
// browser's thread is still making the window: the close does not wait for
// that thread, and the window goes as soon as it is made, object and all.
TEST_F(MainDlgChildWebTest, ACloseWhileTheWindowIsMadeEndsItOnceMade) {
  Open();
  struct Case {
    const char* name;
    std::string id;
    bool all;
  };
  for (const Case& c : {Case{"close sequence", "", true}, Case{"window-close", "w1", false}}) {
    SCOPED_TRACE(c.name);
    HeldChildInit held;
    std::atomic<bool> opened{false};
    std::thread browserThread = RequestHeldChild("w1", held, opened);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      dlg->CloseChildWebWindow(c.id, c.all);
      closed = true;
    });
    EXPECT_TRUE(tavro_test::Eventually([&] { return closed.load(); })) << "the close waited for the window's making";
    EXPECT_FALSE(opened);
    held.Release();
    browserThread.join();
    closer.join();
    EXPECT_FALSE(::IsWindow(held.Window()));
    EXPECT_EQ(MainDlgTestPeer::ChildWebWindowCount(*dlg), 0u);
  }
  // Later requests open as before.
  RequestChild("w2");
  ASSERT_NE(Child("w2"), nullptr);
  EXPECT_TRUE(::IsWindowVisible(Child("w2")->m_hWnd));
}

// A window still being made is already its page's host: the page's dialogs
// get it as their owner, and sends for its page go to it, never to the main
// page; those that come before its browser client exists are dropped with
// their line.
TEST_F(MainDlgChildWebTest, AWindowBeingMadeHostsItsPage) {
  auto mainBrowser = OpenWithBrowser();
  ASSERT_NE(mainBrowser, nullptr);
  ceftest::ClearJournal();
  HeldChildInit held;
  std::atomic<bool> opened{false};
  std::thread browserThread = RequestHeldChild("w2", held, opened);
  EXPECT_EQ(GetWebWindowHwnd("w2"), held.Window());
  PostToWebWindow(R"({"type":"early"})", true, false, "w2");
  EXPECT_TRUE(Pump([&] { return logs.Count("exe js fun fail, client is null js:type:early len:") == 1; }));

  held.Release();
  EXPECT_TRUE(tavro_test::Eventually([&] { return opened.load(); }));
  CChildWebDlg* child = opened ? Child("w2") : nullptr;
  CefRefPtr<CefBrowser> browser;
  EXPECT_TRUE(child &&
              Pump([&] { return (browser = child->Client() ? child->Client()->GetBrowser() : nullptr) != nullptr; },
                   pagebackends::kPageWaitMs));
  if (browser && ceftest::WaitForLoad(browser, pagebackends::kPageWaitMs)) {
    PostToWebWindow(R"({"type":"late"})", true, false, "w2");
    EXPECT_TRUE(Pump([&] { return ceftest::Native2Web(browser).size() == 1; }));
    EXPECT_EQ(ceftest::Native2Web(browser), std::vector<std::string>{R"({"type":"late"})"});
  }
  EXPECT_TRUE(ceftest::Native2Web(mainBrowser).empty());
  dlg->CloseChildWebWindow("w2", false);
  browserThread.join();
  EXPECT_EQ(MainDlgTestPeer::ChildWebWindowCount(*dlg), 0u);
}

// Sends for a child page wait in that window's own queue: when the window
// goes first they are dropped with their line, never run in a later window of
// the same id, and the queue goes with its window.
TEST_F(MainDlgChildWebTest, SendsQueuedForAClosedWindowAreDroppedNotSentToItsSuccessor) {
  OpenWithBrowser();
  ASSERT_NE(OpenChildPage("w1"), nullptr);
  std::weak_ptr<SerialTaskQueue> firstQueue = Child("w1")->Sends();
  {
    tavro_test::BusyPool pool(tavro_test::PoolWorkers());
    PostToWebWindow(R"({"type":"old","data":1})", true, false, "w1");
    PostToWebWindow(R"({"type":"old","data":2})", true, false, "w1");
    dlg->CloseChildWebWindow("w1", false);
    RequestChild("w1");
    ASSERT_NE(Child("w1"), nullptr);
  }
  ASSERT_TRUE(Pump([&] { return logs.Count("exe js fun fail, client is null js:type:old len:") == 2; }));
  EXPECT_TRUE(tavro_test::Eventually([&] { return firstQueue.expired(); }));

  CChildWebDlg* second = Child("w1");
  CefRefPtr<CefBrowser> browser;
  ASSERT_TRUE(Pump([&] { return (browser = second->Client() ? second->Client()->GetBrowser() : nullptr) != nullptr; },
                   pagebackends::kPageWaitMs));
  ASSERT_TRUE(ceftest::WaitForLoad(browser, pagebackends::kPageWaitMs));
  for (int i = 0; i < 20; ++i) PostToWebWindow(R"({"type":"new","data":)" + std::to_string(i) + "}", true, false, "w1");
  ASSERT_TRUE(Pump([&] { return ceftest::Native2Web(browser).size() >= 20; }));
  auto received = ceftest::Native2Web(browser);
  ASSERT_EQ(received.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(received[i], R"({"type":"new","data":)" + std::to_string(i) + "}");
}

// However a child window ends (its user, the page's "window-close", the close
// sequence), its id and its browser's host leave the main window's tables
// with it: a page of that id then gets the main window as the owner of its
// dialogs and toasts, and the tables do not grow with every window opened.
TEST_F(MainDlgChildWebTest, AChildWindowsEntriesGoWithItsWindow) {
  SetBridgeHost(MainDlgBridgeHost());  // as start-up does: child pages register their host
  struct Unset {
    ~Unset() { SetBridgeHost(nullptr); }
  } unset;
  OpenWithBrowser();
  struct Case {
    const char* name;
    std::function<void(HWND)> end;
  };
  const std::vector<Case> cases = {
      {"closed by its user", [](HWND child) { ::SendMessageW(child, WM_CLOSE, 0, 0); }},
      {"window-close", [this](HWND) { dlg->CloseChildWebWindow("w1", false); }},
      {"close sequence", [this](HWND) { dlg->CloseChildWebWindow("", true); }},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_NE(OpenChildPage("w1"), nullptr);
      const HWND child = Child("w1")->m_hWnd;
      EXPECT_EQ(GetWebWindowHwnd("w1"), child);
      ASSERT_TRUE(Pump([&] { return MainDlgTestPeer::BrowserHostCount(*dlg) == 1; }));
      c.end(child);
      EXPECT_FALSE(::IsWindow(child));
      EXPECT_EQ(GetWebWindowHwnd("w1"), dlg->m_hWnd);
      EXPECT_EQ(GetBridgeHost()->GetWebWindowHwnd("w1"), dlg->m_hWnd);  // the owner of its page's dialogs
      EXPECT_EQ(MainDlgTestPeer::ChildWebWindowCount(*dlg), 0u);
      EXPECT_EQ(MainDlgTestPeer::BrowserHostCount(*dlg), 0u);
    }
  }
  // The page opens it again as a new window.
  ASSERT_NE(OpenChildPage("w1"), nullptr);
  EXPECT_TRUE(::IsWindowVisible(Child("w1")->m_hWnd));
  EXPECT_EQ(GetWebWindowHwnd("w1"), Child("w1")->m_hWnd);
}

// The page sends to a child window at any time: while the window is made and
// its browser client set up, while its page loads and while it goes, the sends
// run in its page or are dropped with their line, and the window's entries go
// with it.
TEST_F(MainDlgChildWebTest, SendsWhileTheWindowIsMadeAndClosed) {
  ASSERT_NE(OpenWithBrowser(), nullptr);
  ASSERT_TRUE(PoolWorkDone());
  std::atomic<bool> stop{false};
  std::thread page([&stop] {
    // Bounded; every few sends it waits for the pool, so the queue stays short.
    for (int i = 0; i < 200000 && !stop; ++i) {
      PostToWebWindow(R"({"type":"tick"})", true, false, "w1");
      if (i % 8 == 7) tavro_test::Eventually(tavro_test::MarkPoolWork());
    }
  });
  const std::vector<std::function<void(HWND)>> ends = {
      [](HWND child) { ::SendMessageW(child, WM_CLOSE, 0, 0); },
      [this](HWND) { dlg->CloseChildWebWindow("w1", false); },
      [this](HWND) { dlg->CloseChildWebWindow("", true); },
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NE(OpenChildPage("w1"), nullptr);
    const HWND child = Child("w1")->m_hWnd;
    ends[round % ends.size()](child);
    EXPECT_FALSE(::IsWindow(child));
    EXPECT_EQ(MainDlgTestPeer::ChildWebWindowCount(*dlg), 0u);
  }
  stop = true;
  page.join();
  EXPECT_TRUE(PoolWorkDone());

  // A window opened afterwards gets what is sent to its loaded page.
  CefRefPtr<CefBrowser> browser = OpenChildPage("w1");
  ASSERT_NE(browser, nullptr);
  PostToWebWindow(R"({"type":"late"})", true, false, "w1");
  EXPECT_TRUE(Pump([&] { return ceftest::Native2Web(browser).size() == 1; }));
  EXPECT_EQ(ceftest::Native2Web(browser), std::vector<std::string>{R"({"type":"late"})"});
}
