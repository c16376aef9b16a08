// A data root of the test's own, a main window that records what the bridge
// asks of it, and the browser framework started with the client's application
// hosting a client's browser (PageTest).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/cef/BridgeHost.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/ClientAppRender.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/task/TaskThreadPool.h"
#include "include/test/page_driver.h"
#include "page_backends.h"
#include "support/FakeBridgeHost.h"
#include "support/TempDir.h"

namespace cefbridge {

using FakeHost = tavro_test::FakeBridgeHost;

inline HWND MakeTopWindow(const wchar_t* title) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BridgeTestWindow";
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
  return CreateWindowExW(0, L"BridgeTestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                         nullptr);
}

// The data root lives in a temporary folder; its web package has an index page.
class DataRoot {
 public:
  DataRoot() {
    setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    std::filesystem::create_directories(Root() / "web" / "web");
    Write("web/web/index.html", "<html><body>main</body></html>");
  }
  ~DataRoot() { unsetenv("XDG_DATA_HOME"); }
  std::filesystem::path Root() const { return tmp_.path() / "tavro"; }
  void Write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((Root() / relative).parent_path());
    std::ofstream(Root() / relative, std::ios::binary) << text;
  }
  void Remove(const std::string& relative) const { std::filesystem::remove(Root() / relative); }
  // The file address of a file under the data root, as a frame reports it.
  std::string FileUrl(const std::string& relative) const { return "file:///Z:" + (Root() / relative).string(); }

 private:
  tavro_test::TempDir tmp_;
};

// The framework started with the client's application, a recording main
// window on the UI thread, and clients hosted in a window of the test; on the
// page driver unless the fixture chose another backend.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRO_USE_PAGE_BACKEND(backend);
    started = true;
    ceftest::ClearJournal();
    ceftest::ClearPages();
    ceftest::ClearLoadOutcomes();
    ceftest::SetProcessArguments({L"tavro.exe"});
    ASSERT_LT(InitCef(app, nullptr), 0);
    parent = MakeTopWindow(L"host");
    // The main window lives on a thread that runs a message loop, as in the client.
    ASSERT_TRUE(ceftest::RunOnUiThread([this] { mainWindow = MakeTopWindow(L"main"); }));
    host = std::make_unique<FakeHost>(mainWindow);
    SetBridgeHost(host.get());
  }
  void TearDown() override {
    if (!started) return;
    ceftest::RunOnUiThread([this] { DestroyWindow(mainWindow); });
    CefShutdown();
    SetBridgeHost(nullptr);
    client = nullptr;
    DestroyWindow(parent);
    ceftest::SetProcessArguments({});
    ceftest::UseBackend(ceftest::Backend::PageDriver);
  }
  // A client of that name hosted in the test window, its browser loaded.
  CefRefPtr<CefBrowser> Open(const std::wstring& name, const std::string& url) {
    client = new CefWebClient();
    client->SetClientInfo(name, [this] { ++loadEnds; });
    CefWindowInfo info;
    info.SetAsChild(parent, CefRect(0, 0, 800, 600));
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr));
    CefRefPtr<CefBrowser> browser = ceftest::WaitForBrowser(++browsers, pagebackends::kPageWaitMs);
    EXPECT_TRUE(browser && ceftest::WaitForLoad(browser, pagebackends::kPageWaitMs));
    EXPECT_TRUE(ceftest::Flush());
    return browser;
  }
  std::string IndexPath() const { return (root.Root() / "web" / "web" / "index.html").string(); }
  std::string IndexWindowsPath() const {
    std::string p = "Z:" + IndexPath();
    for (auto& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  ceftest::Backend backend = ceftest::Backend::PageDriver;
  bool started = false;
  DataRoot root;
  CefRefPtr<ClientAppRender> app = new ClientAppRender();
  HWND parent = nullptr;
  HWND mainWindow = nullptr;
  std::unique_ptr<FakeHost> host;
  CefRefPtr<CefWebClient> client;
  std::atomic<int> loadEnds{0};
  size_t browsers = 0;
};

// The messages of that type the host was asked to post to the main page
// ("PostToWeb <asMessage><isUtf8> <text>"), with their UTF-8 flag.
struct PostedMessage {
  bool isUtf8;
  neb::CJsonObject message;
};
inline std::vector<PostedMessage> PostedToWeb(FakeHost& host, const std::string& type) {
  std::vector<PostedMessage> out;
  for (const std::string& call : host.Calls()) {
    if (call.rfind("PostToWeb 1", 0) != 0 || call.size() < 13) continue;
    neb::CJsonObject message;
    if (message.Parse(call.substr(13)) && message.GetString("type") == type) out.push_back({call[11] == '1', message});
  }
  return out;
}

// Returns once each of the pool's workers took a barrier task, so every
// task queued earlier has ended.
inline void DrainTaskPool(int workers) {
  auto barrier = std::make_shared<std::latch>(workers);
  std::vector<std::future<void>> done;
  for (int i = 0; i < workers; ++i) done.push_back(g_taskThreadPool.Enqueue([barrier] { barrier->arrive_and_wait(); }));
  for (auto& d : done) d.wait();
}

// The page's request for the system locale.
inline constexpr char kGetLocale[] = R"({"type":"get","data":{"key":"sys_locale"}})";

// A JSON text the test expects to parse.
inline neb::CJsonObject Json(const std::string& text) {
  neb::CJsonObject json;
  EXPECT_TRUE(json.Parse(text)) << text;
  return json;
}

}  // namespace cefbridge
