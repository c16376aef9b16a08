// The bridge's host over the main window.
#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "TaskLaunchers.h"
#include "WebNoticeWindows.h"
#include "common/cef/BridgeHost.h"
#include "common/xlog/XLog.h"

namespace {

// Each call reaches the main window through its accessor and is dropped
// while there is none.
class MainDlgHost final : public IBridgeHost {
 public:
  // ---- the main window itself ----
  HWND MainWindow() override {
    MainDlgRef dlg;
    // Null covers two cases: no main window object, or one that has no published handle.
    return dlg ? dlg->PublishedWindow() : nullptr;
  }
  void SetPageLoaded() override {
    if (MainDlgRef dlg; dlg) dlg->SetPageLoaded();
  }
  void RestoreShowWindowHotKey() override {
    if (MainDlgRef dlg; dlg) AsyncRestoreShowWindowHotKey(dlg.get());
  }
  void HideLoadingPicture() override {
    if (MainDlgRef dlg; dlg) dlg->HideLoadingPicture();
  }
  bool IsLoggedIn() override {
    MainDlgRef dlg;
    // Without a main window the answer is "not logged in".
    return dlg && dlg->IsLoggedIn();
  }
  void SetLoggedIn(bool loggedIn) override {
    if (MainDlgRef dlg; dlg) dlg->SetLoggedIn(loggedIn);
  }
  void ResizeToScale() override {
    if (MainDlgRef dlg; dlg) dlg->ResizeToScale();
  }
  // The bar is the window's: the request goes to its thread, behind what the
  // page asked before; with no window it is dropped.
  void ShowTitleBar(bool show) override {
    MainDlgRef dlg;
    // The choice travels in wParam and is unpacked by CMainDlg::OnTitleBarRequest. Posting returns
    // at once, so the bar may not have changed yet when this call ends.
    if (HWND window = dlg ? dlg->PublishedWindow() : nullptr)
      ::PostMessageW(window, kTitleBarRequestMessage, show ? CMainDlg::kShowTitleBar : CMainDlg::kHideTitleBar, 0);
  }
  void ShowMainWindow(bool show) override {
    if (MainDlgRef dlg; dlg) dlg->ShowMainWindow(show);
  }
  void RequestClose() override {
    if (MainDlgRef dlg; dlg) dlg->RequestClose();
  }
  void OpenNewUrl(std::string url) override {
    if (MainDlgRef dlg; dlg) dlg->OpenNewUrl(std::move(url));
  }

  // ---- the pages and their windows ----
  void PostToWeb(bool asMessage, bool isUtf8, std::string text) override {
    ::PostToWeb(asMessage, isUtf8, std::move(text));
  }
  // The leading :: in the body selects the free function of the same name; without it the method
  // would call itself. The same holds for the other forwards here that are written with ::.
  void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) override {
    ::PostToWebWindow(std::move(text), asMessage, isUtf8, std::move(windowId));
  }
  HWND GetWebWindowHwnd(std::string windowId) override { return ::GetWebWindowHwnd(std::move(windowId)); }
  void OpenChildWebWindow(neb::CJsonObject& message, const std::string& text) override {
    if (MainDlgRef dlg; dlg) dlg->OpenChildWebWindow(message, text);
  }
  void CloseChildWebWindow(const std::string& windowId, bool all) override {
    if (MainDlgRef dlg; dlg) dlg->CloseChildWebWindow(windowId, all);
  }
  void RegisterBrowserHostWindow(HWND browserWindow, HWND hostWindow) override {
    ::RegisterBrowserHostWindow(browserWindow, hostWindow);
  }
  HWND FindBrowserHostWindow(HWND browserWindow) override {
    MainDlgRef dlg;
    // Null means either that there is no main window or whatever its own lookup returned, so a
    // caller cannot tell the two apart.
    return dlg ? dlg->FindBrowserHostWindow(browserWindow) : nullptr;
  }

  // ---- the previews ----
  bool OpenPrewWnd(DEVICEINFO info) override {
    MainDlgRef dlg;
    if (!dlg) return false;
    dlg->OpenPrewWnd(std::move(info));
    // True says only that a main window was there to take the request. The result of the opening
    // itself is not passed on.
    return true;
  }
  void PostClosePrewWnd(int deviceId) override {
    if (MainDlgRef dlg; dlg) dlg->PostClosePrewWnd(deviceId);
  }
  void CloseAllPreviews() override {
    if (MainDlgRef dlg; dlg) dlg->PostCloseAllPrewWnds();
  }
  void ResizePreviews(int size) override {
    if (MainDlgRef dlg; dlg) AsyncResizePreviews(dlg.get(), size);
  }
  HWND PreviewWindow(int deviceId) override {
    MainDlgRef dlg;
    std::shared_ptr<CPreviewTavroDlg> preview;
    // VisitPrewWnd fills in the shared pointer, which keeps the preview alive while its handle is
    // read. The reference is gone once this returns, so the caller holds a bare handle.
    return dlg && dlg->VisitPrewWnd(&deviceId, preview) ? preview->GetSafeWindow() : nullptr;
  }
  void RelayoutPreviews() override {
    if (MainDlgRef dlg; dlg) dlg->RelayoutPrewWnds();
  }
  void ArrangePrewWnds(ArrangeOptions options) override {
    // The one call in this class that logs when it is dropped, with the same text
    // CMainDlg::ArrangePrewWnds uses when its window is missing.
    if (MainDlgRef dlg; dlg)
      dlg->ArrangePrewWnds(std::move(options));
    else
      XLOG(LV_ERR, L"arrange cp fail, main wnd is not exist");
  }
  bool OnKeyboardPlan(int deviceId, int type, const std::string& planUcid, const std::string& planName, int width,
                      int height) override {
    MainDlgRef dlg;
    std::shared_ptr<CPreviewTavroDlg> preview;
    // False covers both a missing main window and a preview that was not found. True means the
    // plan was handed to the preview, whatever it did with it.
    if (!dlg || !dlg->VisitPrewWnd(&deviceId, preview)) return false;
    preview->OnKeyboardPlan(type, planUcid, planName, width, height);
    return true;
  }
  void UpdateDeviceUseStatus(std::map<int, int> deviceIdToUseStatus) override {
    if (MainDlgRef dlg; dlg) dlg->UpdateDeviceUseStatus(std::move(deviceIdToUseStatus));
  }
  // The callback is given out only while the main window has a handle, a stricter test than the
  // mere existence of the object.
  qv_core_data_cb ScreenshotSaver() override { return MainWindow() ? CPreviewBaseDlg::CaptureCallback : nullptr; }

  // ---- synchronised control, the main window's group ----
  int SyncMainDeviceId() override {
    MainDlgRef dlg;
    // 0 is returned when there is no main window.
    return dlg ? dlg->SyncMainDeviceId() : 0;
  }
  void SetBatchControlStatus(int mainDeviceId, int status, bool updatePreview, bool notifyWeb) override {
    if (MainDlgRef dlg; dlg) dlg->SetBatchControlStatus(mainDeviceId, status, updatePreview, notifyWeb);
  }
  void StartBatchControl(DEVICEINFO& mainDevice, const BatchControlGroup& group) override {
    MainDlgRef dlg;
    // Also asks for the published window, unlike most calls here: a main window object without a
    // handle does not start the group.
    if (dlg && dlg->PublishedWindow()) dlg->StartBatchControl(mainDevice, group);
  }

  // ---- notices: the application's windows ----
  std::unique_ptr<NoticeWindow> MakeNoticeWindow() override { return MakeAppNoticeWindow(); }
  std::unique_ptr<TipBox> MakeTipBox() override { return MakeAppTipBox(); }
  void RunMessageBox(HWND owner, std::wstring title, std::wstring text, bool toast) override {
    RunAppMessageBox(owner, title, text, toast);
  }
};

}  // namespace

void CMainDlg::SetPageLoaded() { m_webUiLoad.SetPageLoaded(); }

void CMainDlg::HideLoadingPicture() {
  // The picture may have no window, in which case there is nothing to hide.
  if (m_loadingPicture.m_hWnd) ::ShowWindow(m_loadingPicture.m_hWnd, SW_HIDE);
}

bool CMainDlg::IsLoggedIn() const { return m_loggedIn; }

void CMainDlg::SetLoggedIn(bool loggedIn) { m_loggedIn = loggedIn; }

IBridgeHost* MainDlgBridgeHost() {
  // Built on the first call and kept until the process ends. Callers share this one object and
  // must not delete it. It holds no state and looks the main window up anew on each call that
  // needs it.
  static MainDlgHost host;
  return &host;
}
