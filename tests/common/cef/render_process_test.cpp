// The settings handshake between the browser process and a render process of
// its own: the test program starts itself as the renderer ("--type=renderer"),
// which asks through a named event and block and then answers "get" from its
// own read-only store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/SettingsHandshake.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/SettingsStore.h"

namespace {

using ceftest::JsValue;
using cefbridge::kGetLocale;

// The renderer: the client's process start-up with the renderer's command
// line, which renders until the browser process closes the channel. Returns
// 0 when both gets read the expected value and the store cannot be written.
TAVRO_CHILD_ROLE(renderer) {
  ceftest::SetProcessArguments(
      {L"tavro.exe", L"--type=renderer", L"--renderer-channel=" + std::wstring(args[0].begin(), args[0].end())});
  CefRefPtr<ClientAppRender> app = new ClientAppRender();
  std::thread process([app] { InitCef(app, nullptr); });
  process.detach();  // it ends with this process
  CefRefPtr<CefFrame> frame = ceftest::RendererProcessFrame();
  if (!frame) return 10;
  if (Sql::RenderInstance()->IsOpen()) return 11;
  if (ceftest::CallFunction(frame, "web2native", {kGetLocale}).value != JsValue(args[1])) return 12;
  if (ceftest::CallFunction(frame, "web2native", {kGetLocale}).value != JsValue(args[1])) return 13;
  if (Sql::RenderInstance()->Set("sys_locale", "written") != -1) return 14;
  return 0;
}

class RenderProcessTest : public cefbridge::PageTest {
 protected:
  void SetUp() override {
    tavro_test::UseProcessFolders();  // named objects the child sees too
    g_instanceSuffix.clear();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    ASSERT_EQ(Sql::Instance()->Set("sys_locale", "zh-CN"), 0);
    PageTest::SetUp();
  }
  void TearDown() override {
    PageTest::TearDown();
    Sql::Instance()->Close();
  }
  // Runs the renderer for the browser's page; its exit code.
  int RunRenderer(CefRefPtr<CefBrowser> browser, const std::string& expected) {
    const int channel = ceftest::OpenRendererChannel(browser);
    EXPECT_GE(channel, 0);
    const pid_t pid = tavro_test::StartChild("renderer", {std::to_string(channel), expected});
    close(channel);
    return tavro_test::WaitChild(pid);
  }
  std::vector<std::string> HandshakesTo(int browserId) {
    std::vector<std::string> names;
    for (const auto& m : ceftest::ProcessMessages()) {
      auto v = m.args.empty() ? std::nullopt : JsValue::Parse(m.args[0]);
      const JsValue* type = v ? v->Find("type") : nullptr;
      if (m.browserId == browserId && m.name == "web2native" && type && type->AsString() == "get_sql_path")
        names.push_back(v->Find("eventName")->AsString());
    }
    return names;
  }
};

TEST_F(RenderProcessTest, ARendererProcessLearnsItsInstanceAndReadsItsOwnStore) {
  tavro_test::LogCapture log;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  EXPECT_EQ(RunRenderer(browser, "zh-CN"), 0);
  ASSERT_TRUE(ceftest::Flush());
  const auto names = HandshakesTo(browser->GetIdentifier());
  ASSERT_EQ(names.size(), 1u);  // the second get read at once
  EXPECT_TRUE(IsHandshakeName(names[0])) << names[0];
  EXPECT_EQ(log.Count("LV_INFO] get_sql_path js get_sql_path len:"), 1);
  EXPECT_FALSE(Sql::RenderInstance()->IsOpen());  // the browser process's own renderer asked nothing
}

TEST_F(RenderProcessTest, ARendererOfTheSecondInstanceReadsThatInstancesDatabase) {
  Sql::Instance()->Close();
  g_instanceSuffix = L"1";
  PathMgr::Instance()->CreateAppDirs();
  ASSERT_TRUE(Sql::Instance()->Open(""));
  ASSERT_EQ(Sql::Instance()->Set("sys_locale", "second"), 0);
  root.Write("web/web1/index.html", "<html><body>second</body></html>");
  std::string page = "Z:" + (root.Root() / "web" / "web1" / "index.html").string();
  for (auto& c : page)
    if (c == '/') c = '\\';
  auto browser = Open(L"MainWebClient", page);
  EXPECT_EQ(RunRenderer(browser, "second"), 0);
  g_instanceSuffix.clear();
}

TEST_F(RenderProcessTest, WithoutAnAnswerTheRendererGetsNoValue) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  host->SetWindow(nullptr);  // the browser side drops every message without a main window
  EXPECT_EQ(RunRenderer(browser, "zh-CN"), 12);
  host->SetWindow(mainWindow);
}

// A render process does not know its instance before the handshake, so the
// web package copy of every instance counts as the client's own pages.
TEST(BridgeAddressTest, EveryInstancesCopyOfTheWebPackageIsLocal) {
  cefbridge::DataRoot root;
  g_instanceSuffix.clear();
  const std::string web = "Z:" + (root.Root() / "web").string();
  struct Case {
    const char* page;
    bool local;
  };
  for (const Case& c : {Case{"/web/index.html", true}, Case{"/web1/index.html", true}, Case{"/web99/a/b.html", true},
                        Case{"/web100/index.html", false}, Case{"/web01/index.html", false},
                        Case{"/webx/index.html", false}, Case{"/web1.html", false}, Case{"/other/index.html", false}}) {
    std::string url = web + c.page;
    for (auto& ch : url)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(IsBridgeAddress(url), c.local) << url;
  }
}

// Addresses are compared as the file system names them: the web package in
// another letter case is another folder here, not the client's pages.
TEST(BridgeAddressTest, LocalPagesAreComparedInTheirOwnLetterCase) {
  cefbridge::DataRoot root;
  g_instanceSuffix.clear();
  const std::string data = (root.Root()).string();
  std::string upper = data;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string url;
    bool local;
  };
  const std::vector<Case> cases = {
      {"file:///Z:" + data + "/web/web/index.html", true},
      {"file:///z:" + data + "/web/web/index.html", true},  // drive letters are the mapping's
      {"Z:" + data + "\\web\\web\\index.html", true},
      {"file:///Z:" + data + "/WEB/web/index.html", false},
      {"file:///Z:" + data + "/web/WEB/index.html", false},
      {"file:///Z:" + data + "/web/Web1/index.html", false},
      {"file:///Z:" + upper + "/web/web/index.html", false},
      {"file:///Z:" + data + "/web/web/../../x.html", false},
      {"file:///Z:" + data + "/web/web/%2e%2e/%2e%2e/x.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBridgeAddress(c.url), c.local) << c.url;
}

}  // namespace
