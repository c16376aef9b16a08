// Child web windows: the browser on the main page address plus the route,
// registered with the main window and fitted at every load end; script tasks.
// On each browser backend.
#include <dwmapi.h>
#include <gtest/gtest.h>

#include "ChildWebDlg.h"
#include "common/cef/CefWebClientTestPeer.h"
#include "LoadSettings.h"
#include "common/cef/bridge_fixture.h"
#include "support/LogCapture.h"
#include "win32/test/codepage.h"
#include "win32/test/sysinfo.h"

using cefbridge::FakeHost;

namespace {

// Each test gets its own run of CEF, a main window and a fake host that records which browser
// windows are registered. The members are set up in SetUp rather than in the constructor, because
// the backend is known to be usable only there.
class ChildWebTest : public ::testing::Test, public pagebackends::OnBackend {
 protected:
  void SetUp() override {
    TAVRO_USE_PAGE_BACKEND(GetParam());
    // Set only once the backend has been taken: if the macro above leaves SetUp early, TearDown
    // must not shut down what was never started.
    started = true;
    ceftest::ClearJournal();
    ceftest::ClearPages();
    ceftest::SetProcessArguments({L"tavro.exe"});
    ASSERT_LT(InitCef(app, nullptr), 0);
    mainWindow = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<FakeHost>(mainWindow);
    SetBridgeHost(host.get());
  }
  // The order counts: the window closes, the dialog object lets its browser go, and only then does
  // CEF shut down. The host pointer is cleared before the fixture destroys the host. The code
  // page, Windows version and backend are process-wide and would otherwise leak into later tests.
  void TearDown() override {
    if (!started) return;
    if (dlg && dlg->m_hWnd) dlg->SendMessage(WM_CLOSE, 0, 0);
    dlg.reset();
    CefShutdown();
    SetBridgeHost(nullptr);
    DestroyWindow(mainWindow);
    ceftest::SetProcessArguments({});
    win32test::SetAnsiCodePage(65001);
    win32test::SetWindowsVersion(win32test::Windows10());
    g_osVersionCode = 0;
    ceftest::UseBackend(ceftest::Backend::PageDriver);
  }
  // Returns once the page has loaded and the queued work is flushed, so registration and fitting
  // can be checked at once. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  CefRefPtr<CefBrowser> OpenChild(const std::string& route) {
    dlg = std::make_unique<CChildWebDlg>(route, 400, 300);
    EXPECT_TRUE(dlg->Create(CChildWebDlg::kCreateTemplate, nullptr));
    dlg->SetWindowPos(nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOMOVE);
    auto browser = ceftest::WaitForBrowser(1, pagebackends::kPageWaitMs);
    EXPECT_TRUE(browser && ceftest::WaitForLoad(browser, pagebackends::kPageWaitMs) && ceftest::Flush());
    return browser;
  }
  static SIZE ClientSize(HWND w) {
    RECT rc{};
    ::GetClientRect(w, &rc);
    return {rc.right - rc.left, rc.bottom - rc.top};
  }
  // The journal holds scripts of all browsers, so it is filtered by this browser's identifier.
  std::vector<std::string> ScriptsOf(CefRefPtr<CefBrowser> browser) {
    std::vector<std::string> out;
    for (auto& s : ceftest::Scripts())
      if (s.browserId == browser->GetIdentifier()) out.push_back(s.code);
    return out;
  }

  bool started = false;
  cefbridge::DataRoot root;
  CefRefPtr<ClientAppRender> app = new ClientAppRender();
  HWND mainWindow = nullptr;
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<CChildWebDlg> dlg;
};

TEST_P(ChildWebTest, BrowserShowsTheRouteAndIsRegisteredAndFittedAtLoadEnd) {
  auto browser = OpenChild("#/detail?id=7");
  const std::string url = browser->GetMainFrame()->GetURL().ToString();
  EXPECT_EQ(url, root.FileUrl("web/web/index.html") + "#/detail?id=7");
  EXPECT_EQ(CefWebClientTestPeer::Name(*dlg->Client()), L"ChildWebClient");

  HWND browserWindow = browser->GetHost()->GetWindowHandle();
  ASSERT_FALSE(host->registered.empty());
  EXPECT_EQ(host->registered.back(), std::make_pair(browserWindow, dlg->m_hWnd));
  SIZE fitted = ClientSize(browserWindow), client = ClientSize(dlg->m_hWnd);
  EXPECT_EQ(fitted.cx, client.cx);
  EXPECT_EQ(fitted.cy, client.cy);

  // A resize after the load has to refit the browser too, without another load end.
  dlg->SetWindowPos(nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);
  ASSERT_TRUE(ceftest::Flush());
  fitted = ClientSize(browserWindow);
  client = ClientSize(dlg->m_hWnd);
  EXPECT_EQ(fitted.cx, client.cx);
  EXPECT_EQ(fitted.cy, client.cy);

  dlg->SendMessage(WM_CLOSE, 0, 0);  // cancel destroys the window
  EXPECT_FALSE(::IsWindow(dlg->m_hWnd));
  dlg.reset();  // and the object force-closes its browser
  // A forced close finishes later, so the test waits for the browser list to empty.
  EXPECT_TRUE(ceftest::WaitFor([] { return ceftest::Browsers().empty(); }));
}

TEST_P(ChildWebTest, CornersRoundedBySystemOnWindows11ElseByARegion) {
  struct CornerCase {
    bool windows11;
    bool region;
  };
  for (const CornerCase& c : {CornerCase{false, true}, CornerCase{true, false}}) {
    SCOPED_TRACE(c.windows11);
    win32test::SetWindowsVersion(c.windows11 ? win32test::Windows11() : win32test::Windows10());
    g_osVersionCode = c.windows11 ? 110 : 100;
    CChildWebDlg child("", 300, 200);
    ASSERT_TRUE(child.Create(CChildWebDlg::kCreateTemplate, nullptr));
    child.SetWindowPos(nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE);
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    // GetWindowRgn copies into an existing region, hence the empty probe, which the test must
    // delete itself. Rounded corners make a COMPLEXREGION; a plain rectangle would be a
    // SIMPLEXREGION and not count.
    const bool hasRegion = GetWindowRgn(child.m_hWnd, probe) == COMPLEXREGION && GetRgnBox(probe, &box) != ERROR;
    DeleteObject(probe);
    EXPECT_EQ(hasRegion, c.region);
    if (hasRegion) {
      EXPECT_EQ(box.right - box.left, 300);
    }
    // Starts at 0, the default preference, so the Windows 10 case also holds when the attribute
    // cannot be read.
    DWORD corner = 0;
    DwmGetWindowAttribute(child.m_hWnd, DWMWA_WINDOW_CORNER_PREFERENCE, &corner, sizeof(corner));
    EXPECT_EQ(corner, c.windows11 ? DWORD(DWMWCP_ROUND) : 0u);
    child.SendMessage(WM_CLOSE, 0, 0);
  }
}

TEST_P(ChildWebTest, NoRegistrationWithoutMainWindow) {
  host->SetWindow(nullptr);
  OpenChild("");
  // OpenChild has already waited for the load end, so an empty list means the registration was
  // skipped, not that it is late.
  EXPECT_TRUE(host->registered.empty());
}

TEST_P(ChildWebTest, ScriptTasksRunAsMessageOrAsScript) {
  tavro_test::LogCapture log;
  auto browser = OpenChild("#/c");
  // The page may run scripts of its own while loading; the checks below count from here.
  const size_t pageScripts = ScriptsOf(browser).size();

  ExeJsFun(dlg.get(), R"({"type":"a"})", true, true);
  ExeJsFun(dlg.get(), "doIt()", false, true);
  ExeJsFun(dlg.get(), "", true, true);
  CChildWebDlg unopened;
  ExeJsFun(&unopened, "x()", false, true);
  // With the last argument false the text is taken in the ANSI code page, and code page 936 turns
  // the bytes D6 D0 into 中.
  win32test::SetAnsiCodePage(936);
  ExeJsFun(dlg.get(), std::string("say('\xD6\xD0')"), false, false);  // GBK for 中
  ASSERT_TRUE(ceftest::Flush());

  auto scripts = ScriptsOf(browser);
  // Five calls add three scripts: the empty one and the one for a dialog that was never created
  // are only logged.
  ASSERT_EQ(scripts.size(), pageScripts + 3);
  EXPECT_EQ(scripts[pageScripts], R"(native2web({"type":"a"}))");
  EXPECT_EQ(scripts[pageScripts + 1], "doIt()");
  EXPECT_EQ(scripts[pageScripts + 2], "say('中')");
  EXPECT_EQ(ceftest::Native2Web(browser), std::vector<std::string>{R"({"type":"a"})"});
  EXPECT_EQ(log.Count("exe js fun fail, js fun is null"), 1);
  EXPECT_EQ(log.Count("exe js fun fail, client is null js:"), 1);
}

TEST_P(ChildWebTest, LoadEndingAfterTheWindowWasDeletedDoesNotReachIt) {
  TAVRO_DRIVER_ONLY("held load ends");
  ceftest::HoldLoadEnds(true);
  dlg = std::make_unique<CChildWebDlg>("", 400, 300);
  ASSERT_TRUE(dlg->Create(CChildWebDlg::kCreateTemplate, nullptr));
  // Kept in a variable and asserted later, so that a failure here cannot leave the test with load
  // ends still held.
  const bool held = ceftest::WaitFor([] { return ceftest::HeldLoadEnds() == 1; });
  dlg->SendMessage(WM_CLOSE, 0, 0);
  dlg.reset();  // the browser closes later
  ceftest::HoldLoadEnds(false);
  ceftest::EndHeldLoads();  // under ASan a callback into the deleted window fails here
  ASSERT_TRUE(held);
  ASSERT_TRUE(ceftest::Flush());
  // A load end that reached the window would have registered its browser with the host.
  EXPECT_TRUE(host->registered.empty());
}

// Tests written with TEST_P run only when instantiated; this makes one set of them for each
// backend.
TAVRO_ON_EACH_BACKEND(ChildWebTest);

}  // namespace
