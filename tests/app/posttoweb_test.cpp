// Messages to the web pages: what reaches the main page and child web
// windows, in which order and in which encoding, and where messages go when
// their page is missing. The page tests run on each browser backend.
#include <gtest/gtest.h>
#include <win32/test/codepage.h>

#include <stdexcept>
#include <thread>
#include <tuple>

#include "ChildWebDlg.h"
#include "MainDlgFixture.h"
#include "common/json/CJsonObject.h"

using namespace maindlg_test;

namespace {

// Shared fixture of these tests. A test opens the main dialog, sends text through PostToWeb,
// PostToWebWindow or the dialog itself, then reads what arrived from the records ceftest keeps for
// the browsers, or from the captured log. The effects may come after the call returns, so most
// checks wait in Pump. The child-window helpers go through dlg, so the dialog must be open before
// they are used.
class PostToWebTest : public MainDlgTest {
 protected:
  // The journal holds the scripts of all browsers together. Filtering by identifier keeps their
  // order, so index 0 is the first script this browser got since the last ClearJournal.
  std::vector<std::string> ScriptsOf(CefRefPtr<CefBrowser> browser) {
    std::vector<std::string> out;
    for (auto& s : ceftest::Scripts())
      if (s.browserId == browser->GetIdentifier()) out.push_back(s.code);
    return out;
  }
  // The child web window of that id, opened through the page's request.
  CChildWebDlg* OpenChild(const std::string& id, int width = 400, int height = 300) {
    neb::CJsonObject message;
    // The id goes into the JSON unescaped, so it must hold no quote or backslash. The dialog takes
    // both the parsed message and its raw text, and both must come from the same string.
    std::string text = R"({"type":"request-open-new-window","data":{"urlSuffix":"#/child","windowId":")" + id +
                       R"(","width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) + "}}";
    message.Parse(text);
    dlg->OpenChildWebWindow(message, text);
    return Child(id);
  }
  // Null when no window has that id, because the callback then never sets it. The pointer is
  // handed out past the callback, so use it only until that window is closed; take the HWND
  // beforehand if it is needed afterwards.
  CChildWebDlg* Child(const std::string& id) {
    CChildWebDlg* child = nullptr;
    dlg->WithChildWebWindow(id, [&child](CChildWebDlg* c) { child = c; });
    return child;
  }
  // A child window may exist before its client or its browser does, so this polls for both. On a
  // timeout the result is null, which the caller must check.
  CefRefPtr<CefBrowser> ChildBrowser(CChildWebDlg* child) {
    CefRefPtr<CefBrowser> browser;
    Pump(
        [&] {
          browser = child->Client() ? child->Client()->GetBrowser() : nullptr;
          return browser != nullptr;
        },
        pagebackends::kPageWaitMs);
    return browser;
  }
};

// Tests with pages, on each backend.
class PostToWebPageTest : public PostToWebTest, public pagebackends::OnBackend {
 protected:
  // Set in the constructor because googletest runs it before SetUp, so the choice is in place for
  // the whole set-up.
  PostToWebPageTest() { backend = GetParam(); }
};

}  // namespace

TEST_P(PostToWebPageTest, MessagesReachThePageInTheOrderTheyWereSent) {
  auto browser = OpenWithBrowser();
  // Drops whatever was recorded while the page opened, so that the count and the indexes below
  // cover only this test's messages.
  ceftest::ClearJournal();
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) PostToWeb(true, false, R"({"type":"n","data":)" + std::to_string(i) + "}");
  ASSERT_TRUE(Pump([&] { return ceftest::Native2Web(browser).size() == kCount; }));
  auto received = ceftest::Native2Web(browser);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[i], R"({"type":"n","data":)" + std::to_string(i) + "}") << i;
}

// One way of sending. With asMessage the text is wrapped in a native2web(...) call, otherwise it
// runs as it stands. With isUtf8 false the bytes are taken to be in the ANSI code page and must be
// converted; with true they must pass unchanged.
struct EncodingCase {
  const char* name;
  std::string text;
  bool asMessage, isUtf8;
  std::string script;  // what the page runs (UTF-8)
};

// googletest finds this by argument-dependent lookup. Without it a failure would show the
// parameter as a dump of the struct's bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

// Has a parameter type of its own, since each test needs a backend and a case; the tuple's first
// element selects the backend.
class PostToWebEncodingTest : public PostToWebTest,
                              public ::testing::WithParamInterface<std::tuple<ceftest::Backend, EncodingCase>> {
 protected:
  PostToWebEncodingTest() { backend = std::get<0>(GetParam()); }
};

TEST_P(PostToWebEncodingTest, ScriptIsBuiltFromTheTextAndItsEncoding) {
  const EncodingCase& c = std::get<1>(GetParam());
  // The ANSI case depends on this: under 936 its four data bytes become two characters, six bytes
  // in UTF-8. The setting outlives the dialog, so the end of the test sets 65001 again.
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  auto browser = OpenWithBrowser();
  ceftest::ClearJournal();
  PostToWeb(c.asMessage, c.isUtf8, c.text);
  ASSERT_TRUE(Pump([&] { return !ScriptsOf(browser).empty(); }));
  EXPECT_EQ(ScriptsOf(browser)[0], c.script);
  win32test::SetAnsiCodePage(65001);
}

// "中文" in code page 936 is D6 D0 CE C4; in UTF-8 E4 B8 AD E6 96 87.
INSTANTIATE_TEST_SUITE_P(
    Encodings, PostToWebEncodingTest,
    ::testing::Combine(
        ::testing::Values(ceftest::Backend::PageDriver, ceftest::Backend::Chromium),
        ::testing::Values(EncodingCase{"AnsiMessage", "{\"type\":\"t\",\"data\":\"\xD6\xD0\xCE\xC4\"}", true, false,
                                       "native2web({\"type\":\"t\",\"data\":\"\xE4\xB8\xAD\xE6\x96\x87\"})"},
                          EncodingCase{"Utf8Message", "{\"type\":\"t\",\"data\":\"\xE4\xB8\xAD\xE6\x96\x87\"}", true,
                                       true, "native2web({\"type\":\"t\",\"data\":\"\xE4\xB8\xAD\xE6\x96\x87\"})"},
                          EncodingCase{"PlainScript", "window.x = 1", false, false, "window.x = 1"})),
    [](const auto& info) {
      // googletest requires suffixes that are unique and made of plain letters, digits or
      // underscores, so the case name and the backend name are joined without a separator.
      return std::string(std::get<1>(info.param).name) + pagebackends::NameOf(std::get<0>(info.param));
    });

TEST_F(PostToWebTest, EmptyTextAndMissingBrowserAreDroppedWithoutTheTextInTheLog) {
  Open();  // its browser is being made: a send now finds none
  PostToWeb(true, false, "");
  const std::string secret = R"({"type":"login-token","data":{"token":"s3cr3t"}})";
  // From here the client itself is gone, which is logged differently from a client that has no
  // browser yet.
  dlg->ReleaseMainWebClient();
  PostToWeb(true, false, secret);
  ASSERT_TRUE(Pump([&] { return logs.Count("exe js fun fail, js fun is null") == 1; }));
  ASSERT_TRUE(Pump([&] { return logs.Count("exe js fun fail, client is null js:type:login-token len:") == 1; }));
  // Checked only after both log lines have arrived, since an absence proves nothing before that.
  // The log names the message's type and length in place of its body.
  EXPECT_EQ(logs.Count("s3cr3t"), 0);
}

TEST_P(PostToWebPageTest, SendBeforeTheBrowserExistsIsLogged) {
  TAVRO_DRIVER_ONLY("failure to make a browser");
  // Must come before Open, which starts making the browser. The dialog then has a client but no
  // browser.
  ceftest::FailNextBrowserCreations(1);
  Open();
  PostToWeb(true, false, R"({"type":"early"})");
  // The length is that of the whole JSON text: {"type":"early"} is 16 characters.
  EXPECT_TRUE(Pump([&] { return logs.Count("exe js fun fail, brower is null js:type:early len:16") == 1; }));
}

TEST_P(PostToWebPageTest, WindowMessagesGoToTheirChildWindowOrElseToTheMainPage) {
  auto mainBrowser = OpenWithBrowser();
  CChildWebDlg* child = OpenChild("w1");
  ASSERT_NE(child, nullptr);
  auto childBrowser = ChildBrowser(child);
  ASSERT_NE(childBrowser, nullptr);
  ASSERT_TRUE(ceftest::WaitForLoad(childBrowser, pagebackends::kPageWaitMs));

  EXPECT_EQ(GetWebWindowHwnd("w1"), child->m_hWnd);
  // An unknown id gives the main window's handle, not null, matching where PostToWebWindow sends
  // such a message.
  EXPECT_EQ(GetWebWindowHwnd("nope"), dlg->m_hWnd);

  for (int i = 0; i < 50; ++i) PostToWebWindow(R"({"type":"c","data":)" + std::to_string(i) + "}", true, false, "w1");
  PostToWebWindow(R"({"type":"unknown"})", true, false, "nope");
  // Uploads reach a macro record's window through the window's upload link.
  static_cast<UploadPage&>(*dlg).PostToWebWindow(R"({"type":"upload"})", true, false, "w1");
  // 50 numbered messages plus the upload make 51. The upload was sent last and must be at index
  // 50, so order holds across both ways of sending.
  ASSERT_TRUE(Pump([&] { return ceftest::Native2Web(childBrowser).size() == 51; }));
  auto toChild = ceftest::Native2Web(childBrowser);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(toChild[i], R"({"type":"c","data":)" + std::to_string(i) + "}");
  EXPECT_EQ(toChild[50], R"({"type":"upload"})");
  ASSERT_TRUE(Pump([&] { return ceftest::Native2Web(mainBrowser).size() == 1; }));
  EXPECT_EQ(ceftest::Native2Web(mainBrowser)[0], R"({"type":"unknown"})");
}

TEST_F(PostToWebTest, OpenNewUrlLoadsIntoTheMainFrameOrLogsWhatIsMissing) {
  Open();
  dlg->ReleaseMainWebClient();
  dlg->OpenNewUrl("http://127.0.0.1:1/a?token=s3cr3t");
  // The logged address ends before the question mark, which keeps the token in the query out of
  // the log.
  EXPECT_EQ(logs.Count("open new url fail, client is null,url:http://127.0.0.1:1/a"), 1);
  EXPECT_EQ(logs.Count("s3cr3t"), 0);
}

TEST_P(PostToWebPageTest, OpenNewUrlWithABrowser) {
  tavro_test::LoopbackServer other;  // a page that loads on either backend
  other.server().Get("/other", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>other</html>", "text/html");
  });
  ASSERT_TRUE(other.Start());
  const std::string url = other.Url("/other");
  auto browser = OpenWithBrowser();
  dlg->OpenNewUrl(url);
  EXPECT_TRUE(Pump(
      [&] {
        // A load is recorded with a state, so a record of this URL counts only once it is Loaded.
        for (auto& l : ceftest::Loads())
          if (l.url == url && l.state == ceftest::LoadRecord::State::Loaded) return true;
        return false;
      },
      pagebackends::kPageWaitMs));
  EXPECT_EQ(logs.Count("open new url succ,url:" + url), 1);
}

TAVRO_ON_EACH_BACKEND(PostToWebPageTest);

// ---- child web windows ----

TEST_F(PostToWebTest, ChildWindowRequestsWithMissingPartsOpenNothing) {
  Open();
  struct Case {
    std::string text;
    const char* log;
  };
  for (const Case& c :
       {Case{R"({"type":"request-open-new-window"})", "request open new window err, msg:"},
        Case{R"({"type":"request-open-new-window","data":{"urlSuffix":"#/a","windowId":"w","width":0,"height":5}})",
             "request open new window err,the parameters are indeed"},
        Case{R"({"type":"request-open-new-window","data":{"urlSuffix":"","windowId":"w","width":5,"height":5}})",
             "request open new window err,the parameters are indeed"},
        // Secrets in the message never reach the log.
        Case{R"({"type":"request-open-new-window","token":"t-SECRET","userInfo":{"name":"u-SECRET"}})",
             "request open new window err, msg:"},
        Case{R"({"type":"request-open-new-window","data":{"urlSuffix":"#/a","auth_params":"a-SECRET","token":"d-SECRET"}})",
             "request open new window err,the parameters are indeed"}}) {
    neb::CJsonObject message;
    message.Parse(c.text);
    dlg->OpenChildWebWindow(message, c.text);
  }
  // The first and fourth cases have no data object at all. The other three have one, but with a
  // zero width, an empty urlSuffix, or no windowId and size, and are counted on the next line.
  EXPECT_EQ(logs.Count("request open new window err, msg:"), 2);
  EXPECT_EQ(logs.Count("request open new window err,the parameters are indeed"), 3);
  EXPECT_EQ(logs.Count("SECRET"), 0);
  EXPECT_EQ(MainDlgTestPeer::ChildWebWindowCount(*dlg), 0u);
}

TEST_F(PostToWebTest, ChildWindowIsScaledCentredOpenedOnceAndClosedById) {
  // 144 DPI is 1.5 times the base of 96, so the requested 800 x 600 must become 1200 x 900 below.
  win32test::SetMonitors({win32test::MakeMonitor({0, 0, 3840, 2160}, 40, 144)});
  Open();
  CChildWebDlg* child = OpenChild("w1", 800, 600);
  ASSERT_NE(child, nullptr);
  HWND hwnd = child->m_hWnd;
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetWindow(hwnd, GW_OWNER), dlg->m_hWnd);
  RECT main{}, rc{};
  GetWindowRect(dlg->m_hWnd, &main);
  GetWindowRect(hwnd, &rc);
  EXPECT_EQ(rc.right - rc.left, 1200);
  EXPECT_EQ(rc.bottom - rc.top, 900);
  // Centred on the main window, not on the monitor: 600 and 450 are half the scaled width and
  // height.
  EXPECT_EQ(rc.left, main.left + (main.right - main.left) / 2 - 600);
  EXPECT_EQ(rc.top, main.top + (main.bottom - main.top) / 2 - 450);

  ShowWindow(hwnd, SW_HIDE);
  EXPECT_EQ(OpenChild("w1", 100, 100), child);  // shown again, not resized
  EXPECT_TRUE(IsWindowVisible(hwnd));
  GetWindowRect(hwnd, &rc);
  EXPECT_EQ(rc.right - rc.left, 1200);

  dlg->CloseChildWebWindow("w1", false);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(MainDlgTestPeer::ChildWebWindowCount(*dlg), 0u);
  dlg->CloseChildWebWindow("w1", false);  // no longer there: nothing

  ASSERT_NE(OpenChild("a"), nullptr);
  ASSERT_NE(OpenChild("b"), nullptr);
  // Both handles are taken before the close, because the child objects must not be used after it.
  HWND a = Child("a")->m_hWnd, b = Child("b")->m_hWnd;
  // With true, all child windows close and the empty id selects none; the repeat below shows that
  // this is also accepted when none is open.
  dlg->CloseChildWebWindow("", true);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(MainDlgTestPeer::ChildWebWindowCount(*dlg), 0u);
  dlg->CloseChildWebWindow("", true);
}

TEST_F(PostToWebTest, BrowserHostWindowsAreRegisteredAndReplaced) {
  Open();
  // Made-up values, not real windows; they serve only as key and values to compare, and the later
  // registration must win.
  HWND browserWindow = reinterpret_cast<HWND>(0x1234), first = reinterpret_cast<HWND>(0x10),
       second = reinterpret_cast<HWND>(0x20);
  EXPECT_EQ(dlg->FindBrowserHostWindow(browserWindow), nullptr);
  RegisterBrowserHostWindow(browserWindow, first);
  RegisterBrowserHostWindow(browserWindow, second);
  EXPECT_EQ(dlg->FindBrowserHostWindow(browserWindow), second);
}

TEST_F(PostToWebTest, AThrowUnderTheChildWindowLockLeavesTheLockFree) {
  Open();
  ASSERT_NE(OpenChild("w"), nullptr);
  EXPECT_THROW(dlg->WithChildWebWindow("w", [](CChildWebDlg*) { throw std::runtime_error("late"); }),
               std::runtime_error);
  bool found = false;
  // The lookup runs on a second thread because a lock that its owner may take again would let the
  // throwing thread through even if it were still held. The join also makes found readable here.
  std::thread other([&] { dlg->GetChildWebWindowHwnd("w", &found); });  // blocks for good if still held
  other.join();
  EXPECT_TRUE(found);
  dlg->CloseChildWebWindow("w", false);
}
