// The one fake of the bridge's host for tests and benchmarks: a main window
// of the test's choosing that records what the bridge asks of it, as calls in
// order ("OpenPrewWnd 5"), with the records a case reads back.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/cef/BridgeHost.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"

namespace tavro_test {

class FakeBridgeHost : public IBridgeHost {
 public:
  explicit FakeBridgeHost(HWND window) : window_(window) {}
  void SetWindow(HWND window) { window_ = window; }
  std::vector<std::string> Calls() { return Read(calls_); }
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
  // Group starts, each with its main record and group, and
  // "StartBatchControl <main id>" among the calls.
  struct Started {
    DEVICEINFO mainDevice;
    BatchControlGroup group;
  };
  std::vector<Started> Starts() { return Read(starts_); }
  void StartBatchControl(DEVICEINFO& mainDevice, const BatchControlGroup& group) override {
    Add("StartBatchControl " + std::to_string(mainDevice.deviceId));
    Keep(starts_, {mainDevice, group});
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
  // Each box also with its owner's handle, for owners the fake does not name.
  struct Box {
    HWND owner;
    std::wstring text;
    bool toast;
    bool operator==(const Box&) const = default;
  };
  std::vector<Box> Boxes() { return Read(boxes_); }
  void RunMessageBox(HWND owner, std::wstring title, std::wstring text, bool toast) override {
    Add("RunMessageBox " + OwnerName(owner) + " " + WideToUtf8(title) + "|" + WideToUtf8(text) + (toast ? " toast" : " box"));
    Keep(boxes_, {owner, std::move(text), toast});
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
  std::vector<Opened> Opens() { return Read(opens_); }
  bool OpenPrewWnd(DEVICEINFO info) override {
    if (!window_) return false;
    Add("OpenPrewWnd " + std::to_string(info.deviceId));
    Keep(opens_, {std::move(info), GetTickCount64()});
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
  void Add(std::string call) { Keep(calls_, std::move(call)); }
  template <class T>
  void Keep(std::vector<T>& records, T record) {
    std::lock_guard<std::mutex> g(mu_);
    records.push_back(std::move(record));
  }
  template <class T>
  std::vector<T> Read(const std::vector<T>& records) {
    std::lock_guard<std::mutex> g(mu_);
    return records;
  }
  std::mutex mu_;
  // Under mu_.
  std::vector<std::string> calls_;
  std::vector<Opened> opens_;
  std::vector<Started> starts_;
  std::vector<Box> boxes_;
  std::function<void(const std::string&)> beforePost_;
  std::atomic<HWND> window_;  // a test may take the main window away while a handler runs
};

}  // namespace tavro_test
