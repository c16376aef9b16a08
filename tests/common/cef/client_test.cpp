// The browser client against the framework's page driver: page scripts and
// load-end callbacks, pop-ups, context menu, downloads, which pages may use
// the bridge, and what the bridge throws; on chromium, where the page mark
// goes and what may hold a page's requests to the local HTTP server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <win32/fspath.h>
#include <win32/test/clock.h>
#include <win32/test/shell.h>
#include "bridge_fixture.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/MacroCommands.h"
#include "common/commonfun/NamedObjects.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/PageMark.h"
#include "common/sql/Sql.h"
#include "common/task/ThreadStarter.h"
#include "core/test/core_test.h"
#include "include/cef_process_message.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/SettingsStore.h"

using cefbridge::FakeHost;

namespace {

class ClientTest : public cefbridge::PageTest {
 protected:
  std::vector<std::string> ScriptsOf(CefRefPtr<CefBrowser> browser) {
    std::vector<std::string> out;
    for (auto& s : ceftest::Scripts())
      if (s.browserId == browser->GetIdentifier()) out.push_back(s.code);
    return out;
  }
  // Calls the page's web2native; what the main window saw afterwards. A page
  // the render side refuses gets no value.
  std::vector<std::string> PageSends(CefRefPtr<CefBrowser> browser, const std::string& text, bool bridged = true) {
    host->ClearCalls();
    auto r = ceftest::CallFunction(browser, "web2native", {text});
    EXPECT_EQ(r.value, bridged ? ceftest::JsValue(1) : ceftest::JsValue());
    EXPECT_TRUE(ceftest::Flush());
    return host->Calls();
  }
  // The message as a render process that skips its own check would send it.
  std::vector<std::string> RawSends(CefRefPtr<CefBrowser> browser, const std::string& text) {
    host->ClearCalls();
    EXPECT_TRUE(ceftest::RunOnRendererThread([&] {
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("web2native");
      message->GetArgumentList()->SetString(0, text);
      browser->GetMainFrame()->SendProcessMessage(PID_BROWSER, message);
    }));
    EXPECT_TRUE(ceftest::Flush());
    return host->Calls();
  }
};

struct ScriptCase {
  std::wstring name;
  std::string function;  // empty: no script
  bool drop;
};

TEST_F(ClientTest, EveryLoadEndRunsTheClientsPageScriptAndCallback) {
  for (const ScriptCase& c : {ScriptCase{L"MainWebClient", "Main_Cefweb_SendMouseInfo", true},
                              ScriptCase{L"ChildWebClient", "child_cefweb_cendMouseInfo", false},
                              ScriptCase{L"KeyBoardPlanClient", "", false}}) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    loadEnds = 0;
    auto browser = Open(c.name, IndexWindowsPath());
    EXPECT_EQ(client->GetBrowser(), browser);
    auto scripts = ScriptsOf(browser);
    EXPECT_EQ(loadEnds, 1);
    if (c.function.empty()) {
      EXPECT_TRUE(scripts.empty());
      continue;
    }
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find(c.function + "(JSON.stringify(o))"), std::string::npos);
    EXPECT_NE(scripts[0].find("window.addEventListener('dblclick'"), std::string::npos);
    EXPECT_EQ(scripts[0].find("'drop'") != std::string::npos, c.drop);
    ASSERT_TRUE(ceftest::Load(browser, IndexWindowsPath()));
    ASSERT_TRUE(ceftest::Flush());
    EXPECT_EQ(loadEnds, 2);
    EXPECT_EQ(ScriptsOf(browser).size(), 2u);
  }
}

TEST_F(ClientTest, NewTabsAndWindowsOpenInTheSameBrowser) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  for (auto d : {WOD_NEW_FOREGROUND_TAB, WOD_NEW_BACKGROUND_TAB, WOD_NEW_POPUP, WOD_NEW_WINDOW}) {
    const std::string target = "https://example.test/" + std::to_string(d);
    auto r = ceftest::OpenPopup(browser, target, d);
    EXPECT_TRUE(r.cancelled) << d;
    ASSERT_TRUE(ceftest::WaitForLoad(browser));
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), target);
  }
  auto r = ceftest::OpenPopup(browser, "https://example.test/tab", WOD_CURRENT_TAB);
  EXPECT_FALSE(r.cancelled);
  ASSERT_TRUE(r.popup);
  EXPECT_EQ(client->GetBrowser(), browser);  // the pop-up does not take the client's browser
}

struct MenuCase {
  bool debugMarker;
  int flags;
  bool withDefaults;
  bool extended;  // the defaults plus separator, "刷新", "开发者选项"; else no menu
};

TEST_F(ClientTest, ContextMenuOnlyWithTheDebugMarker) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  const auto defaults = ceftest::DefaultPageMenu();
  for (const MenuCase& c :
       {MenuCase{false, CM_TYPEFLAG_PAGE, true, false}, MenuCase{false, CM_TYPEFLAG_FRAME, true, false},
        MenuCase{false, CM_TYPEFLAG_EDITABLE, true, true}, MenuCase{true, CM_TYPEFLAG_PAGE, true, true},
        MenuCase{true, CM_TYPEFLAG_PAGE, false, false}}) {
    if (c.debugMarker)
      root.Write("debug1.txt", "");
    else
      root.Remove("debug1.txt");
    auto items = ceftest::ContextMenu(browser, c.flags, c.withDefaults ? defaults : std::vector<ceftest::MenuItem>{});
    auto expected = std::vector<ceftest::MenuItem>{};
    if (c.extended) {
      expected = defaults;
      expected.push_back({-1, "", true});
      expected.push_back({0, "刷新", false});
      expected.push_back({1, "开发者选项", false});
    }
    EXPECT_EQ(items, expected) << c.debugMarker << " " << c.flags;
  }
  ASSERT_TRUE(ceftest::ContextMenuCommand(browser, CM_TYPEFLAG_PAGE, 1) == false);
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_EQ(ceftest::DevTools().size(), 1u);
}

TEST_F(ClientTest, DownloadsGoThroughTheSaveDialog) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto d = ceftest::Download(browser, "https://example.test/file.bin", L"file.bin");
  EXPECT_TRUE(d.continued);
  EXPECT_TRUE(d.showDialog);
  EXPECT_EQ(d.path, L"file.bin");

  // A download that opened an empty pop-up closes it once complete.
  auto popup = ceftest::OpenPopup(browser, "https://example.test/get", WOD_CURRENT_TAB, false).popup;
  ASSERT_TRUE(popup);
  win32test::ScriptDialogResult(winfs::FromFsPath(root.Root() / "get.bin"));
  EXPECT_TRUE(ceftest::Download(popup, "https://example.test/get", L"get.bin").completed);
  EXPECT_TRUE(ceftest::WaitFor([&] { return ceftest::Browsers().size() == 1; }));
}

TEST_F(ClientTest, OnlyTheClientsOwnPagesReachTheBridge) {
  tavro_test::LogCapture log;
  root.Write("debug1.txt", R"({"main_url":"https://app.example/index.html"})");
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  const std::string pageLoaded = R"({"type":"page-loaded","data":{"token":"s3cr3t"}})";
  const std::vector<std::string> loaded = {"SetPageLoaded", "RestoreShowWindowHotKey", "HideLoadingPicture"};
  EXPECT_EQ(PageSends(browser, pageLoaded), loaded);

  struct OriginCase {
    std::string url;
    bool bridged;
  };
  for (const OriginCase& c :
       {OriginCase{"https://app.example/route?x=1", true}, OriginCase{"https://APP.example:443/other", true},
        OriginCase{"https://app.example.evil.test/", false}, OriginCase{"https://app.example@evil.test/", false},
        OriginCase{"http://app.example/", false}, OriginCase{"file:///Z:/etc/passwd", false}}) {
    ASSERT_TRUE(ceftest::Load(browser, c.url) || c.url.rfind("file:", 0) == 0);
    const std::vector<std::string> expected = c.bridged ? loaded : std::vector<std::string>{};
    EXPECT_EQ(PageSends(browser, pageLoaded, c.bridged), expected) << c.url;
    // The browser side applies the same rule to whatever reaches it.
    EXPECT_EQ(RawSends(browser, pageLoaded), expected) << c.url;
  }

  // A pop-up shares the client but gets no bridge, even on a local page.
  ASSERT_TRUE(ceftest::Load(browser, IndexWindowsPath()));
  auto popup = ceftest::OpenPopup(browser, IndexWindowsPath(), WOD_CURRENT_TAB).popup;
  ASSERT_TRUE(popup && ceftest::WaitForLoad(popup));
  EXPECT_EQ(PageSends(popup, pageLoaded, false), std::vector<std::string>{});
  EXPECT_EQ(RawSends(popup, pageLoaded), std::vector<std::string>{});
  // Each refusal once by the render side and once by the browser side.
  EXPECT_EQ(log.Count("LV_ERR] web2native from a foreign page dropped"), 10);
  EXPECT_EQ(log.Count("s3cr3t"), 0);
}

// The client's own page carries this run's mark to the local HTTP server's
// socket address and nowhere else, not to a name that may resolve elsewhere;
// a foreign page and a pop-up carry none. Its browser holds back only
// requests to the local server for that look.
TEST_F(ClientTest, OnlyOwnPagesCarryTheMarkToTheLocalServer) {
  constexpr int kPort = 17999;
  SetLocalServerPort(kPort);
  struct Forget {
    ~Forget() { ForgetLocalServerPort(kPort); }
  } forget;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto* client = dynamic_cast<CefWebClient*>(browser->GetHost()->GetClient().get());
  ASSERT_NE(client, nullptr);
  std::vector<std::string> addresses;
  for (const CefString& a : client->GetResourceRequestAddresses()) addresses.push_back(a.ToString());
  EXPECT_EQ(addresses, std::vector<std::string>{"http://127.0.0.1:17999/"});

  // The mark a request of the page goes out with ("" for none).
  auto markOf = [](CefRefPtr<CefBrowser> b, const std::string& url) {
    auto headers = ceftest::ResourceRequest(b->GetMainFrame(), url, {{"Accept", "image/*"}});
    if (!headers) return std::string("cancelled");
    std::string mark;
    for (const auto& [name, value] : *headers)
      if (name == kPageMarkHeader) mark = value;
    return mark;
  };
  const std::string local = "http://127.0.0.1:17999/screenshot?deviceId=1";
  EXPECT_EQ(markOf(browser, local), PageMark());
  for (const char* elsewhere : {"http://localhost:17999/screenshot?deviceId=1", "http://[::1]:17999/screenshot",
                                "http://127.0.0.1:17998/screenshot?deviceId=1", "https://127.0.0.1:17999/screenshot",
                                "http://127.0.0.1.evil.example:17999/", "http://evil.example/?http://127.0.0.1:17999/"})
    EXPECT_EQ(markOf(browser, elsewhere), "") << elsewhere;

  ASSERT_TRUE(ceftest::Load(browser, "https://evil.example/"));
  EXPECT_EQ(markOf(browser, local), "");
  ASSERT_TRUE(ceftest::Load(browser, IndexWindowsPath()));
  auto popup = ceftest::OpenPopup(browser, IndexWindowsPath(), WOD_CURRENT_TAB).popup;
  ASSERT_TRUE(popup && ceftest::WaitForLoad(popup));
  EXPECT_EQ(markOf(popup, local), "");
  EXPECT_EQ(markOf(browser, local), PageMark());
}

// Below the maximum of open previews every phone may open; at it only a
// phone whose window is open already.
TEST_F(ClientTest, CanOpenPreviewAtAndBelowTheLimit) {
  tavro_test::UseProcessFolders();  // a list of open phones of this process's own
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto ask = [&](const std::string& text) {
    return ceftest::CallFunction(browser, "web2native", {text}).value.AsString();
  };
  const int max = static_cast<int>(
      ceftest::CallFunction(browser, "web2native", {R"({"type":"request-can-open-max-prev"})"}).value.AsNumber());
  ASSERT_GT(max, 1);
  RemoveOpenDeviceIds(ReadOpenDeviceIds());
  OpenDeviceIds open;
  for (int i = 1; i < max; ++i) open.insert(std::to_string(1000 + i));
  ASSERT_TRUE(AddOpenDeviceIds(open));
  struct Case {
    const char* text;
    const char* below;  // answer with max - 1 phones open
    const char* at;     // answer with max phones open
  };
  const Case cases[] = {
      {R"({"type":"request-can-open-prev","data":{"deviceId":1001}})", "true", "true"},
      {R"({"type":"request-can-open-prev","data":{"deviceId":9999}})", "true", "true"},
      {R"({"type":"request-can-open-prev","data":{"deviceId":5}})", "true", "false"},
      {R"({"type":"request-can-open-prev","data":{"deviceId":"x"}})", "true", "false"},
      {R"({"type":"request-can-open-prev","data":{}})", "true", "true"},
      {R"({"type":"request-can-open-prev"})", "true", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.text), c.below) << c.text;
  ASSERT_TRUE(AddOpenDeviceIds({"9999"}));
  ASSERT_EQ(static_cast<int>(ReadOpenDeviceIds().size()), max);
  for (const Case& c : cases) EXPECT_EQ(ask(c.text), c.at) << c.text;
  RemoveOpenDeviceIds(ReadOpenDeviceIds());
}

// No navigation is cancelled; only a file address off the whitelist has its
// extension looked at, once its trailing separators are gone.
TEST_F(ClientTest, EveryNavigationGoesThroughAndOnlyFilesOffTheWhitelistAreLookedAt) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  for (const char* entry : {"a.test", "kept.html"}) client->AddToDomainWhitelist(entry);
  root.Write("web/web/kept.html", "<html><body>kept</body></html>");
  root.Write("web/web/other.html", "<html><body>other</body></html>");
  tavro_test::LogCapture log;
  struct Case {
    std::string url;
    int suffixLines;  // lines of the extension look-up after this navigation
  };
  const Case cases[] = {
      {"https://a.test/page/", 0},
      {"https://b.test/page", 0},
      {root.FileUrl("web/web/kept.html"), 0},
      {root.FileUrl("web/web/other.html") + "/\\", 1},
  };
  int suffixLines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ceftest::Load(browser, c.url);
    const auto loads = ceftest::Loads();
    ASSERT_FALSE(loads.empty());
    EXPECT_NE(loads.back().state, ceftest::LoadRecord::State::Cancelled);
    suffixLines += c.suffixLines;
    EXPECT_EQ(log.Count("get file suffix file path:"), suffixLines);
  }
  EXPECT_EQ(log.Count("get file suffix fail"), 0);
  for (const std::string& line : log.Lines()) {
    if (line.find("get file suffix file path:") == std::string::npos) continue;
    EXPECT_NE(line.find("other.html,suffix:html"), std::string::npos) << line;
    EXPECT_EQ(line.find("suffix:html/"), std::string::npos) << line;
  }
}

TEST_F(ClientTest, RenderSideAnswersSomeTypesAndForwardsTheRest) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto call = [&](const std::string& text) { return ceftest::CallFunction(browser, "web2native", {text}); };
  const size_t before = ceftest::ProcessMessages().size();

  auto ucid = call(R"({"type":"makeUcid"})");
  EXPECT_EQ(ucid.value.AsString().size(), 32u);
  EXPECT_EQ(call(R"({"type":"request-has-open-prev"})").value, ceftest::JsValue(R"({"data":[]})"));
  EXPECT_EQ(call(R"({"type":"request-can-open-prev"})").value, ceftest::JsValue("true"));
  EXPECT_EQ(call(R"({"type":"encrypt","data":5})").value, ceftest::JsValue(""));
  auto encrypted = call(R"({"type":"encrypt","data":"hello"})").value.AsString();
  EXPECT_EQ(call(R"({"type":"decrypt","data":")" + encrypted + R"("})").value, ceftest::JsValue("hello"));
  EXPECT_TRUE(call("hello").value.IsUndefined());
  EXPECT_TRUE(call(R"({"type":""})").value.IsUndefined());
  auto getMousedown = ceftest::CallFunction(browser, "getMousedown", {});
  EXPECT_TRUE(getMousedown.found);
  EXPECT_TRUE(getMousedown.value.IsUndefined());
  EXPECT_EQ(ceftest::ProcessMessages().size(), before);  // none of these left the page

  EXPECT_EQ(call(R"({"type":"window-min"})").value, ceftest::JsValue(1));
  ASSERT_TRUE(ceftest::Flush());
  auto messages = ceftest::ProcessMessages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_EQ(messages.back().name, "web2native");
  EXPECT_EQ(messages.back().args, std::vector<std::string>{R"({"type":"window-min"})"});
  EXPECT_TRUE(ceftest::WaitFor([&] { return IsIconic(mainWindow) != FALSE; }));
}

// ---- what the bridge throws ----

// A main window whose page-loaded call throws what the test gives.
class ThrowingHost : public FakeHost {
 public:
  ThrowingHost(HWND window, std::function<void()> thrower) : FakeHost(window), thrower_(std::move(thrower)) {}
  void SetPageLoaded() override { thrower_(); }

 private:
  std::function<void()> thrower_;
};

// The lines that report a message whose handling threw.
std::vector<std::string> ExceptLines(tavro_test::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.Lines())
    if (line.find("web2native except") != std::string::npos) out.push_back(line.substr(line.find("LV_")));
  return out;
}

// Whatever the dispatcher throws is logged as one line with the message's
// type and length, never its text or what the exception says; the client
// goes on.
TEST_F(ClientTest, WhatTheBridgeThrowsIsLoggedByTheMessagesTypeAndLength) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  const std::string text = R"({"type":"page-loaded","data":{"token":"s3cr3t"}})";
  const std::string line = "LV_INFO] web2native except:page-loaded len:" + std::to_string(text.size()) + "\r\n";
  struct Case {
    const char* what;
    std::function<void()> thrower;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("refused for s3cr3t"); }},
      {"a throw of another kind", [] { throw 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThrowingHost throwing(mainWindow, c.thrower);
    SetBridgeHost(&throwing);
    tavro_test::LogCapture log;
    EXPECT_EQ(ceftest::CallFunction(browser, "web2native", {text}).value, ceftest::JsValue(1));
    EXPECT_TRUE(ceftest::Flush());
    SetBridgeHost(host.get());
    EXPECT_EQ(ExceptLines(log), std::vector<std::string>{line});
    EXPECT_EQ(log.Count("s3cr3t"), 0);
  }
  EXPECT_EQ(PageSends(browser, text),
            (std::vector<std::string>{"SetPageLoaded", "RestoreShowWindowHotKey", "HideLoadingPicture"}));
}

// A repeated macro play whose loop thread cannot start: the thread's error
// reaches the dispatcher's caller, which logs its one line; no loop runs and
// no phone plays.
TEST_F(ClientTest, AMacroLoopThatCannotStartIsLoggedByTheBridgesCaller) {
  tavro_test::UseProcessFolders();
  g_instanceSuffix.clear();
  PathMgr::Instance()->CreateAppDirs();
  ASSERT_TRUE(Sql::Instance()->Open(""));
  struct Close {
    ~Close() {
      RefuseThreadStarts(L"");
      Sql::Instance()->Close();
      tavro_test::ResetSettingsCache();
    }
  } close;
  ASSERT_EQ(Sql::Instance()->Set("login-useruid", "u1"), 0);
  ASSERT_EQ(Sql::Instance()->Set("login-usertoken", "t1"), 0);
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  coretest::ClearJournal();
  RefuseThreadStarts(L"macro loop");
  tavro_test::LogCapture log;
  const std::string text = R"({"type":"request-start-macro-command","data":{"macroRecordUcid":"rec-1",)"
                           R"("cycleNumbe":3,"macroRecordTimeLen":20,"cycleInterval":5,)"
                           R"("deviceArr":[{"deviceid":3,"ip":"10.0.0.3","port":9003}]}})";
  EXPECT_EQ(ceftest::CallFunction(browser, "web2native", {text}).value, ceftest::JsValue(1));
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_EQ(ExceptLines(log), std::vector<std::string>{"LV_INFO] web2native except:request-start-macro-command len:" +
                                                       std::to_string(text.size()) + "\r\n"});
  EXPECT_EQ(log.Count("loop thread"), 0);
  EXPECT_EQ(MacroLoopsRunning(), 0);
  EXPECT_TRUE(coretest::CallsOf("qv_core_execute_macro").empty());
  CefWebClient::ExecuteMacroCommand(false, R"({"type":"request-stop-macro-command"})");  // forgets the phone kept
}

// ---- on chromium ----

// The page of the web package looks at pictures and counts those it is done with.
constexpr char kLookingPage[] = R"(<html><body><script>
var looked = 0;
function look(url) { var i = new Image(); i.onload = i.onerror = function () { looked++; }; i.src = url; return 1; }
function lookedAt() { return looked; }
</script></body></html>)";

// The marks a server's "/screenshot" requests carried ("" for none), in order.
class MarksSeen {
 public:
  explicit MarksSeen(tavro_test::LoopbackServer& server) {
    server.server().Get("/screenshot", [marks = marks_](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(marks->lock);
      marks->seen.push_back(req.get_header_value(kPageMarkHeader));
      // Closed at once: a connection the browser keeps would hold the server's
      // end until its keep-alive runs out.
      res.set_header("Connection", "close");
      res.set_content("x", "image/jpeg");
    });
  }
  std::vector<std::string> operator()() const {
    std::lock_guard<std::mutex> g(marks_->lock);
    return marks_->seen;
  }

 private:
  struct Shared {
    std::mutex lock;
    std::vector<std::string> seen;
  };
  std::shared_ptr<Shared> marks_ = std::make_shared<Shared>();
};

// Whether a program of the user could listen on the IPv6 loopback address.
bool HasIpv6Loopback() {
  const int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return bound;
}

// The client's main page from the web package on chromium, the local HTTP
// server's port set before its browser is made.
class ClientChromiumTest : public ClientTest {
 protected:
  void SetUp() override {
    backend = ceftest::Backend::Chromium;
    tavro_test::UseProcessFolders();  // the open phones' list and lock of this process's own
    ClientTest::SetUp();
  }
  void TearDown() override {
    if (port > 0) ForgetLocalServerPort(port);
    ClientTest::TearDown();
  }
  CefRefPtr<CefBrowser> OpenLookingPage(int localServerPort) {
    port = localServerPort;
    SetLocalServerPort(port);
    root.Write("web/web/index.html", kLookingPage);
    return Open(L"MainWebClient", IndexWindowsPath());
  }
  // The page looks at url; true once it is done with the picture.
  bool Looks(CefRefPtr<CefBrowser> browser, const std::string& url) {
    const double before = ceftest::CallFunction(browser, "lookedAt", {}, pagebackends::kPageWaitMs).value.AsNumber();
    if (ceftest::CallFunction(browser, "look", {url}, pagebackends::kPageWaitMs).value != ceftest::JsValue(1))
      return false;
    return tavro_test::Eventually(
        [&] {
          return ceftest::CallFunction(browser, "lookedAt", {}, pagebackends::kPageWaitMs).value.AsNumber() > before;
        },
        std::chrono::milliseconds(pagebackends::kPageWaitMs));
  }

  int port = 0;
};

// Chromium asks [::1] first for "localhost": another program listening there
// at the local server's port gets the own page's request for "localhost",
// but never the mark, which goes only to 127.0.0.1.
TEST_F(ClientChromiumTest, TheMarkNeverReachesAnotherListenerOfLocalhost) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here: nothing can listen on [::1]";
  tavro_test::LoopbackServer local, other;
  const MarksSeen localMarks(local), otherMarks(other);
  ASSERT_TRUE(local.Start());
  ASSERT_TRUE(other.Start("::1", local.port())) << "[::1]:" << local.port() << " is taken";
  auto browser = OpenLookingPage(local.port());
  ASSERT_TRUE(browser);

  ASSERT_TRUE(Looks(browser, "http://localhost:" + std::to_string(port) + "/screenshot?deviceId=1"));
  EXPECT_EQ(otherMarks(), std::vector<std::string>{""});
  EXPECT_EQ(localMarks(), std::vector<std::string>{});
  ASSERT_TRUE(Looks(browser, local.Url("/screenshot?deviceId=1")));
  EXPECT_EQ(localMarks(), std::vector<std::string>{PageMark()});
  EXPECT_EQ(otherMarks(), std::vector<std::string>{""});
}

// While another instance holds the open phones' lock, a phone open waits for
// it on the browser's UI thread (its bound never ends on the virtual clock);
// the own page's pictures still come at once with the mark, and the open
// goes on once the lock is let go.
TEST_F(ClientChromiumTest, AHeldOpenPhonesLockHoldsNoPictureOfTheOwnPage) {
  tavro_test::LoopbackServer local;
  const MarksSeen marks(local);
  ASSERT_TRUE(local.Start());
  auto browser = OpenLookingPage(local.port());
  ASSERT_TRUE(browser);
  // The other instance's hold, let go at the latest when the case ends.
  struct Held {
    HANDLE lock = CreateMutexW(nullptr, FALSE, kOpenDeviceLockName);
    bool held = WaitForSingleObject(lock, 0) == WAIT_OBJECT_0;
    void LetGo() {
      if (std::exchange(held, false)) ReleaseMutex(lock);
    }
    ~Held() {
      LetGo();
      CloseHandle(lock);
      win32test::UseRealClock();
    }
  } other;
  ASSERT_TRUE(other.held);
  win32test::UseVirtualClock(1700000000);

  const uint64_t waits = win32test::TimedWaitsBegun();
  EXPECT_EQ(ceftest::CallFunction(browser, "web2native", {R"({"type":"cloudphone-open","data":{"deviceid":77}})"},
                                  pagebackends::kPageWaitMs)
                .value,
            ceftest::JsValue(1));
  ASSERT_TRUE(tavro_test::Eventually([&] { return win32test::TimedWaitsBegun() > waits; }));
  ASSERT_TRUE(Looks(browser, local.Url("/screenshot?deviceId=77")));
  EXPECT_EQ(marks(), std::vector<std::string>{PageMark()});
  EXPECT_TRUE(host->Opens().empty());  // still waiting for the lock

  other.LetGo();
  EXPECT_TRUE(tavro_test::Eventually([&] { return host->Opens().size() == 1; }));
}

}  // namespace
