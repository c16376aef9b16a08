// The bridge dispatcher's messages for the main window, against a recording
// main window; and the same messages sent by a page's script on each backend.
#include <gtest/gtest.h>
#include <win32/fspath.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bridge_fixture.h"
#include "common/ProcessLifetime.h"
#include "common/cef/MainFrameScript.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"

using cefbridge::FakeHost;

namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<FakeHost>(window);
    SetBridgeHost(host.get());
    client = new CefWebClient();
  }
  void TearDown() override {
    SetBridgeHost(nullptr);
    DestroyWindow(window);
  }
  std::vector<std::string> Send(const std::string& text) {
    host->ClearCalls();
    client->Web2Native(text, nullptr);
    return host->Calls();
  }
  // The WM_SIZE messages waiting in the main window's queue (this thread's),
  // as "WM_SIZE <wParam> <lParam>"; they are taken out.
  std::vector<std::string> TakePostedSizes() {
    std::vector<std::string> sizes;
    MSG msg;
    while (PeekMessageW(&msg, window, WM_SIZE, WM_SIZE, PM_REMOVE))
      sizes.push_back("WM_SIZE " + std::to_string(msg.wParam) + " " + std::to_string(msg.lParam));
    return sizes;
  }

  cefbridge::DataRoot root;
  HWND window = nullptr;
  std::unique_ptr<FakeHost> host;
  CefRefPtr<CefWebClient> client;
};

using Calls = std::vector<std::string>;

struct MessageCase {
  std::string text;
  Calls calls;
};

TEST_F(BridgeTest, MainWindowMessagesReachTheMainWindow) {
  const std::string openChild = R"({"type":"request-open-new-window","data":{"urlSuffix":"#/a","windowId":"w1"}})";
  const std::vector<MessageCase> cases = {
      {R"({"type":"page-loaded"})", {"SetPageLoaded", "RestoreShowWindowHotKey", "HideLoadingPicture"}},
      {R"({"type":"showWindFrame","data":{"value":true}})", {"ShowTitleBar 1"}},
      {R"({"type":"showWindFrame","data":{"value":false}})", {"ShowTitleBar 0"}},
      {R"({"type":"showWindFrame"})", {"ShowTitleBar 0"}},
      {openChild, {"OpenChildWebWindow w1 " + openChild}},
      {R"({"type":"window-close","data":{"windowId":"w1"}})", {"CloseChildWebWindow w1 0"}},
      {R"({"type":"window-close","data":{"windowId":"","closeMainWindow":false}})", {"RequestClose"}},
      {R"({"type":"window-close"})", {"RequestClose"}},
      {R"({"type":"close-all-cloudphone"})", {"CloseAllPreviews"}},
      {R"({"type":"change-wnd-size","data":{"w":1}})", {}},
      // Types are compared exactly.
      {R"({"type":"Page-Loaded"})", {}},
      {R"({"type":"no-such-type"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Send(c.text), c.calls) << c.text;
}

TEST_F(BridgeTest, WindowCloseWithoutTargetFollowsTheCloseToTraySetting) {
  SqlTestPeer::SetClosePanelMin(*Sql::Instance(), true);
  EXPECT_EQ(Send(R"({"type":"window-close","data":{"windowId":""}})"), Calls{"ShowMainWindow 0"});
  SqlTestPeer::SetClosePanelMin(*Sql::Instance(), false);
}

// A change also posts the main window a WM_SIZE (0, 0), so it lays itself out
// at the new size; an unchanged state posts nothing.
TEST_F(BridgeTest, LoginStateResizesOnlyOnAChange) {
  TakePostedSizes();  // none is the bridge's yet
  const Calls relayout{"WM_SIZE 0 0"};
  EXPECT_EQ(Send(R"({"type":"loginState","data":{"value":true}})"), (Calls{"SetLoggedIn 1", "ResizeToScale"}));
  EXPECT_EQ(TakePostedSizes(), relayout);
  EXPECT_EQ(Send(R"({"type":"loginState","data":{"value":true}})"), Calls{});
  EXPECT_EQ(TakePostedSizes(), Calls{});
  EXPECT_EQ(Send(R"({"type":"loginState"})"), (Calls{"SetLoggedIn 0", "ResizeToScale"}));
  EXPECT_EQ(TakePostedSizes(), relayout);
}

TEST_F(BridgeTest, StartUpdateMarksTheUpdateAndCloses) {
  g_updatePending = false;
  EXPECT_EQ(Send(R"({"type":"start-update"})"), Calls{"RequestClose"});
  EXPECT_TRUE(g_updatePending);
}

TEST_F(BridgeTest, MessagesWithoutMainWindowOrTypeAreDroppedWithALogLine) {
  tavro_test::LogCapture log;
  const std::string secret = R"({"type":"page-loaded","data":{"token":"s3cr3t"}})";
  host->SetWindow(nullptr);
  EXPECT_EQ(Send(secret), Calls{});
  host->SetWindow(window);
  EXPECT_EQ(Send("not json s3cr3t"), Calls{});
  EXPECT_EQ(Send(R"({"type":5,"data":{"token":"s3cr3t"}})"), Calls{});
  EXPECT_EQ(log.Count("main wnd is not exist"), 1);
  EXPECT_EQ(log.Count("web2native, json parse err"), 1);
  EXPECT_EQ(log.Count("web2native, json type is null"), 1);
  EXPECT_EQ(log.Count("s3cr3t"), 0);  // texts that may hold tokens stay out of the log
}

constexpr int kPoolWorkers = 2;

// The task pool, the instance's folders and its settings store, as start-up
// makes them.
bool StartInstanceStore() {
  tavro_test::UseProcessFolders();
  tavro_test::UseTaskPool(kPoolWorkers);
  PathMgr::Instance()->CreateAppDirs();
  return Sql::Instance()->Open("");
}

class BridgeSetTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    ASSERT_TRUE(StartInstanceStore());
  }
  void TearDown() override {
    DrainPool();               // a store task still logging must not meet the end of the process
    Sql::Instance()->Close();  // its folder goes with the test's data root
    BridgeTest::TearDown();
  }
  // Returns once every task queued earlier has ended.
  static void DrainPool() { cefbridge::DrainTaskPool(kPoolWorkers); }
  std::string Stored(const char* key) {
    std::string value;
    Sql::Instance()->Get(key, &value);
    return value;
  }
  // Waits for the pool's store task of the last "set".
  void WaitStored(const char* key, const std::string& value) {
    tavro_test::Eventually([&] { return Stored(key) == value; });
    EXPECT_EQ(Stored(key), value) << key;
  }
};

TEST_F(BridgeSetTest, CloudphoneSizeResizesClampedAndStoresTheText) {
  struct SizeCase {
    std::string value;  // JSON value
    int size;
    std::string stored;
  };
  const std::vector<SizeCase> cases = {
      {R"("80")", 150, "80"},   {R"("1200")", 999, "1200"}, {R"("640")", 640, "640"},
      {R"("6a0")", 480, "6a0"}, {R"("")", 480, ""},         {"500", 480, ""},
      // The value counts, not the length of its text; no length overflows.
      {R"("00200")", 200, "00200"},
      {R"("00100")", 150, "00100"},
      {R"("0000000000000000000000000000000700")", 700, "0000000000000000000000000000000700"},
      {R"("99999999999999999999999999999999999")", 999, "99999999999999999999999999999999999"},
  };
  for (const auto& c : cases) {
    Sql::Instance()->Set("cloudphone-size", "x");
    client->Web2Native(R"({"type":"set","data":{"key":"cloudphone-size","value":)" + c.value + "}}", nullptr);
    WaitStored("cloudphone-size", c.stored);
    EXPECT_EQ(host->Calls().back(), "ResizePreviews " + std::to_string(c.size)) << c.value;
    host->ClearCalls();
  }
}

TEST_F(BridgeSetTest, TestSynRecvSetsTheFlagAndStoresNothing) {
  Sql::Instance()->SetTestSynRecv(false);
  Send(R"({"type":"set","data":{"key":"test-syn-recv","value":"on"}})");
  EXPECT_TRUE(Sql::Instance()->TestSynRecv());
  Send(R"({"type":"set","data":{"key":"test-syn-recv","value":"yes"}})");
  EXPECT_FALSE(Sql::Instance()->TestSynRecv());
  Send(R"({"type":"set","data":{"key":"other-key","value":"v"}})");
  WaitStored("other-key", "v");
  EXPECT_EQ(Stored("test-syn-recv"), "");
}

TEST_F(BridgeSetTest, ThePageCannotWriteTheServiceKeyLimitsOrAddresses) {
  tavro_test::LogCapture log;
  struct KeyCase {
    const char* key;
    bool refused;
    const char* value;  // secrets and refused values must not reach the log
  };
  const KeyCase cases[] = {
      {"storage-public-key", true, "s3cr3t"}, {"macro-record-password", true, "s3cr3t"},
      {"max-extract-size", true, "s3cr3t"},   {"server-url-prefix", true, "s3cr3t"},
      {"login-userpwd", false, "s3cr3t"},     {"login-usertoken", false, "s3cr3t"},
      {"login-userphone", false, "s3cr3t"},   {"login-useruid", false, "uid-9"},
  };
  for (const KeyCase& c : cases) ASSERT_EQ(Sql::Instance()->Set(c.key, "before"), 0) << c.key;
  for (const KeyCase& c : cases) {
    Send(std::string(R"({"type":"set","data":{"key":")") + c.key + R"(","value":")" + c.value + R"("}})");
    if (c.refused) {
      EXPECT_EQ(Stored(c.key), "before") << c.key;  // refused at once, nothing queued
    }
  }
  DrainPool();
  for (const KeyCase& c : cases) EXPECT_EQ(Stored(c.key), c.refused ? "before" : c.value) << c.key;
  EXPECT_EQ(log.Count("LV_ERR] set of key refused, the page may not write it:"), 4);
  EXPECT_EQ(log.Count("LV_ERR] set of key refused, the page may not write it:max-extract-size"), 1);
  EXPECT_EQ(log.Count("LV_ERR] set of key refused, the page may not write it:server-url-prefix"), 1);
  EXPECT_EQ(log.Count("s3cr3t"), 0);
}

// The own pages are the login screen: what they store of the user is read
// back as it was written, kept in config.db only through the data
// protection, and never logged, also where the message itself is logged.
TEST_F(BridgeSetTest, TheLoginPageKeepsItsCredentialsProtectedAndUnlogged) {
  tavro_test::LogCapture log;
  const std::map<std::string, std::string> sent = {
      {"login-useruid", "uid-4711"}, {"login-userpwd", "pwd-Pl41n"}, {"login-usertoken", "tok-Pl41n-99"}};
  for (const auto& [key, value] : sent)
    Send(R"({"type":"set","data":{"key":")" + key + R"(","value":")" + value + R"("}})");
  host->SetWindow(nullptr);  // logged whole by the dispatcher
  Send(R"({"type":"set","data":{"key":"login-usertoken","value":"tok-Pl41n-99"}})");
  host->SetWindow(window);
  DrainPool();
  for (const auto& [key, value] : sent) EXPECT_EQ(Stored(key.c_str()), value) << key;

  const std::map<std::string, std::string> rows =
      tavro_test::StoredRows(winfs::ToFsPath(PathMgr::Instance()->GetLogPath() + L"config.db").string());
  ASSERT_EQ(rows.count("login-usertoken"), 1u);
  for (const auto& [key, value] : rows) {
    EXPECT_EQ(value.find("Pl41n"), std::string::npos) << key;  // neither secret in plain text
  }
  EXPECT_EQ(rows.at("login-useruid"), "uid-4711");
  EXPECT_EQ(log.Count("main wnd is not exist: "), 1);
  EXPECT_EQ(log.Count("Pl41n"), 0);
}

// The page's script calls web2native on the local web package; a page from
// another origin in the same browser finds no bridge.
class BridgePageTest : public cefbridge::PageTest, public pagebackends::OnBackend {
 protected:
  BridgePageTest() { backend = GetParam(); }
  void SetUp() override {
    ASSERT_TRUE(StartInstanceStore());
    ASSERT_EQ(Sql::Instance()->Set("sys_locale", "zh-CN"), 0);
    PageTest::SetUp();
  }
  void TearDown() override {
    PageTest::TearDown();
    cefbridge::DrainTaskPool(kPoolWorkers);
    Sql::RenderInstance()->Close();
    Sql::Instance()->Close();  // its folder goes with the test's data root
  }
  ceftest::JsValue Web2Native(CefRefPtr<CefFrame> frame, const std::string& text) {
    return ceftest::CallFunction(frame, "web2native", {text}).value;
  }
  // What the main window was asked for by one message: a marker message sent
  // after it from the same page arrives after it.
  Calls CallsOf(CefRefPtr<CefFrame> frame, const std::string& text) {
    host->ClearCalls();
    EXPECT_EQ(Web2Native(frame, text), ceftest::JsValue(1)) << text;
    EXPECT_EQ(Web2Native(frame, kMarker), ceftest::JsValue(1));
    EXPECT_TRUE(ceftest::WaitFor([&] { return !host->Calls().empty() && host->Calls().back() == "CloseAllPreviews"; }));
    Calls calls = host->Calls();
    if (!calls.empty()) calls.pop_back();
    return calls;
  }
  std::string Stored(const char* key) {
    std::string value;
    Sql::Instance()->Get(key, &value);
    return value;
  }
  static constexpr char kMarker[] = R"({"type":"close-all-cloudphone"})";
};

TEST_P(BridgePageTest, PageMessagesReachTheMainWindowInOrder) {
  auto frame = Open(L"MainWebClient", IndexWindowsPath())->GetMainFrame();
  const std::string openChild = R"({"type":"request-open-new-window","data":{"urlSuffix":"#/a","windowId":"w1"}})";
  const std::vector<MessageCase> cases = {
      {R"({"type":"page-loaded"})", {"SetPageLoaded", "RestoreShowWindowHotKey", "HideLoadingPicture"}},
      {R"({"type":"showWindFrame","data":{"value":true}})", {"ShowTitleBar 1"}},
      {R"({"type":"showWindFrame","data":{"value":false}})", {"ShowTitleBar 0"}},
      {openChild, {"OpenChildWebWindow w1 " + openChild}},
      {R"({"type":"window-close","data":{"windowId":"w1"}})", {"CloseChildWebWindow w1 0"}},
      {R"({"type":"loginState","data":{"value":true}})", {"SetLoggedIn 1", "ResizeToScale"}},
      {R"({"type":"no-such-type","data":"中文"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CallsOf(frame, c.text), c.calls) << c.text;
}

TEST_P(BridgePageTest, GetIsAnsweredInThePageAndSetIsStored) {
  auto frame = Open(L"MainWebClient", IndexWindowsPath())->GetMainFrame();
  struct GetCase {
    std::string key;
    ceftest::JsValue answer;
  };
  for (const GetCase& c : {GetCase{"sys_locale", "zh-CN"}, GetCase{"never-set", ""}})
    EXPECT_EQ(Web2Native(frame, R"({"type":"get","data":{"key":")" + c.key + R"("}})"), c.answer) << c.key;

  EXPECT_EQ(CallsOf(frame, R"({"type":"set","data":{"key":"login-userphone","value":"138"}})"), Calls{});
  cefbridge::DrainTaskPool(kPoolWorkers);
  EXPECT_EQ(Stored("login-userphone"), "138");
  EXPECT_EQ(Web2Native(frame, R"({"type":"get","data":{"key":"login-userphone"}})"), ceftest::JsValue("138"));
  CallsOf(frame, R"({"type":"set","data":{"key":"max-extract-size","value":"1"}})");
  cefbridge::DrainTaskPool(kPoolWorkers);
  EXPECT_EQ(Stored("max-extract-size"), "");
}

// Page script gets what the render side answers, and only what it forwards
// reaches the browser side; on chromium the forwarded calls do not wait for
// the client, which must not change either.
TEST_P(BridgePageTest, WindowFunctionsReturnWhatTheRenderSideAnswersAndForwardOnlyWhatItPassesOn) {
  auto frame = Open(L"MainWebClient", IndexWindowsPath())->GetMainFrame();
  struct CallCase {
    std::string function;
    ceftest::JsValue argument;
    ceftest::JsValue answer;
    bool forwarded;
  };
  const std::vector<CallCase> cases = {
      {"web2native", R"({"type":"get","data":{"key":"sys_locale"}})", "zh-CN", false},
      {"web2native", R"({"type":"get"})", ceftest::JsValue(), false},
      {"web2native", R"({"type":"decrypt","data":""})", "", false},
      {"web2native", R"({"type":"page-loaded"})", 1, true},
      {"web2native", R"({"type":"no-such-type","data":{"type":"get"}})", 1, true},
      {"web2native", R"({"type":"中文"})", 1, true},
      {"web2native", "not json", ceftest::JsValue(), false},
      {"web2native", R"({"type":""})", ceftest::JsValue(), false},
      {"web2native", R"({"type":5})", ceftest::JsValue(), false},
      {"web2native", R"([{"type":"page-loaded"}])", ceftest::JsValue(), false},
      {"web2native", 5, ceftest::JsValue(), false},
      {"Main_Cefweb_SendMouseInfo", R"({"x":1})", 1, true},
      {"getMousedown", "x", ceftest::JsValue(), false},
  };
  auto sent = [&](const CallCase& c) {
    int n = 0;
    for (const auto& m : ceftest::ProcessMessages())
      n += m.frameId == frame->GetIdentifier() && m.name == c.function && m.args.size() == 1 &&
           c.argument.type() == ceftest::JsValue::Type::String && m.args[0] == c.argument.AsString();
    return n;
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.function + " " + c.argument.Json());
    const int before = sent(c);
    const ceftest::CallResult r = ceftest::CallFunction(frame, c.function, {c.argument});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.value, c.answer);
    EXPECT_TRUE(r.exception.empty());
    ASSERT_TRUE(ceftest::Flush());
    EXPECT_EQ(sent(c) - before, c.forwarded ? 1 : 0);
  }
}

TEST_P(BridgePageTest, AForeignPageInTheSameBrowserGetsNoBridge) {
  tavro_test::LogCapture log;
  tavro_test::LoopbackServer foreign;
  foreign.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>foreign</body></html>", "text/html");
  });
  ASSERT_TRUE(foreign.Start());
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  ASSERT_TRUE(ceftest::Load(browser, foreign.Url("/")));
  ASSERT_TRUE(ceftest::Flush());
  for (const std::string text : {R"({"type":"get","data":{"key":"sys_locale"}})", R"({"type":"page-loaded"})"})
    EXPECT_TRUE(Web2Native(browser->GetMainFrame(), text).IsUndefined()) << text;  // no function, or a mute one

  // Back on the local package the bridge serves again; the foreign page's
  // message never went out.
  ASSERT_TRUE(ceftest::Load(browser, IndexWindowsPath()));
  EXPECT_EQ(CallsOf(browser->GetMainFrame(), R"({"type":"page-loaded"})"),
            (Calls{"SetPageLoaded", "RestoreShowWindowHotKey", "HideLoadingPicture"}));
  int pageLoaded = 0;
  for (const auto& m : ceftest::ProcessMessages())
    pageLoaded += m.name == "web2native" && m.args == std::vector<std::string>{R"({"type":"page-loaded"})"};
  EXPECT_EQ(pageLoaded, 1);
  EXPECT_EQ(log.Count("zh-CN"), 0);
}

// A main window that runs what the bridge posts to the main page in the main
// page's client, as the client's main window does.
class RelayingHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  void PostToWeb(bool asMessage, bool isUtf8, std::string text) override {
    FakeHost::PostToWeb(asMessage, isUtf8, text);
    RunMainFrameScript(mainPage, text, asMessage, isUtf8);
  }
  CefRefPtr<CefWebClient> mainPage;
};

// What the client says to its page (here a child window's message relayed
// to the main page) reaches only its own page: once a foreign page has taken
// the main frame, it hears nothing and the script is dropped with a line.
TEST_P(BridgePageTest, OnlyTheClientsOwnPageHearsTheClient) {
  tavro_test::LogCapture log;
  const std::string listener =
      "<script>window.heard = []; window.native2web = m => heard.push(m.type + ':' + m.data.n);</script>";
  root.Write("web/web/index.html", "<html><body>main" + listener + "</body></html>");
  root.Write("web/web/child.html", "<html><body>child</body></html>");
  tavro_test::LoopbackServer foreign;
  foreign.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>foreign" + listener + "</body></html>", "text/html");
  });
  ASSERT_TRUE(foreign.Start());
  auto relaying = std::make_unique<RelayingHost>(mainWindow);
  RelayingHost* relay = relaying.get();
  host = std::move(relaying);
  SetBridgeHost(host.get());

  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  relay->mainPage = client;
  std::string childPage = IndexWindowsPath();
  childPage.replace(childPage.size() - strlen("index.html"), std::string::npos, "child.html");
  auto child = Open(L"ChildWebClient", childPage);
  auto fromChild = [&](int n) {
    ceftest::CallFunction(child->GetMainFrame(), "web2native",
                          {R"({"type":"from-child-to-main","data":{"n":)" + std::to_string(n) + "}}"});
  };
  auto heardIn = [&](const std::string& urlPrefix) {
    std::vector<std::string> heard;
    for (const auto& script : ceftest::Scripts()) {
      const auto json = ceftest::DecodeNative2Web(script.code);
      if (script.browserId == browser->GetIdentifier() && json && script.frameUrl.rfind(urlPrefix, 0) == 0)
        heard.push_back(*json);
    }
    return heard;
  };
  const std::string own = "file:";  // local pages are reported as file addresses

  fromChild(1);
  ASSERT_TRUE(ceftest::WaitFor([&] { return heardIn(own).size() == 1; }));
  EXPECT_EQ(heardIn(own)[0], R"({"type":"from-child-to-main","data":{"n":1}})");
  if (Chromium()) {
    EXPECT_TRUE(ceftest::WaitFor([&] {
      return ceftest::CallFunction(browser, "eval", {"heard.join()"}).value == ceftest::JsValue("from-child-to-main:1");
    }));
  }

  ASSERT_TRUE(ceftest::Load(browser, foreign.Url("/")));
  ASSERT_TRUE(ceftest::Flush());
  fromChild(2);
  ASSERT_TRUE(ceftest::WaitFor([&] {
    return log.Count("LV_ERR] exe js fun fail, not the client's page, url:" + foreign.Url("/") +
                     " js:type:from-child-to-main len:") == 1;
  }));
  ASSERT_TRUE(ceftest::Flush());
  // No script of the client went into the foreign page, its load-end script
  // included.
  for (const auto& script : ceftest::Scripts()) EXPECT_NE(script.frameUrl.rfind(foreign.Url(""), 0), 0u) << script.code;
  EXPECT_GE(log.Count("LV_ERR] page script for a foreign page dropped, url:" + foreign.Url("/")), 1);
  if (Chromium()) {
    EXPECT_EQ(ceftest::CallFunction(browser, "eval", {"heard.join()"}).value, ceftest::JsValue(""));
  }

  // Back on its own page the client is heard again.
  ASSERT_TRUE(ceftest::Load(browser, IndexWindowsPath()));
  fromChild(3);
  EXPECT_TRUE(ceftest::WaitFor([&] { return heardIn(own).size() == 2; }));
}

// The main frame as a script sent while its first page commits sees it: the
// first reading of its address finds no document yet, every later one the
// client's page.
class CommittingFrame : public CefFrame {
 public:
  explicit CommittingFrame(CefRefPtr<CefFrame> real) : m_real(real) {}
  CefString GetURL() override { return m_readings++ == 0 ? CefString() : m_real->GetURL(); }
  int Readings() const { return m_readings; }
  bool IsValid() override { return m_real->IsValid(); }
  bool IsMain() override { return m_real->IsMain(); }
  bool IsFocused() override { return m_real->IsFocused(); }
  CefString GetName() override { return m_real->GetName(); }
  int64_t GetIdentifier() override { return m_real->GetIdentifier(); }
  CefRefPtr<CefFrame> GetParent() override { return m_real->GetParent(); }
  CefRefPtr<CefBrowser> GetBrowser() override { return m_real->GetBrowser(); }
  void LoadURL(const CefString& url) override { m_real->LoadURL(url); }
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override {
    m_real->ExecuteJavaScript(code, scriptUrl, startLine);
  }
  CefRefPtr<CefV8Context> GetV8Context() override { return m_real->GetV8Context(); }
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    m_real->SendProcessMessage(target, message);
  }

 private:
  CefRefPtr<CefFrame> m_real;
  std::atomic<int> m_readings{0};
  IMPLEMENT_REFCOUNTING(CommittingFrame);
};

// A script the client sends as its first page commits goes in: the frame was
// either nobody's page yet or the client's own, whichever moment the rule
// looks at (the main window sends the database name only once).
TEST_P(BridgePageTest, AScriptSentAsTheFirstPageCommitsIsNotDropped) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  ASSERT_TRUE(browser);
  CefRefPtr<CommittingFrame> committing = new CommittingFrame(browser->GetMainFrame());
  EXPECT_TRUE(client->MayHearClient(browser, committing.get()));
  EXPECT_EQ(committing->Readings(), 1);
  // Either address alone still passes.
  EXPECT_TRUE(client->MayHearClient(browser, browser->GetMainFrame()));
  EXPECT_TRUE(client->MayHearClient(browser, committing.get()));
}

// A page whose script read a setting through the bridge, as it shows; kept in
// TAVRO_TEST_PICTURES when set.
TEST_P(BridgePageTest, ThePageShowsWhatItsScriptReadThroughTheBridge) {
  if (!Chromium()) GTEST_SKIP() << "chromium only: the page driver draws no page";
  root.Write("web/web/index.html",
             "<html><body style=\"margin:0;background:#1e6fd9;color:#fff;font:40px sans-serif\"><p id=\"v\"></p>"
             "<script>document.getElementById('v').textContent = 'locale: ' + "
             "web2native('{\"type\":\"get\",\"data\":{\"key\":\"sys_locale\"}}');</script></body></html>");
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  const std::string png = ceftest::ScreenshotPng(browser, pagebackends::kPageWaitMs);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 800u);  // the browser's size in its host window
  EXPECT_EQ(be32(20), 600u);
  EXPECT_EQ(ceftest::CallFunction(browser, "eval", {"document.getElementById('v').textContent"}).value,
            ceftest::JsValue("locale: zh-CN"));
  if (const char* pictures = getenv("TAVRO_TEST_PICTURES"); pictures && *pictures) {
    std::ofstream(std::filesystem::path(pictures) / "bridge-page-chromium.png", std::ios::binary) << png;
  }
}

TAVRO_ON_EACH_BACKEND(BridgePageTest);

}  // namespace

namespace {

// Start-up registers the main window's host; before that there is none.
TEST(BridgeMainWindowHost, BeforeAHostIsRegisteredMessagesAreDropped) {
  tavro_test::LogCapture log;
  SetBridgeHost(nullptr);
  ASSERT_NE(GetBridgeHost(), nullptr);
  EXPECT_EQ(GetBridgeHost()->MainWindow(), nullptr);
  CefRefPtr<CefWebClient> client = new CefWebClient();
  client->Web2Native(R"({"type":"page-loaded"})", nullptr);
  EXPECT_EQ(log.Count(R"(main wnd is not exist: {"type":"page-loaded"})"), 1);
}

// Before a host is registered and after it was taken away, each answer is that
// of no main window: nothing to find, open, own or make.
TEST(BridgeMainWindowHost, WithoutAHostEachAnswerIsThatOfNoMainWindow) {
  HWND main = cefbridge::MakeTopWindow(L"main");
  FakeHost registered(main);
  for (bool wasRegistered : {false, true}) {
    SCOPED_TRACE(wasRegistered ? "taken away" : "never registered");
    if (wasRegistered) SetBridgeHost(&registered);
    SetBridgeHost(nullptr);
    IBridgeHost* none = GetBridgeHost();
    ASSERT_NE(none, &registered);
    EXPECT_EQ(none->MainWindow(), nullptr);
    EXPECT_FALSE(none->IsLoggedIn());
    EXPECT_EQ(none->GetWebWindowHwnd("w1"), nullptr);
    EXPECT_EQ(none->FindBrowserHostWindow(main), nullptr);
    DEVICEINFO info;
    info.deviceId = 5;
    EXPECT_FALSE(none->OpenPrewWnd(info));
    EXPECT_EQ(none->PreviewWindow(5), nullptr);
    EXPECT_FALSE(none->OnKeyboardPlan(5, 1, "u", "plan", 720, 1280));
    EXPECT_EQ(none->ScreenshotSaver(), nullptr);
    EXPECT_EQ(none->SyncMainDeviceId(), 0);
    EXPECT_EQ(none->MakeNoticeWindow(), nullptr);
    EXPECT_EQ(none->MakeTipBox(), nullptr);
  }
  EXPECT_TRUE(registered.Calls().empty());
  DestroyWindow(main);
}

}  // namespace
