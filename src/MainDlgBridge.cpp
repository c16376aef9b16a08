// The bridge's host over the main window.
#include "MainDlg.h"
#include "TaskLaunchers.h"
#include "common/cef/BridgeHost.h"

namespace {

class MainDlgHost final : public IBridgeHost {
 public:
  HWND MainWindow() override {
    CMainDlg* dlg = g_pMainDlg;
    return dlg ? dlg->m_hWnd : nullptr;
  }
  void SetPageLoaded() override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->m_pageLoaded = true;
  }
  void RestoreShowWindowHotKey() override {
    if (CMainDlg* dlg = g_pMainDlg) AsyncRestoreShowWindowHotKey(dlg);
  }
  void HideLoadingPicture() override {
    CMainDlg* dlg = g_pMainDlg;
    if (dlg && dlg->m_loadingPicture.m_hWnd) ::ShowWindow(dlg->m_loadingPicture.m_hWnd, SW_HIDE);
  }
  bool IsLoggedIn() override {
    CMainDlg* dlg = g_pMainDlg;
    return dlg && dlg->m_loggedIn;
  }
  void SetLoggedIn(bool loggedIn) override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->m_loggedIn = loggedIn;
  }
  void ResizeToScale() override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->ResizeToScale();
  }
  void ShowTitleBar(bool show) override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->ShowTitleBar(show);
  }
  void ShowMainWindow(bool show) override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->ShowMainWindow(show);
  }
  void OpenChildWebWindow(neb::CJsonObject& message, const std::string& text) override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->OpenChildWebWindow(message, text);
  }
  void CloseChildWebWindow(const std::string& windowId, bool all) override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->CloseChildWebWindow(windowId, all);
  }
  void CloseAllPreviews() override {
    if (CMainDlg* dlg = g_pMainDlg) AsyncCloseAllPreviews(dlg);
  }
  void ResizePreviews(int size) override {
    if (CMainDlg* dlg = g_pMainDlg) AsyncResizePreviews(dlg, size);
  }
  void RequestClose() override {
    if (CMainDlg* dlg = g_pMainDlg) dlg->RequestClose();
  }
  void RegisterBrowserHostWindow(HWND browserWindow, HWND hostWindow) override {
    ::RegisterBrowserHostWindow(browserWindow, hostWindow);
  }
};

}  // namespace

IBridgeHost* MainDlgBridgeHost() {
  static MainDlgHost host;
  return &host;
}
