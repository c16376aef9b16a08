// A main window on the test thread with what it needs around it: the UI
// dispatcher, the task pool, the browser framework with its page driver, a
// data root and executable folder of the test's own, a loopback version
// service, an https peer for the web package, and the log.
#pragma once
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <win32/test/module.h>
#include <win32/test/monitor.h>
#include <win32/test/procctl.h>
#include <win32/test/window.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "MainDlg.h"
#include "MainDlgTestPeer.h"
#include "PathMgrTestPeer.h"
#include "PreviewTavroDlg.h"
#include "PreviewTestPeer.h"
#include "common/ProcessLifetime.h"
#include "common/camera/CameraDS.h"
#include "common/camera/CameraDSTestPeer.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/NoticeToasts.h"
#include "common/cef/page_backends.h"
#include "common/commonfun/NamedObjects.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/UiThreadDispatcher.h"
#include "include/cef_app.h"
#include "include/test/page_driver.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/Rects.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace maindlg_test {

namespace fs = std::filesystem;
using tavro_test::ChildRect;
using tavro_test::RectText;
using tavro_test::SameRect;
using tavro_test::TextOf;
using tavro_test::WindowRect;

// A push's payload: a 32-bit integer as the phone sends it.
inline std::string Int(int32_t v) { return coretest::IntPayload(v); }

// How many times the page was sent exactly this script.
inline int CountScripts(const std::string& code) {
  int n = 0;
  for (auto& s : ceftest::Scripts()) n += s.code == code;
  return n;
}

// What the pages were sent, one line each, for a failing check's message.
inline std::string ScriptsSent() {
  std::string text;
  for (auto& s : ceftest::Scripts())
    text += "  browser " + std::to_string(s.browserId) + " at \"" + s.frameUrl + "\": " + s.code.substr(0, 160) + "\n";
  return text.empty() ? "  (none)\n" : text;
}

// Ends a preview made by a test: its window, then its render thread.
inline void EndPreview(const std::shared_ptr<CPreviewTavroDlg>& preview) {
  preview->DestroyWindow();
  PreviewTestPeer::EndRenderThread(*preview);
}

// Closes a preview a test made as the product closes one whose position
// stays as it was; true once it is closed.
inline bool CloseWithoutSaving(CPreviewBaseDlg& preview) {
  preview.ClosePrewWnd(CPreviewBaseDlg::kCloseWithoutSaving);
  return win32test::PumpMessagesUntil([&] { return preview.IsClosed(); }, tavro_test::kEventuallyLimit.count());
}

// A double click on a preview's key-mapping button, as the user gives it:
// opens the key-mapping editor, or closes it.
inline void DoubleClickKeyButton(HWND preview) {
  HWND button = ::GetDlgItem(preview, 1045);
  ASSERT_NE(button, nullptr);
  const RECT r = WindowRect(button);
  ::SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ::PostMessageW(button, WM_LBUTTONDBLCLK, 0, 0);
}

// The preview raises its editor flag before it makes the editor, on its
// own thread: a message through that thread orders the read of the
// editor's handle after the opening.
inline bool EditorShown(const CPreviewBaseDlg& dlg, HWND preview) {
  if (PreviewTestPeer::KeyboardSetShown(dlg) != 1) return false;
  ::SendMessageW(preview, WM_NULL, 0, 0);
  return IsWindowVisible(PreviewTestPeer::KeyboardSetDlg(dlg).m_hWnd);
}

// The editor closed: the preview lowers its flag before it hides the
// editor and gives the width back, on its own thread; a message through
// that thread orders what the test does next after the move.
inline bool EditorClosed(const CPreviewBaseDlg& dlg, HWND preview) {
  if (PreviewTestPeer::KeyboardSetShown(dlg) != 0) return false;
  ::SendMessageW(preview, WM_NULL, 0, 0);
  return !IsWindowVisible(PreviewTestPeer::KeyboardSetDlg(dlg).m_hWnd);
}

// The shared open-device list as another process reads it.
inline std::string SharedList() {
  std::string text;
  ReadSharedText(kOpenDeviceMappingName, &text);
  return text;
}

// Z:\ form of a native path; folders end with a backslash.
inline std::wstring WinPath(const fs::path& p, bool folder = false) {
  std::wstring w = L"Z:";
  for (char c : p.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  if (folder && w.back() != L'\\') w += L'\\';
  return w;
}

// The capture object keeps the filter it bound first for each device name
// for the rest of the process: a later case's device of that name would get
// the filter of one that was unplugged.
inline void ForgetCaptureDevices() { CameraDSTestPeer::ForgetDevices(*CCameraDS::GetInstance()); }

class PlainApp : public CefApp {
  IMPLEMENT_REFCOUNTING(PlainApp);
};

class MainDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRO_USE_PAGE_BACKEND(backend);
    started = true;
    tavro_test::UseProcessFolders();
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    root = tmp.path() / "data" / "tavro";
    exeDir = tmp.path() / "exe";
    tavro_test::WriteFileBytes(exeDir / "web" / "version.ini", "[webinfo]\r\nversion=1.0.0\r\n");
    tavro_test::WriteFileBytes(exeDir / "web" / "web" / "index.html", "shipped");
    win32test::SetModuleFileName(WinPath(exeDir / "tavro.exe"));
    InstallPage();

    service.server().Post("/api/rest/sys/version-json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      res.set_content(versionReply, "application/json");
    });
    // The package is fetched over https only; its peer is trusted through the CA bundle.
    setenv("TAVRO_CA_BUNDLE", (certDir.path() / "package.pem").c_str(), 1);
    packages.server().Get("/web.zip", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") ++packageGets;
      std::shared_future<void> hold;
      {
        std::lock_guard<std::mutex> g(lock);
        hold = holdPackage;
      }
      if (req.method == "GET" && hold.valid()) hold.wait();
      std::lock_guard<std::mutex> g(lock);
      if (packageZip.empty())
        res.status = 404;
      else
        res.set_content(packageZip, "application/zip");
    });
    ASSERT_TRUE(packages.Start());
    ASSERT_TRUE(service.Start());
    setenv("TAVRO_VERSION_SERVICE", service.Url("").c_str(), 1);
    OfferPackage(false);

    ceftest::ClearJournal();
    ceftest::SetProcessArguments({L"tavro.exe"});
    CefSettings settings;
    settings.multi_threaded_message_loop = true;
    ASSERT_TRUE(CefInitialize(CefMainArgs(nullptr), settings, MakeApp(), nullptr));
    tavro_test::UseTaskPool(4);
    g_bAppRunning = true;
    dispatcher = std::make_unique<UiThreadDispatcher>();
  }

  void TearDown() override {
    if (!started) return;
    // A close sequence's pool task still reaches the window after its last
    // log line: the window goes only once the exit it posts has run.
    if (dlg && logs.Count("close app end") > 0) Pump([&] { return logs.Count("TerminateProcess main:") > 0; });
    dlg.reset();
    NoticeToasts::Instance().StopAndJoin();  // a toast of the case would show over the next one's
    coretest::Reset();  // phones whose windows went are joined here
    // Page work the case left on the pool (a script sent as the window went)
    // still reads the process's folders, which are reset below.
    tavro_test::DiscardPoolWork();
    ForgetCaptureDevices();
    CefShutdown();
    dispatcher.reset();
    // The store and its cached settings are the process's: a later case
    // would read this case's folders and choices.
    Sql::Instance()->Close();
    tavro_test::ResetSettingsCache();
    win32test::UseDefaultMonitors();
    win32test::SetModuleFileName(L"");
    ceftest::SetProcessArguments({});
    unsetenv("TAVRO_VERSION_SERVICE");
    unsetenv("TAVRO_CA_BUNDLE");
    unsetenv("XDG_DATA_HOME");  // the data root goes with the test
    ceftest::UseBackend(ceftest::Backend::PageDriver);
    // A failure asked for but not reached (the case ended before its browser was made).
    ceftest::FailNextBrowserCreations(0);
    // A close of this case ended the process as the test saw it, not for real.
    win32test::InterceptProcessExit(false);
    win32test::TakeProcessEnds();
    g_bAppRunning = true;
    g_instanceSuffix.clear();  // also when a case that numbered the instance failed midway
    PathMgrTestPeer::ForgetWebCopy();
  }

  // The browser framework's application; the client's own render side where a
  // test asks the page's window functions.
  virtual CefRefPtr<CefApp> MakeApp() { return new PlainApp; }
  // The data root's web package with its main page.
  void InstallPage() {
    tavro_test::WriteFileBytes(root / "web" / "version.ini", "[webinfo]\r\nversion=1.0.0\r\n");
    tavro_test::WriteFileBytes(root / "web" / "web" / "index.html", "<html>main</html>");
  }
  // The version service's entry for this client: the installed version, with
  // or without a package address.
  void OfferPackage(bool withAddress, const std::string& version = "1.0.0") {
    std::lock_guard<std::mutex> g(lock);
    versionReply = R"({"forceInfo":[{"pcClientVersion":"1.0.10","pcClientWebVersion":")" + version +
                   R"(","pcClientWebDownload":")" + (withAddress ? packages.Url("/web.zip", "https") : std::string()) +
                   R"("}]})";
  }
  // The main page as its frame reports it.
  std::string MainPageUrl() {
    std::string url = "file:///";
    for (wchar_t c : PathMgr::Instance()->GetMainPageUrl()) url += c == L'\\' ? '/' : static_cast<char>(c);
    return url;
  }

  void Open() {
    dlg = std::make_unique<CMainDlg>();
    ASSERT_TRUE(dlg->Create(CMainDlg::IDD, nullptr));
    ASSERT_NE(dlg->m_hWnd, nullptr);
  }
  // A bound only (a loaded machine runs the page slowly); a passing wait never reaches it.
  bool Pump(const std::function<bool()>& pred, DWORD ms = tavro_test::kEventuallyLimit.count()) {
    return win32test::PumpMessagesUntil(pred, ms);
  }
  // Every task queued on the pool so far has ended (a positive signal that
  // work which changes nothing was done). The main page's load holds a
  // worker until the page says it has loaded: it is told so first. Workers
  // the case holds itself are `heldElsewhere`.
  bool PoolWorkDone(int heldElsewhere = 0) {
    if (dlg) MainDlgTestPeer::PageLoaded(*dlg) = true;
    return Pump(tavro_test::MarkPoolWork(heldElsewhere));
  }
  // The main browser once LoadWebUi made it.
  CefRefPtr<CefBrowser> MainBrowser() {
    CefRefPtr<CefBrowser> browser;
    Pump(
        [&] {
          auto client = dlg->MainWebClient();
          browser = client ? client->GetBrowser() : nullptr;
          return browser != nullptr;
        },
        pagebackends::kPageWaitMs);
    return browser;
  }

  // The main window with its browser on the main page, once the database
  // name went out (tests look at what follows).
  CefRefPtr<CefBrowser> OpenWithBrowser() {
    Open();
    auto browser = MainBrowser();
    EXPECT_NE(browser, nullptr);
    EXPECT_TRUE(browser && ceftest::WaitForLoad(browser, pagebackends::kPageWaitMs));
    EXPECT_TRUE(Pump([&] {
      for (auto& s : ceftest::Scripts())
        if (s.code.find("set_db_path") != std::string::npos) return true;
      return false;
    })) << "scripts sent:\n" << ScriptsSent() << "scripts dropped:\n" << DroppedScripts();
    return browser;
  }
  // The log's lines of scripts that did not reach a page.
  std::string DroppedScripts() {
    std::string text;
    for (auto& line : logs.Lines())
      if (line.find("exe js fun fail") != std::string::npos || line.find("foreign page dropped") != std::string::npos)
        text += "  " + line + "\n";
    return text.empty() ? "  (none)\n" : text;
  }

  ceftest::Backend backend = ceftest::Backend::PageDriver;  // a page test on each backend sets it
  bool started = false;
  tavro_test::TempDir tmp;
  tavro_test::LogCapture logs;
  fs::path root, exeDir;
  tavro_test::LoopbackServer service;
  tavro_test::TempDir certDir;
  tavro_test::TestCertificate cert{"IP:127.0.0.1", certDir.path() / "package.pem"};
  tavro_test::LoopbackServer packages{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
  std::mutex lock;
  std::string versionReply;
  std::string packageZip;  // the package's answer (under lock); none: 404
  std::atomic<int> packageGets{0};
  // When set (under lock), a package download is answered only once it is ready.
  std::shared_future<void> holdPackage;
  std::unique_ptr<UiThreadDispatcher> dispatcher;
  std::unique_ptr<CMainDlg> dlg;
};

// The main window's page tests, on each browser backend.
class MainDlgPageTest : public MainDlgTest, public pagebackends::OnBackend {
 protected:
  MainDlgPageTest() { backend = GetParam(); }
};

}  // namespace maindlg_test
