#include "common/cef/BridgeHost.h"

#include <atomic>
#include <string>

#include "common/commonfun/ToolbarOrder.h"

namespace {

std::atomic<IBridgeHost*> g_bridgeHost{nullptr};

// Before the application registers its host, and after it took it away: no
// main window, no pages to post to, no previews, no group, no notice windows.
class NoMainWindowHost final : public IBridgeHost {
 public:
  HWND MainWindow() override { return nullptr; }
  void SetPageLoaded() override {}
  void RestoreShowWindowHotKey() override {}
  void HideLoadingPicture() override {}
  bool IsLoggedIn() override { return false; }
  void SetLoggedIn(bool) override {}
  void ResizeToScale() override {}
  void ShowTitleBar(bool) override {}
  void ShowMainWindow(bool) override {}
  void RequestClose() override {}
  void OpenNewUrl(std::string) override {}

  void PostToWeb(bool, bool, std::string) override {}
  void PostToWebWindow(std::string, bool, bool, std::string) override {}
  HWND GetWebWindowHwnd(std::string) override { return nullptr; }
  void OpenChildWebWindow(neb::CJsonObject&, const std::string&) override {}
  void CloseChildWebWindow(const std::string&, bool) override {}
  void RegisterBrowserHostWindow(HWND, HWND) override {}
  HWND FindBrowserHostWindow(HWND) override { return nullptr; }

  bool OpenPrewWnd(DEVICEINFO) override { return false; }
  void PostClosePrewWnd(int) override {}
  void CloseAllPreviews() override {}
  void ResizePreviews(int) override {}
  HWND PreviewWindow(int) override { return nullptr; }
  void RelayoutPreviews() override {}
  void ArrangePrewWnds(ArrangeOptions) override {}
  bool OnKeyboardPlan(int, int, const std::string&, const std::string&, int, int) override { return false; }
  void UpdateDeviceUseStatus(std::map<int, int>) override {}
  qv_core_data_cb ScreenshotSaver() override { return nullptr; }

  int SyncMainDeviceId() override { return 0; }
  void SetBatchControlStatus(int, int, bool, bool) override {}
  void StartBatchControl(DEVICEINFO&, const BatchControlGroup&) override {}

  std::unique_ptr<NoticeWindow> MakeNoticeWindow() override { return nullptr; }
  std::unique_ptr<TipBox> MakeTipBox() override { return nullptr; }
  void RunMessageBox(HWND, std::wstring, std::wstring, bool) override {}
};

// A new toolbar order reaches the open previews while the main window has a handle.
void RelayoutPreviewsOfMainWindow() {
  IBridgeHost* host = GetBridgeHost();
  if (host->MainWindow()) host->RelayoutPreviews();
}

}  // namespace

void SetBridgeHost(IBridgeHost* host) {
  g_bridgeHost = host;
  SetPreviewToolbarRelayout(host ? &RelayoutPreviewsOfMainWindow : nullptr);
}

IBridgeHost* GetBridgeHost() {
  static NoMainWindowHost none;
  IBridgeHost* host = g_bridgeHost.load();
  return host ? host : &none;
}
