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
#include "support/TempDir.h"

namespace cefbridge {

class FakeHost : public IBridgeHost {
 public:
  explicit FakeHost(HWND window) : window_(window) {}
  void SetWindow(HWND window) { window_ = window; }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
  }
  bool loggedIn = false;

  HWND MainWindow() override { return window_; }
  void SetPageLoaded() override { Add("SetPageLoaded"); }
  void RestoreShowWindowHotKey() override { Add("RestoreShowWindowHotKey"); }
  void HideLoadingPicture() override { Add("HideLoadingPicture"); }
  bool IsLoggedIn() override { return loggedIn; }
  void SetLoggedIn(bool v) override {
    loggedIn = v;
    Add(std::string("SetLoggedIn ") + (v ? "1" : "0"));
  }
  void ResizeToScale() override { Add("ResizeToScale"); }
  void ShowTitleBar(bool show) override { Add(std::string("ShowTitleBar ") + (show ? "1" : "0")); }
  void ShowMainWindow(bool show) override { Add(std::string("ShowMainWindow ") + (show ? "1" : "0")); }
  void OpenChildWebWindow(neb::CJsonObject& message, const std::string& text) override {
    Add("OpenChildWebWindow " + message.GetSubObject("data").GetString("windowId") + " " + text);
  }
  void CloseChildWebWindow(const std::string& id, bool all) override {
    Add("CloseChildWebWindow " + id + (all ? " 1" : " 0"));
  }
  void CloseAllPreviews() override { Add("CloseAllPreviews"); }
  void ResizePreviews(int size) override { Add("ResizePreviews " + std::to_string(size)); }
  void RequestClose() override { Add("RequestClose"); }
  void RegisterBrowserHostWindow(HWND browser, HWND host) override {
    Add("Register");
    std::lock_guard<std::mutex> g(mu_);
    registered.emplace_back(browser, host);
  }
  std::vector<std::pair<HWND, HWND>> registered;
  // Runs ahead of each PostToWeb with its text, on the poster's thread: a
  // test's fault (a throw) before the post is recorded.
  void BeforePostToWeb(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> g(mu_);
    beforePost_ = std::move(hook);
  }
  void PostToWeb(bool asMessage, bool isUtf8, std::string text) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> g(mu_);
      hook = beforePost_;
    }
    if (hook) hook(text);
    Add(std::string("PostToWeb ") + (asMessage ? "1" : "0") + (isUtf8 ? "1 " : "0 ") + text);
  }
  void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) override {
    Add("PostToWebWindow " + windowId + " " + (asMessage ? "1" : "0") + (isUtf8 ? "1 " : "0 ") + text);
  }
  // Dispatcher: window, device and status requests.
  std::atomic<int> syncMainDeviceId{0};
  std::atomic<bool> hasPreview{true};
  void OpenNewUrl(std::string url) override { Add("OpenNewUrl " + url); }
  int SyncMainDeviceId() override { return syncMainDeviceId; }
  void SetBatchControlStatus(int mainDeviceId, int status, bool updatePreview, bool notifyWeb) override {
    Add("SetBatchControlStatus " + std::to_string(mainDeviceId) + " " + std::to_string(status) +
        (updatePreview ? " 1" : " 0") + (notifyWeb ? " 1" : " 0"));
  }
  void ArrangePrewWnds(ArrangeOptions o) override {
    Add("ArrangePrewWnds " + std::to_string(o.eachRowSize) + (o.autoSize ? " 1" : " 0") +
        (o.notAllowExceScreen ? " 1" : " 0") + (o.showAtMainWindow ? " 1" : " 0"));
  }
  void UpdateDeviceUseStatus(std::map<int, int> statuses) override {
    std::string call = "UpdateDeviceUseStatus";
    for (auto [id, status] : statuses) call += " " + std::to_string(id) + ":" + std::to_string(status);
    Add(call);
  }
  bool OnKeyboardPlan(int deviceId, int type, const std::string& ucid, const std::string& name, int width,
                      int height) override {
    if (!hasPreview) return false;
    Add("OnKeyboardPlan " + std::to_string(deviceId) + " " + std::to_string(type) + " [" + ucid + "] " + name + " " +
        std::to_string(width) + " " + std::to_string(height));
    return true;
  }
  HWND FindBrowserHostWindow(HWND browser) override {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& [b, h] : registered)
      if (b == browser) return h;
    return nullptr;
  }
  // Notices, tips and the preview toolbars: windows from the test's makers,
  // previews by id; boxes are recorded with their owner's name.
  std::function<std::unique_ptr<NoticeWindow>()> makeNoticeWindow;
  std::function<std::unique_ptr<TipBox>()> makeTipBox;
  std::map<int, HWND> previews;
  std::unique_ptr<NoticeWindow> MakeNoticeWindow() override { return makeNoticeWindow ? makeNoticeWindow() : nullptr; }
  std::unique_ptr<TipBox> MakeTipBox() override { return makeTipBox ? makeTipBox() : nullptr; }
  void RunMessageBox(HWND owner, std::wstring title, std::wstring text, bool toast) override {
    Add("RunMessageBox " + OwnerName(owner) + " " + WideToUtf8(title) + "|" + WideToUtf8(text) + (toast ? " toast" : " box"));
  }
  HWND PreviewWindow(int deviceId) override {
    auto it = previews.find(deviceId);
    return it == previews.end() ? nullptr : it->second;
  }
  void RelayoutPreviews() override { Add("RelayoutPreviews"); }
  // Opening phones: each record with the tick count of its open call, and
  // "OpenPrewWnd <id>" among the calls.
  struct Opened {
    DEVICEINFO info;
    uint64_t tick;
  };
  std::vector<Opened> Opens() {
    std::lock_guard<std::mutex> g(mu_);
    return opens_;
  }
  bool OpenPrewWnd(DEVICEINFO info) override {
    if (!window_) return false;
    Add("OpenPrewWnd " + std::to_string(info.deviceId));
    std::lock_guard<std::mutex> g(mu_);
    opens_.push_back({std::move(info), GetTickCount64()});
    return true;
  }
  // Phones' applications: closes asked for, and the screenshot saver the test gives.
  void PostClosePrewWnd(int deviceId) override { Add("PostClosePrewWnd " + std::to_string(deviceId)); }
  qv_core_data_cb screenshotSaver = nullptr;
  qv_core_data_cb ScreenshotSaver() override { return screenshotSaver; }
  // Child web windows by id; any other id names the main window.
  std::map<std::string, HWND> webWindows;
  HWND GetWebWindowHwnd(std::string windowId) override {
    auto it = webWindows.find(windowId);
    return it == webWindows.end() ? window_.load() : it->second;
  }
  std::string OwnerName(HWND owner) const {
    if (!owner) return "none";
    if (owner == window_) return "main";
    for (const auto& [id, preview] : previews)
      if (preview == owner) return "preview" + std::to_string(id);
    for (const auto& [id, web] : webWindows)
      if (web == owner) return "web:" + id;
    return "other";
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<Opened> opens_;
  // Under mu_.
  std::function<void(const std::string&)> beforePost_;
  std::atomic<HWND> window_;  // a test may take the main window away while a handler runs
};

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
