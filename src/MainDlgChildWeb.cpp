// The title-bar overlay and the child web windows the page opens.
#include <memory>

#include "ChildWebDlg.h"
#include "MainDlg.h"
#include "common/cef/BridgeDispatch.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {
constexpr int kTitleBarHeight = 60;
}  // namespace

void CMainDlg::ShowTitleBar(bool show) {
  // The wish is recorded first, even if the overlay does not exist or cannot be created.
  // PlaceTitleBar reads this flag later to decide between moving and hiding.
  m_titleBarShown = show ? 1 : 0;
  if (!show) {
    if (m_titleBar.m_hWnd) m_titleBar.ShowWindow(SW_HIDE);
    return;
  }
  const HWND self = PublishedWindow();
  // The overlay is created on the first show and reused afterwards; a hide request never creates
  // it.
  if (!m_titleBar.m_hWnd) {
    m_titleBar.SetOwnerWnd(self);
    if (m_titleBar.Create(CTransparentTitleBarDlg::IDD, nullptr) && m_titleBar.m_hWnd) {
      ::SetWindowLongPtrW(m_titleBar.m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(self));
      RECT rc{};
      ::GetClientRect(self, &rc);
      m_titleBar.MoveWindow(rc.left, rc.top, rc.right - rc.left, kTitleBarHeight);
    }
  }
  // Tested again because the creation above may have failed; the next show request then tries once
  // more.
  if (m_titleBar.m_hWnd) m_titleBar.ShowWindow(SW_SHOWNORMAL);
  ::InvalidateRect(self, nullptr, TRUE);
}

LRESULT CMainDlg::OnTitleBarRequest(WPARAM wParam, LPARAM) {
  switch (wParam) {
    case kHideTitleBar:
    case kShowTitleBar:
      // Both requests share one branch, and the comparison turns the message value into the show
      // flag.
      ShowTitleBar(wParam == kShowTitleBar);
      break;
    case kCloseTitleBar:
      CloseTitleBar();
      break;
    default:
      break;
  }
  return 0;
}

void CMainDlg::CloseTitleBar() {
  // Sent and not posted, so the overlay has handled the close before this returns. A handle whose
  // window is already gone is skipped.
  if (IsLiveWindow(m_titleBar.m_hWnd)) ::SendMessageW(m_titleBar.m_hWnd, WM_CLOSE, 0, 0);
}

// Keeps the overlay on the window's top edge, or hidden, on every move and
// repaint.
void CMainDlg::PlaceTitleBar() {
  if (!m_titleBar.m_hWnd) return;
  if (!m_titleBarShown) {
    ::ShowWindowAsync(m_titleBar.m_hWnd, SW_HIDE);
    return;
  }
  RECT rc{};
  GetWindowRect(&rc);
  ::MoveWindow(m_titleBar.m_hWnd, rc.left, rc.top, rc.right - rc.left, kTitleBarHeight, TRUE);
}

LRESULT CMainDlg::OnTitleBarCommand(WPARAM wParam, LPARAM) {
  if (wParam == kTitleBarBack) {
    std::wstring page = PathMgr::Instance()->GetMainPageUrl();
    // A configured web address has no local page to go back to.
    if (FileExists(page)) {
      OpenNewUrl(WideToUtf8(page));
      // Only the flag is cleared here. The repaint asked for next brings PlaceTitleBar, which sees
      // the flag and hides the overlay.
      m_titleBarShown = 0;
      Invalidate();
    }
  } else if (wParam == kTitleBarClose) {
    m_titleBarShown = 0;
    Invalidate();
    DoCloseRequest();
  }
  return 1;
}

void CMainDlg::OpenChildWebWindow(neb::CJsonObject& message, const std::string& /*text*/) {
  neb::CJsonObject data;
  if (!message.Get("data", data)) {
    XLOG(LV_ERR, L"request open new window err, msg:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  std::string urlSuffix = data.GetString("urlSuffix");
  std::string windowId = data.GetString("windowId");
  int width = data.GetInt("width", 0);
  int height = data.GetInt("height", 0);
  // An absent width or height reads as 0 and is refused here together with negative values, so a
  // window is made only with an id, an address part and a real size.
  if (urlSuffix.empty() || windowId.empty() || width <= 0 || height <= 0) {
    XLOG(LV_ERR, L"request open new window err,the parameters are indeed, msg:{0}").Arg(BridgeTextForLog(message));
    return;
  }

  // One window per id. While the first request is still being carried out a second is ignored, and
  // when the window is open it is only shown again: the new address part and size are not applied.
  const ChildWebWindows::OpenLook look = m_childWeb.LookForOpen(windowId);
  if (look.making) return;
  if (look.open) {
    ::ShowWindow(look.open, SW_SHOW);
    return;
  }

  const HWND self = PublishedWindow();
  // The page gives its size in unscaled units. At a scale of 1.5, 800 by 600 becomes 1200 by 900;
  // fractions are cut off, so 801 at 1.25 gives 1001.
  double scale = GetScreenScale(self);
  m_childWeb.Make(
      windowId,
      std::make_unique<CChildWebDlg>(urlSuffix, static_cast<int>(width * scale), static_cast<int>(height * scale)),
      self);
}

void CMainDlg::CloseChildWebWindow(std::string windowId, bool all) { m_childWeb.Close(windowId, all); }

HWND CMainDlg::GetChildWebWindowHwnd(const std::string& windowId, bool* found) {
  return m_childWeb.GetChildWebWindowHwnd(windowId, found);
}

bool CMainDlg::WithChildWebWindow(const std::string& windowId, const std::function<void(CChildWebDlg*)>& use) {
  return m_childWeb.WithChildWebWindow(windowId, use);
}

// Lets code that has no CMainDlg at hand report a child's end. With no main window left there is
// no list to update, and the report is dropped.
void ForgetChildWebWindow(CChildWebDlg* child, HWND window) {
  MainDlgRef dlg;
  if (dlg) dlg->ChildWebWindowGone(child, window);
}

void CMainDlg::ChildWebWindowGone(CChildWebDlg* child, HWND window) { m_childWeb.WindowGone(child, window); }

// The free function that the bridge host's method of the same name forwards to; without a main
// window the pair is not recorded.
void RegisterBrowserHostWindow(HWND browserWindow, HWND hostWindow) {
  MainDlgRef dlg;
  if (dlg) dlg->SetBrowserHostWindow(browserWindow, hostWindow);
}

void CMainDlg::SetBrowserHostWindow(HWND browserWindow, HWND hostWindow) {
  m_childWeb.SetBrowserHostWindow(browserWindow, hostWindow);
}

HWND CMainDlg::FindBrowserHostWindow(HWND browserWindow) { return m_childWeb.FindBrowserHostWindow(browserWindow); }
