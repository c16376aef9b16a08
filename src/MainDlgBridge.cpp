// The bridge's host over the main window.
#include "common/cef/BridgeHost.h"

namespace {

// Until the main window takes part, the bridge sees no main window and drops
// its messages with a log line.
class MainDlgHost final : public IBridgeHost {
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
  void OpenChildWebWindow(neb::CJsonObject&, const std::string&) override {}
  void CloseChildWebWindow(const std::string&, bool) override {}
  void CloseAllPreviews() override {}
  void ResizePreviews(int) override {}
  void RequestClose() override {}
  void RegisterBrowserHostWindow(HWND, HWND) override {}
};

}  // namespace

IBridgeHost* MainDlgBridgeHost() {
  static MainDlgHost host;
  return &host;
}
