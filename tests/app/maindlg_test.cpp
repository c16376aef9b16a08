// The main window: set-up, the web UI load and its watchdog (on each browser
// backend), the decoder probe, the title bar and the close request.
#include <core/test/core_test.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/menu.h>
#include <win32/test/procctl.h>
#include <win32/test/shellexec.h>
#include <win32/test/tray.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "MainDlgFixture.h"
#include "MainDlgTestPeer.h"
#include "TaskLaunchers.h"
#include "TransparentTitleBarDlgTestPeer.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/BridgeSender.h"
#include "common/http_server/HttpServerTestPeer.h"
#include "common/ProcessLifetime.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/DecoderSupport.h"
#include "common/preview/PageMark.h"
#include "common/sql/Sql.h"
#include "common/task/ThreadStarter.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/HeldChromium.h"

using namespace maindlg_test;

namespace {

// Every screenshot server of this program (its main windows' and its
// clients') starts from 27186: the server's own cases, which ctest runs
// beside these, probe the ports from 17186 and expect the first free one to
// be the one the server then takes. So these cases need no port lock.
const bool g_mainWindowServersAwayFromTheProbedPorts = [] {
  HttpServerTestPeer::SetFirstPort(27186);
  return true;
}();

int CountLoads(const std::string& url) {
  int n = 0;
  for (auto& l : ceftest::Loads()) n += l.mainFrame && l.url == url;
  return n;
}

// A web package archive whose main page holds index, built with libzip.
std::string WebPackageZip(const fs::path& scratch, const std::string& index) {
  const fs::path file = scratch / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return "";
  zip_source_t* source = zip_source_buffer(archive, index.data(), index.size(), 0);
  if (zip_file_add(archive, "web/index.html", source, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(source);
  if (zip_close(archive) != 0) return "";
  return tavro_test::ReadFileBytes(file);
}

}  // namespace

TEST_F(MainDlgTest, SetUpMakesTheTitledWindowTrayMenuRenderClassAndNoticesTheShell) {
  setenv("TAVRO_REGISTRY_FILE", (tmp.path() / "registry.reg").c_str(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD counter = 41;
  RegSetValueExW(key, L"GlobalAssocChangedCounter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&counter), sizeof(counter));
  RegCloseKey(key);
  coretest::Reset();
  win32test::ResetTray();
  win32test::ResetShellExecute();

  Open();
  EXPECT_EQ(MainDlgRef().get(), dlg.get());
  wchar_t title[32] = {};
  GetWindowTextW(dlg->m_hWnd, title, 32);
  EXPECT_STREQ(title, L"Tavro");
  EXPECT_TRUE(IsWindowVisible(dlg->m_hWnd));

  auto icons = win32test::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, dlg->m_hWnd);
  EXPECT_EQ(icons[0].callbackMessage, static_cast<UINT>(WM_USER + 1003));
  EXPECT_EQ(icons[0].tip, L"Tavro");

  auto items = win32test::MenuItems(MainDlgTestPeer::TrayMenu(*dlg).m_hMenu);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 24u);
  EXPECT_EQ(items[0].text, L"显示");
  EXPECT_EQ(items[1].id, 2032u);
  EXPECT_EQ(items[1].text, L"退出");

  HWND render = CreateWindowExW(0, L"PrewndClass", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(render, nullptr);
  if (render) DestroyWindow(render);

  auto init = coretest::CallsOf("qv_core_init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].args[0], tavro_test::NarrowWinPath(root / "log") + "\\");  // the log folder in ANSI
  EXPECT_TRUE(coretest::CallsOf("qv_core_enable_global_tcp_proxy").empty());

  DWORD value = 0, size = sizeof(value);
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  RegQueryValueExW(key, L"GlobalAssocChangedCounter", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  EXPECT_EQ(value, 42u);
  auto changes = win32test::ShellChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].eventId, SHCNE_ASSOCCHANGED);
  EXPECT_EQ(changes[0].flags, static_cast<UINT>(SHCNF_FLUSHNOWAIT));
  EXPECT_EQ(changes[1].flags, static_cast<UINT>(SHCNF_IDLIST));
  unsetenv("TAVRO_REGISTRY_FILE");
}

struct SizeCase {
  const char* name;
  RECT monitor;
  UINT dpi;
  LONG width, height;  // expected
};

class MainDlgSizeTest : public MainDlgTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MainDlgSizeTest, WindowTakesTheScaledBaseSizeWithinTheWorkArea) {
  const SizeCase& c = GetParam();
  win32test::SetMonitors({win32test::MakeMonitor(c.monitor, 40, c.dpi)});
  Open();
  RECT rc{};
  GetWindowRect(dlg->m_hWnd, &rc);
  EXPECT_EQ(rc.right - rc.left, c.width);
  EXPECT_EQ(rc.bottom - rc.top, c.height);
  EXPECT_GE(rc.left, c.monitor.left);
  EXPECT_GE(rc.top, c.monitor.top);
  EXPECT_LE(rc.bottom, c.monitor.bottom - 40);
  EXPECT_EQ(MainDlgTestPeer::SizeBeforeLogin(*dlg).cx, 1440);
  EXPECT_EQ(MainDlgTestPeer::SizeAfterLogin(*dlg).cy, 910);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MainDlgSizeTest,
                         ::testing::Values(SizeCase{"LargeAt150", {0, 0, 3840, 2160}, 144, 2160, 1354},
                                           SizeCase{"SmallAt150", {0, 0, 1920, 1080}, 144, 1920, 1040},
                                           SizeCase{"LargeAt100", {0, 0, 2560, 1440}, 96, 1440, 903}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MainDlgPageTest, WebUiLoadMakesTheBrowserSendsTheDatabaseNameOnceAndShowsThePageWhenLoaded) {
  g_instanceSuffix = L"3";
  Open();
  auto browser = MainBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(GetParent(browser->GetHost()->GetWindowHandle()), dlg->m_hWnd);
  const std::string setDbPath = R"(web2native('{"type":"set_db_path","db_path":"3"}'))";
  ASSERT_TRUE(Pump([&] { return CountScripts(setDbPath) == 1; }));
  EXPECT_EQ(CountLoads(MainPageUrl()), 1);

  // Polls go on while the page has not reported itself; the name is not sent again.
  EXPECT_FALSE(Pump([&] { return CountScripts(setDbPath) != 1; }, 50));
  HWND host = browser->GetHost()->GetWindowHandle();
  ASSERT_TRUE(Pump([&] { return !IsWindowVisible(host); }));

  MainDlgTestPeer::PageLoaded(*dlg) = true;
  EXPECT_TRUE(
      Pump([&] { return IsWindowVisible(host) && !IsWindowVisible(MainDlgTestPeer::LoadingPicture(*dlg).m_hWnd); }));
  EXPECT_FALSE(dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)));  // no package address named
  g_instanceSuffix.clear();
}

// A further instance loads its own copy of the package once its version
// check has put in place what the service offers, although start-up named
// its pages' addresses before the check.
TEST_F(MainDlgTest, FurtherInstanceLoadsThePackageItsCheckInstalled) {
  g_instanceSuffix = L"1";
  tavro_test::WriteFileBytes(root / "web" / "web1" / "index.html", "<html>older copy</html>");
  CurrentBridgeAddresses();  // as start-up's cross-origin entries ask
  {
    std::lock_guard<std::mutex> g(lock);
    packageZip = WebPackageZip(tmp.path(), "<html>new</html>");
  }
  ASSERT_FALSE(packageZip.empty());
  OfferPackage(true, "2.0.0");
  Open();
  ASSERT_NE(MainBrowser(), nullptr);
  const std::string page = MainPageUrl();
  EXPECT_NE(page.find("/web/web1/index.html"), std::string::npos) << page;
  EXPECT_TRUE(Pump([&] { return CountLoads(page) == 1; }));
  EXPECT_EQ(packageGets, 1);
  EXPECT_EQ(tavro_test::ReadFileBytes(root / "web" / "web" / "index.html"), "<html>new</html>");
  EXPECT_EQ(tavro_test::ReadFileBytes(root / "web" / "web1" / "index.html"), "<html>new</html>");
}

TEST_P(MainDlgPageTest, MissingLocalPageMakesNoBrowser) {
  // Neither the data root's package nor the shipped one to restore it from.
  std::filesystem::remove_all(root / "web" / "web");
  std::filesystem::remove_all(exeDir / "web");
  OfferPackage(true);
  Open();
  ASSERT_TRUE(Pump([&] { return logs.Count("rl is not use") == 1; }));
  EXPECT_TRUE(ceftest::Browsers().empty());
  EXPECT_FALSE(dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)));
}

// A local server whose listen thread cannot start is logged; the page loads
// without pictures.
TEST_P(MainDlgPageTest, AListenThreadThatCannotStartIsLoggedAndThePageStillLoads) {
  RefuseThreadStarts(L"http listen");
  struct Allow {
    ~Allow() { RefuseThreadStarts(L""); }
  } allow;
  Open();
  ASSERT_NE(MainBrowser(), nullptr);
  EXPECT_TRUE(Pump([&] { return CountLoads(MainPageUrl()) == 1; }));
  EXPECT_EQ(logs.Count("http server: the listen thread did not start"), 1);
}

// The watchdog is armed only for a local page when the service names a
// package; it re-downloads and reloads twice, restores the shipped package
// and reloads a third time, then stops.
TEST_P(MainDlgPageTest, WatchdogReloadsThreeTimesThenStops) {
  OfferPackage(true);
  win32test::UseVirtualClock(1700000000);
  Open();
  ASSERT_NE(MainBrowser(), nullptr);
  ASSERT_TRUE(Pump([&] { return dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)); }));
  for (int tick = 1; tick <= 4; ++tick) {
    win32test::AdvanceClock(10000);
    // A tick that comes while the last retry still runs is skipped.
    Pump(
        [&] {
          return MainDlgTestPeer::LoadRetries(*dlg) >= std::min(tick, 3) && !MainDlgTestPeer::LoadWatchdogBusy(*dlg);
        },
        5000);
    Pump([] { return false; }, 50);
  }
  EXPECT_EQ(MainDlgTestPeer::LoadRetries(*dlg), 3);
  EXPECT_FALSE(dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)));
  EXPECT_EQ(packageGets, 2);
  EXPECT_EQ(logs.Count("re download web pkg,and reload, times:"), 2);
  EXPECT_EQ(logs.Count("has not load succ, reload times:3"), 1);
  EXPECT_EQ(tavro_test::ReadFileBytes(root / "web" / "web" / "index.html"), "shipped");
  // The load and three reloads. On chromium a load still starting when the
  // next reload supersedes it may leave a record more in the journal.
  EXPECT_TRUE(Pump([&] { return CountLoads(MainPageUrl()) >= 4; }, 5000));
  win32test::UseRealClock();
}

// The retry's download runs on the task pool: while it waits for the peer,
// the UI thread goes on with its messages.
TEST_P(MainDlgPageTest, WatchdogTickReturnsToTheUiThreadWhileItsDownloadRuns) {
  OfferPackage(true);
  win32test::UseVirtualClock(1700000000);
  Open();
  ASSERT_NE(MainBrowser(), nullptr);
  ASSERT_TRUE(Pump([&] { return dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)); }));
  std::promise<void> release;
  {
    std::lock_guard<std::mutex> g(lock);
    holdPackage = release.get_future().share();
  }
  struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  } releaseAtEnd{release};
  win32test::AdvanceClock(10000);
  // Pumping goes on here while the download is held at the peer: the reload
  // that follows the download has not come yet.
  EXPECT_TRUE(Pump([&] { return packageGets == 1; }));
  EXPECT_EQ(logs.Count("re download web pkg,and reload, times:1"), 1);
  EXPECT_EQ(CountLoads(MainPageUrl()), 1);
  release.set_value();
  release = std::promise<void>();  // the end's release goes to nobody
  EXPECT_TRUE(Pump([&] { return CountLoads(MainPageUrl()) >= 2; }));
  win32test::UseRealClock();
}

TEST_P(MainDlgPageTest, WatchdogStopsAtItsFirstTickOnceThePageLoaded) {
  OfferPackage(true);
  win32test::UseVirtualClock(1700000000);
  Open();
  ASSERT_NE(MainBrowser(), nullptr);
  ASSERT_TRUE(Pump([&] { return dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)); }));
  MainDlgTestPeer::PageLoaded(*dlg) = true;
  win32test::AdvanceClock(10000);
  EXPECT_TRUE(Pump([&] { return !dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)); }, 5000));
  EXPECT_EQ(MainDlgTestPeer::LoadRetries(*dlg), 0);
  EXPECT_EQ(packageGets, 0);
  win32test::UseRealClock();
}

TEST_P(MainDlgPageTest, WebAddressAsMainPageArmsNoWatchdog) {
  OfferPackage(true);
  tavro_test::WriteFileBytes(root / "debug1.txt", R"({"main_url":"http://127.0.0.1:1/app"})");
  Open();
  ASSERT_NE(MainBrowser(), nullptr);
  EXPECT_TRUE(Pump([&] { return CountLoads("http://127.0.0.1:1/app") == 1; }));
  EXPECT_FALSE(dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)));
}

TAVRO_ON_EACH_BACKEND(MainDlgPageTest);

// The main window on a chromium slow to start: held first on PATH, and
// waited for 200 ms by the framework's start, which then goes on.
class MainDlgSlowBrowserTest : public MainDlgTest {
 protected:
  MainDlgSlowBrowserTest() { backend = ceftest::Backend::Chromium; }
  void SetUp() override {
    if (tavro_test::HeldChromium::RealChromium().empty()) GTEST_SKIP() << "chromium is not installed";
    chromium = std::make_unique<tavro_test::HeldChromium>();
    ceftest::SetStartAnswerTime(200);
    MainDlgTest::SetUp();
  }
  void TearDown() override {
    MainDlgTest::TearDown();
    ceftest::SetStartAnswerTime(0);
    chromium.reset();
  }

  std::unique_ptr<tavro_test::HeldChromium> chromium;
};

// The watchdog counts from the main browser's making: while chromium still
// starts its ticks neither download again nor put the shipped package over
// the installed one; once chromium answers, the browser is made on the
// installed page and the watchdog is armed.
TEST_F(MainDlgSlowBrowserTest, TheWatchdogWaitsForTheBrowserStillBeingMade) {
  OfferPackage(true);
  win32test::UseVirtualClock(1700000000);
  Open();
  // The load asks for the browser right after its server took its port.
  ASSERT_TRUE(Pump([] { return !LocalServerAddresses().empty(); }));
  for (int tick = 1; tick <= 4; ++tick) {
    win32test::AdvanceClock(10000);
    // A retry the tick queued runs to its end first.
    Pump([] { return false; }, 50);
    Pump([&] { return !MainDlgTestPeer::LoadWatchdogBusy(*dlg); }, 5000);
  }
  EXPECT_EQ(MainDlgTestPeer::LoadRetries(*dlg), 0);
  EXPECT_EQ(tavro_test::ReadFileBytes(root / "web" / "web" / "index.html"), "<html>main</html>");
  EXPECT_FALSE(dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)));
  EXPECT_EQ(packageGets, 0);
  EXPECT_EQ(logs.Count("has not load succ"), 0);

  chromium->GoOn();
  auto browser = MainBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(ceftest::WaitForLoad(browser, pagebackends::kPageWaitMs));
  EXPECT_EQ(CountLoads(MainPageUrl()), 1);
  EXPECT_TRUE(Pump([&] { return dispatcher->IsTimerSet(MainDlgTestPeer::LoadWatchdogTimer(*dlg)); }));
  EXPECT_EQ(tavro_test::ReadFileBytes(root / "web" / "web" / "index.html"), "<html>main</html>");
  win32test::UseRealClock();
}

// What the probes return; with both 0 the simulated core answers as it
// starts, like a PC with working decoders. Only the low byte tells support.
struct DecoderCase {
  const char* name;
  bool h264File, h265File;
  int h264Result, h265Result;
  const char* support264;
  const char* support265;
};

class MainDlgProbeDecodersTest : public MainDlgTest, public ::testing::WithParamInterface<DecoderCase> {};

TEST_P(MainDlgProbeDecodersTest, FlagsAndSettingsFollowTheStreamsAndTheDecoders) {
  const DecoderCase& c = GetParam();
  PathMgr::Instance()->CreateAppDirs();
  ASSERT_TRUE(Sql::Instance()->Open(""));
  if (c.h264File) tavro_test::WriteFileBytes(exeDir / "test_720p.h264", "264");
  if (c.h265File) tavro_test::WriteFileBytes(exeDir / "test30frames_1080p_qv2.265", "265");
  coretest::Reset();
  if (c.h264Result || c.h265Result) coretest::SetDecoders(c.h264Result, c.h265Result);
  g_supportH264 = g_supportH265 = true;
  CMainDlg::ProbeDecoders();
  EXPECT_EQ(g_supportH264, c.support264 == std::string("1"));
  EXPECT_EQ(g_supportH265, c.support265 == std::string("1"));
  std::string v;
  Sql::Instance()->Get("support-h264", &v);
  EXPECT_EQ(v, c.support264);
  Sql::Instance()->Get("support-h265", &v);
  EXPECT_EQ(v, c.support265);
  EXPECT_EQ(coretest::CallsOf("qv_core_detection_h264decoder").size(), c.h264File ? 1u : 0u);
  EXPECT_EQ(logs.Count("has not find test_720p.h264"), c.h264File ? 0 : 1);
  if (c.h265File) {
    EXPECT_EQ(logs.Count("is suppert h265:" + std::to_string(c.h265Result ? c.h265Result : 1)), 1);
  }
  Sql::Instance()->Close();
}

INSTANTIATE_TEST_SUITE_P(Decoders, MainDlgProbeDecodersTest,
                         ::testing::Values(DecoderCase{"ByDefault", true, true, 0, 0, "1", "1"},
                                           DecoderCase{"H265Refused", true, true, 1, 0x100, "1", "0"},
                                           DecoderCase{"HighBitsOnlyAreNoSupport", true, true, 0x100, 0x7F00, "0", "0"},
                                           DecoderCase{"LowByteCountsWhateverIsAbove", true, true, 0x101, -1, "1", "1"},
                                           DecoderCase{"H264Missing", false, true, 0, 0, "0", "1"},
                                           DecoderCase{"H265Missing", true, false, 0x100, 1, "0", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every way of asking to close acts once: the window hides, the tray icon
// goes and the close sequence is queued; a second request does nothing.
enum class CloseWay { WmClose, TrayExit, CloseButton, TitleBarClose, FromAnotherThread };

class MainDlgCloseRequestTest : public MainDlgTest, public ::testing::WithParamInterface<CloseWay> {
 protected:
  void Ask() {
    switch (GetParam()) {
      case CloseWay::WmClose:
        SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
        break;
      case CloseWay::TrayExit:
        SendMessageW(dlg->m_hWnd, WM_COMMAND, 2032, 0);
        break;
      case CloseWay::CloseButton:
        SendMessageW(dlg->m_hWnd, WM_COMMAND, MAKEWPARAM(1036, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dlg->m_hWnd, 1036)));
        break;
      case CloseWay::TitleBarClose:
        SendMessageW(dlg->m_hWnd, WM_TITLEBAR_CMD, 2, 0);
        break;
      case CloseWay::FromAnotherThread:
        std::thread([this] { dlg->RequestClose(); }).join();
        Pump([] { return !g_bAppRunning; }, 5000);
        break;
    }
  }
};

TEST_P(MainDlgCloseRequestTest, FirstRequestStartsTheCloseSequenceLaterOnesDoNothing) {
  win32test::InterceptProcessExit(true);
  Open();
  win32test::ResetTray();
  ASSERT_TRUE(g_bAppRunning);
  Ask();
  EXPECT_FALSE(g_bAppRunning);
  EXPECT_FALSE(IsWindowVisible(dlg->m_hWnd));
  ASSERT_TRUE(Pump([&] { return logs.Count("close app end") == 1; }, 10000));
  int deletes = 0;
  for (auto& call : win32test::TrayCalls()) deletes += call.message == NIM_DELETE;
  EXPECT_EQ(deletes, 1);
  // A later WM_CLOSE goes on to the dialog's cancel, which asks for the icon's
  // removal once more; the close request itself does nothing.
  Ask();
  EXPECT_FALSE(Pump([&] { return logs.Count("close app") != 2; }, 50));  // "close app" and "close app end", once each
}

INSTANTIATE_TEST_SUITE_P(Ways, MainDlgCloseRequestTest,
                         ::testing::Values(CloseWay::WmClose, CloseWay::TrayExit, CloseWay::CloseButton,
                                           CloseWay::TitleBarClose, CloseWay::FromAnotherThread));

// ---- title bar ----

TEST_F(MainDlgTest, TitleBarIsMadeOnceOwnedByTheMainWindowAndFollowsItsTopEdge) {
  Open();
  dlg->ShowTitleBar(true);
  HWND bar = MainDlgTestPeer::TitleBar(*dlg).m_hWnd;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetWindow(bar, GW_OWNER), dlg->m_hWnd);
  EXPECT_EQ(MainDlgTestPeer::TitleBar(*dlg).OwnerWnd(), dlg->m_hWnd);
  EXPECT_TRUE(IsWindowVisible(bar));
  RECT main{}, strip{};
  GetWindowRect(dlg->m_hWnd, &main);
  ASSERT_TRUE(Pump([&] {
    GetWindowRect(bar, &strip);
    return strip.left == main.left && strip.top == main.top;
  }));
  EXPECT_EQ(strip.right - strip.left, main.right - main.left);
  EXPECT_EQ(strip.bottom - strip.top, 60);

  dlg->ShowTitleBar(false);
  EXPECT_FALSE(IsWindowVisible(bar));
  dlg->ShowTitleBar(true);
  EXPECT_EQ(MainDlgTestPeer::TitleBar(*dlg).m_hWnd, bar);
}

// The page's requests come on the browser's thread while the window moves
// and resizes, placing its bar each time: the bar is made on the window's
// thread, and once the window has taken the requests the last one holds.
TEST_F(MainDlgTest, TitleBarRequestsFromTheBridgeThreadRunOnTheWindowThreadWhileItMoves) {
  Open();
  IBridgeHost* host = MainDlgBridgeHost();
  std::atomic<bool> asked{false};
  std::thread bridge([&] {
    for (int i = 0; i < 300; ++i) host->ShowTitleBar(i % 3 != 0);
    host->ShowTitleBar(false);
    host->ShowTitleBar(true);
    asked = true;
  });
  RECT start{};
  GetWindowRect(dlg->m_hWnd, &start);
  for (int i = 0; i < 200 || !asked; ++i) {
    MoveWindow(dlg->m_hWnd, start.left + i % 37, start.top + i % 23, start.right - start.left + i % 11,
               start.bottom - start.top, TRUE);
    win32test::PumpPendingMessages();
  }
  bridge.join();

  RECT main{}, strip{};
  GetWindowRect(dlg->m_hWnd, &main);
  ASSERT_TRUE(Pump([&] {
    GetWindowRect(MainDlgTestPeer::TitleBar(*dlg).m_hWnd, &strip);
    return IsWindowVisible(MainDlgTestPeer::TitleBar(*dlg).m_hWnd) && strip.left == main.left && strip.top == main.top;
  })) << RectText(strip)
      << " under " << RectText(main);
  EXPECT_EQ(GetWindowThreadProcessId(MainDlgTestPeer::TitleBar(*dlg).m_hWnd, nullptr), GetCurrentThreadId());
  EXPECT_EQ(strip.right - strip.left, main.right - main.left);
  EXPECT_EQ(MainDlgTestPeer::TitleBarShown(*dlg), 1);

  // Once the window is gone a request is dropped.
  dlg->DestroyWindow();
  const HWND barAfter = MainDlgTestPeer::TitleBar(*dlg).m_hWnd;
  std::thread([&] { host->ShowTitleBar(false); }).join();
  win32test::PumpPendingMessages();
  EXPECT_EQ(MainDlgTestPeer::TitleBarShown(*dlg), 1);
  EXPECT_EQ(MainDlgTestPeer::TitleBar(*dlg).m_hWnd, barAfter);
}

TEST_P(MainDlgPageTest, TitleBarBackReloadsTheLocalPageOnlyAndHidesTheBar) {
  Open();
  ASSERT_NE(MainBrowser(), nullptr);
  ASSERT_TRUE(Pump([&] { return CountLoads(MainPageUrl()) == 1; }));
  dlg->ShowTitleBar(true);
  SendMessageW(dlg->m_hWnd, WM_TITLEBAR_CMD, 1, 0);
  EXPECT_EQ(MainDlgTestPeer::TitleBarShown(*dlg), 0);
  // The client asks once (one log line). On chromium, a first load still
  // starting may be reported and then aborted after the reload was asked
  // for, so the journal may hold a record more.
  EXPECT_TRUE(
      Pump([&] { return CountLoads(MainPageUrl()) >= 2 && !IsWindowVisible(MainDlgTestPeer::TitleBar(*dlg).m_hWnd); }));
  EXPECT_EQ(logs.Count("open new url succ"), 1);

  // A web address as main page: the back button does nothing.
  tavro_test::WriteFileBytes(root / "debug1.txt", R"({"main_url":"http://127.0.0.1:1/app"})");
  dlg->ShowTitleBar(true);
  SendMessageW(dlg->m_hWnd, WM_TITLEBAR_CMD, 1, 0);
  EXPECT_EQ(MainDlgTestPeer::TitleBarShown(*dlg), 1);
  EXPECT_EQ(logs.Count("open new url succ"), 1);
}

TEST(TransparentTitleBarTest, ButtonsPostBackAndCloseToTheOwnerAndSitInTheCorners) {
  CTransparentTitleBarDlg bar;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"TitleBarOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, L"TitleBarOwner", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  bar.SetOwnerWnd(owner);
  ASSERT_TRUE(bar.Create(CTransparentTitleBarDlg::IDD, nullptr));
  bar.MoveWindow(0, 0, 800, 60);

  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(bar.m_hWnd, &key, &alpha, &flags));
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY));
  EXPECT_EQ(alpha, 100);

  SendMessageW(bar.m_hWnd, WM_PAINT, 0, 0);
  RECT back{}, close{};
  GetWindowRect(GetDlgItem(bar.m_hWnd, 1051), &back);
  GetWindowRect(GetDlgItem(bar.m_hWnd, 1036), &close);
  EXPECT_EQ(back.left, 10);
  EXPECT_EQ(back.top, 10);
  EXPECT_EQ(back.right - back.left, 16);
  EXPECT_EQ(close.left, 800 - 16 - 10);
  EXPECT_EQ(close.bottom - close.top, 16);

  struct Case {
    UINT id;
    WPARAM posted;
  };
  for (Case c : {Case{1051, 1}, Case{1036, 2}}) {
    SendMessageW(bar.m_hWnd, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), 0);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, owner, WM_TITLEBAR_CMD, WM_TITLEBAR_CMD, PM_REMOVE)) << c.id;
    EXPECT_EQ(msg.wParam, c.posted);
    EXPECT_EQ(msg.lParam, 0);
  }
  EXPECT_NE(bar.m_hWnd, nullptr);  // close does not close the strip itself

  bar.SetOwnerWnd(nullptr);
  SendMessageW(bar.m_hWnd, WM_COMMAND, MAKEWPARAM(1036, BN_CLICKED), 0);
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TITLEBAR_CMD, WM_TITLEBAR_CMD, PM_REMOVE));
  DestroyWindow(owner);
}

// The strip with the pictures shipped beside the program: the back chevron
// at the left, the close cross at the right, the hovered back button on its
// light square; the rest is the strip's keyed-out background.
TEST(TransparentTitleBarTest, PictureOfTheStripWithTheShippedButtons) {
  tavro_test::TempDir tmp;
  win32test::SetModuleFileName(L"");
  CTransparentTitleBarDlg bar;
  ASSERT_TRUE(bar.Create(CTransparentTitleBarDlg::IDD, nullptr));
  bar.MoveWindow(0, 0, 300, 60);
  bar.ShowWindow(SW_SHOW);
  win32test::PumpPendingMessages();
  for (CPngButton* button :
       {&TransparentTitleBarDlgTestPeer::BackButton(bar), &TransparentTitleBarDlgTestPeer::CloseButton(bar)}) {
    EXPECT_FALSE(button->m_normalImage.IsNull());
    EXPECT_FALSE(button->m_hoverImage.IsNull());
  }
  const std::string png = (tmp.path() / "title-bar.png").string();
  ASSERT_TRUE(gdiplustest::SaveWindowPng(bar.m_hWnd, png));
  std::printf("title bar: %s\n", png.c_str());

  auto darkInk = [](const gdiplustest::WindowPicture& picture, int left) {
    int n = 0;
    for (int y = 10; y < 26; ++y)
      for (int x = left; x < left + 16; ++x) n += (picture.Pixel(x, y) & 0xFF) < 0xD0;
    return n;
  };
  const gdiplustest::WindowPicture plain(bar.m_hWnd);
  const DWORD face = plain.Pixel(150, 30);
  EXPECT_EQ(face, 0xFFF0F0F0u);
  EXPECT_GT(darkInk(plain, 10), 6);        // the chevron
  EXPECT_GT(darkInk(plain, 300 - 26), 6);  // the cross
  EXPECT_EQ(plain.Pixel(11, 11), face);    // no square unless hovered

  SendMessageW(TransparentTitleBarDlgTestPeer::BackButton(bar).m_hWnd, WM_MOUSEHOVER, 0, 0);
  win32test::PumpPendingMessages();
  ASSERT_TRUE(gdiplustest::SaveWindowPng(bar.m_hWnd, (tmp.path() / "title-bar-back-hovered.png").string()));
  const gdiplustest::WindowPicture hovered(bar.m_hWnd);
  EXPECT_NE(hovered.Pixel(12, 12), face);
  EXPECT_EQ(hovered.Pixel(12, 12) >> 24, 0xFFu);
  EXPECT_GT(darkInk(hovered, 10), 6);
}

TEST_F(MainDlgTest, LoadingPicturePlaysCentredWhenItsFileLoadsAndIsHiddenOtherwise) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    std::filesystem::remove_all(exeDir / "res");
    if (present) {
      std::filesystem::create_directories(exeDir / "res");
      // The skin shipped with the program.
      std::filesystem::copy_file(
          tavro_test::SkinsDir() / "loading.gif",
          exeDir / "res" / "loading.gif");
    }
    Open();
    CPictureEx& picture = MainDlgTestPeer::LoadingPicture(*dlg);
    ASSERT_NE(picture.m_hWnd, nullptr);
    EXPECT_EQ(IsWindowVisible(picture.m_hWnd) != FALSE, present);
    EXPECT_EQ(picture.IsReady(), present);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg->m_hWnd, 1036)));  // the drawn close button stands in
    if (present) {
      RECT client{}, rc{};
      GetClientRect(dlg->m_hWnd, &client);
      GetWindowRect(picture.m_hWnd, &rc);
      POINT topLeft{rc.left, rc.top};
      ScreenToClient(dlg->m_hWnd, &topLeft);
      EXPECT_EQ(rc.right - rc.left, picture.GetPictureWidth());
      EXPECT_EQ(topLeft.x, (client.right - picture.GetPictureWidth()) / 2);
      EXPECT_EQ(topLeft.y, (client.bottom - picture.GetPictureHeight()) / 2);
    }
    dlg.reset();
    g_bAppRunning = true;
  }
}

// ---- preview resize ----

namespace {
// A preview window of the given size on the test thread.
// A real preview window on this thread, once the re-layout pulses of its
// start are over.
std::shared_ptr<CPreviewTavroDlg> MakePreview(int width, int height) {
  auto preview = std::make_shared<CPreviewTavroDlg>();
  afx::DialogTemplate t;
  t.style = WS_POPUP;
  EXPECT_TRUE(preview->CreateIndirect(t, nullptr));
  ::MoveWindow(preview->m_hWnd, 100, 50, width, height, FALSE);
  EXPECT_TRUE(win32test::PumpMessagesUntil([&] { return !g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::RelayoutTimer(*preview)); }, 10000));
  return preview;
}
SIZE SizeOf(HWND hwnd) {
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  return {rc.right - rc.left, rc.bottom - rc.top};
}
}  // namespace

TEST_F(MainDlgTest, PreviewResizeKeepsTheCornerAndThePictureRatioAndSkipsUnchangedWindows) {
  Open();
  auto portrait = MakePreview(400, 700), landscape = MakePreview(700, 400), closed = MakePreview(400, 700);
  ASSERT_TRUE(CloseWithoutSaving(*closed));
  PreviewRegistry& registry = MainDlgTestPeer::Previews(*dlg);
  registry.KeyPrewWnd(1, portrait);
  registry.KeyPrewWnd(2, landscape);
  registry.KeyPrewWnd(3, closed);
  // The pulse reaches the render child of a window that plays. The phone's
  // first state, which clears the flag, has been handled once its latency,
  // which follows it, has.
  ASSERT_TRUE(Pump([&] {
    return PreviewTestPeer::RenderWnd(*portrait) != nullptr && PreviewTestPeer::LastLatency(*portrait) == 40;
  }));
  const HWND portraitRender = PreviewTestPeer::RenderWnd(*portrait);
  coretest::SendPush(portraitRender, 3, Int(0));  // the phone plays
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::Playing(*portrait) == 1; }));
  win32test::StartMessageJournal();
  AsyncResizePreviews(dlg.get(), 480);
  ASSERT_TRUE(Pump([&] { return SizeOf(landscape->m_hWnd).cx == 893 && g_resizePrewWndsBusy == 0; }));
  EXPECT_EQ(SizeOf(portrait->m_hWnd).cx, 520);
  EXPECT_EQ(SizeOf(portrait->m_hWnd).cy, 893);  // 40 + round(480 * 1280 / 720)
  EXPECT_EQ(SizeOf(landscape->m_hWnd).cy, 520);
  EXPECT_EQ(SizeOf(closed->m_hWnd).cx, 400);
  RECT rc{};
  GetWindowRect(portrait->m_hWnd, &rc);
  EXPECT_EQ(rc.left, 100);
  EXPECT_EQ(rc.top, 50);
  // One re-layout pulse for each resized window, once its timer has run out.
  auto relayouts = [&](HWND hwnd) {
    int n = 0;
    for (auto& m : win32test::TakeMessageJournal()) n += m.hwnd == hwnd && m.message == WM_EXITSIZEMOVE;
    return n;
  };
  auto pulsesEnded = [&] {
    return Pump([&] {
      for (auto& p : {portrait, landscape, closed})
        if (g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::RelayoutTimer(*p))) return false;
      return true;
    });
  };
  ASSERT_TRUE(pulsesEnded());
  EXPECT_EQ(relayouts(portraitRender), 1);

  // The same size again moves nothing: once the request's task has ended no
  // pulse is due or was sent.
  AsyncResizePreviews(dlg.get(), 480);
  ASSERT_TRUE(PoolWorkDone());
  ASSERT_TRUE(pulsesEnded());
  EXPECT_EQ(relayouts(portraitRender), 0);
  EXPECT_EQ(SizeOf(portrait->m_hWnd).cy, 893);
  win32test::StopMessageJournal();
  int id = 0;
  for (auto& p : {portrait, landscape, closed}) registry.ForgetPrewWnd(++id, p, [] { return true; });
  for (auto& p : {portrait, landscape, closed}) EndPreview(p);
}

TEST_F(MainDlgTest, PreviewResizeIsSkippedWhileOneRuns) {
  Open();
  // The phone stays connecting: the picture size it sends once it plays would
  // fit the window's width to the picture at any time.
  coretest::PhoneScript connecting;
  connecting.connectDelayMs = 3600 * 1000;
  coretest::SetDefaultPhoneScript(connecting);
  auto portrait = MakePreview(400, 700);
  PreviewRegistry& registry = MainDlgTestPeer::Previews(*dlg);
  registry.KeyPrewWnd(1, portrait);
  g_resizePrewWndsBusy = 1;
  AsyncResizePreviews(dlg.get(), 480);
  // A task queued after the request's has run, so the request's was taken.
  std::future<void> after = g_taskThreadPool.Enqueue([] {});
  ASSERT_TRUE(Pump([&] { return after.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  Pump([] { return false; }, 100);  // room for what a resize would do
  EXPECT_EQ(SizeOf(portrait->m_hWnd).cx, 400);
  EXPECT_EQ(g_resizePrewWndsBusy, 1);
  g_resizePrewWndsBusy = 0;
  registry.ForgetPrewWnd(1, portrait, [] { return true; });
  EndPreview(portrait);
}

TEST_F(MainDlgTest, TeardownWaitsForABridgeCallInProgressOnAnotherThread) {
  Open();
  std::thread caller([] { MainDlgBridgeHost()->ShowMainWindow(false); });
  // The call holds the window and waits in a send to this thread.
  const DWORD woken = MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_SENDMESSAGE);
  dlg.reset();  // answers the call's sends until it has ended
  caller.join();
  EXPECT_EQ(woken, static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(MainDlgBridgeHost()->MainWindow(), nullptr);
}

// Other threads read the handle the window published: the window while it
// lives, none from its destruction on, though the object is still reachable.
TEST_F(MainDlgTest, OtherThreadsSeeThePublishedHandleUntilTheWindowIsDestroyed) {
  Open();
  const HWND window = dlg->m_hWnd;
  HWND seen = nullptr;
  bool hasWindow = false;
  const auto look = [&] {
    std::thread([&] {
      seen = MainDlgBridgeHost()->MainWindow();
      hasWindow = dlg->HasWindow();
    }).join();
  };
  look();
  EXPECT_EQ(seen, window);
  EXPECT_TRUE(hasWindow);
  dlg->DestroyWindow();
  look();
  EXPECT_EQ(seen, nullptr);
  EXPECT_FALSE(hasWindow);
}

// Tasks queued while the window lived and run after it went reach it only
// through MainDlgRef: they do nothing (a raw pointer would be used freed).
TEST_F(MainDlgTest, LaunchersQueuedBeforeTheWindowWentLeaveItAlone) {
  Open();
  // More waiting tasks than the pool has workers keep the launchers queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<void>> blockers;
  for (int i = 0; i < 64; ++i) blockers.push_back(g_taskThreadPool.Enqueue([released] { released.wait(); }));
  AsyncRestoreShowWindowHotKey(dlg.get());
  AsyncResizePreviews(dlg.get(), 480);
  CMainDlg* const gone = dlg.get();
  dlg.reset();
  AsyncCloseApp(gone, false);
  release.set_value();
  for (auto& blocker : blockers) blocker.get();
  g_taskThreadPool.Enqueue([] {}).get();  // the launchers' tasks have been taken
  EXPECT_TRUE(tavro_test::Eventually([&] { return logs.Count("LV_ERR] close app: the main window is gone") == 1; }));
  EXPECT_EQ(logs.Count("stop h s end"), 0);  // no close sequence ran
  EXPECT_EQ(g_resizePrewWndsBusy, 0);
}

TEST(MainDlgRefTest, HoldsNestAndTheHoldingThreadMayClearTheWindow) {
  CMainDlg dlg;
  PublishMainDlg(&dlg);
  {
    MainDlgRef outer;
    MainDlgRef inner;
    EXPECT_EQ(inner.get(), &dlg);
    UnpublishMainDlg(&dlg);  // only this thread holds it: no wait
    EXPECT_FALSE(MainDlgRef());
    EXPECT_EQ(outer.get(), &dlg);
  }
  PublishMainDlg(&dlg);
  UnpublishMainDlg(nullptr);  // another window's clear leaves this one
  EXPECT_EQ(MainDlgRef().get(), &dlg);
  UnpublishMainDlg(&dlg);
}

// The clearing thread holds the window too: it waits for the other threads'
// holds only, and returns once they have ended while its own still stands.
TEST(MainDlgRefTest, ClearingWaitsForOtherThreadsHoldsOnly) {
  CMainDlg dlg;
  PublishMainDlg(&dlg);
  std::optional<MainDlgRef> own(std::in_place);
  std::promise<void> held, release;
  std::thread holder([&] {
    MainDlgRef ref;
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    MainDlgRef mine;
    UnpublishMainDlg(&dlg);
    cleared = true;
  });
  EXPECT_TRUE(tavro_test::Eventually([] { return !MainDlgRef(); }));
  release.set_value();
  holder.join();
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(100), [&] { return cleared.load(); }));
  own.reset();  // only the clearing thread's own hold is left
  EXPECT_TRUE(tavro_test::Eventually([&] { return cleared.load(); }));
  clearer.join();
}
