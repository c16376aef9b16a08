// The main window's own messages: a borderless frame (edge sizing, dragging
// by the top strip, the maximised fit, rounded corners), the close button it
// draws while the page loads, the tray icon, showing and hiding, power
// notifications to the page and the messages of previews and other instances.
#include <afxwin.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AboutDlg.h"
#include "MainDlg.h"
#include "MainDlgHotKeys.h"
#include "MainDlgPassThrough.h"
#include "PreviewTavroDlg.h"
#include "SkinControls.h"
#include "TaskLaunchers.h"
#include "LoadSettings.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/PreviewPictures.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/commonfun/SystemFacts.h"
#include "common/json/CJsonObject.h"
#include "common/ui/UiThreadDispatcher.h"
#include "common/xlog/XLog.h"
#include "include/cef_browser.h"

namespace {
// ModifyStyleEx on a bare handle, for callers off the window's thread.
void ModifyExStyle(HWND wnd, DWORD remove, DWORD add) {
  // Writes the style only if it changes: with remove WS_EX_APPWINDOW and add WS_EX_TOOLWINDOW, a
  // window that already has just the latter is left alone.
  const DWORD old = static_cast<DWORD>(::GetWindowLongW(wnd, GWL_EXSTYLE));
  if (const DWORD now = (old & ~remove) | add; now != old) ::SetWindowLongW(wnd, GWL_EXSTYLE, static_cast<LONG>(now));
}

constexpr WPARAM kPowerSuspend = 4;           // PBT_APMSUSPEND
constexpr WPARAM kPowerResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC
constexpr int kMainFrameEdge = 3;                      // sizing edge of the borderless frame
constexpr int kMainFrameCorner = 10;                   // sizing corner
constexpr int kDragStrip = 40;                // the top strip that drags the window
constexpr DWORD kCloseButtonBack = 0xFFEFEFEF;

enum class TaskbarSide { None, Left, Top, Right, Bottom };

// The strip of the monitor outside its work area, when it is one rectangle.
RECT TaskbarStrip(const RECT& mon, const RECT& work) {
  // Equal left and right edges mean the strip can only lie above or below. For a monitor of
  // 0,0,1920,1080 and a work area of 0,0,1920,1040 the result is 0,1040,1920,1080. Equal
  // rectangles, or a work area cut on both axes, give the empty rectangle.
  if (work.left == mon.left && work.right == mon.right) {
    if (work.top > mon.top) return {mon.left, mon.top, mon.right, work.top};
    if (work.bottom < mon.bottom) return {mon.left, work.bottom, mon.right, mon.bottom};
  } else if (work.top == mon.top && work.bottom == mon.bottom) {
    if (work.left > mon.left) return {mon.left, mon.top, work.left, mon.bottom};
    if (work.right < mon.right) return {work.right, mon.top, mon.right, mon.bottom};
  }
  return {0, 0, 0, 0};
}

// The longer side tells a horizontal strip from a vertical one, then the monitor edge it touches
// names the side. An empty strip has equal sides and so gives None.
TaskbarSide SideOf(const RECT& mon, const RECT& strip) {
  const LONG width = strip.right - strip.left, height = strip.bottom - strip.top;
  if (width > height) {
    if (strip.top == mon.top) return TaskbarSide::Top;
    if (strip.bottom == mon.bottom) return TaskbarSide::Bottom;
  } else if (height > width) {
    if (strip.left == mon.left) return TaskbarSide::Left;
    if (strip.right == mon.right) return TaskbarSide::Right;
  }
  return TaskbarSide::None;
}

// The page's message of the type with the given data.
template <typename Data>
void SendToPage(const char* type, const Data& data) {
  neb::CJsonObject message;
  message.Add("type", type);
  message.Add("data", data);
  ::PostToWeb(true, false, message.ToString());
}
// Here "data" is an empty JSON object, while the power notices pass a std::string and so send a
// text.
void SendToPage(const char* type) { SendToPage(type, neb::CJsonObject("{}")); }

// A window shown again tells the page its state once it has settled.
void SendToPageLater(const char* type) {
  // The task keeps only the pointer, so type must outlive the delay; the callers here pass string
  // literals. Without a dispatcher the notice is dropped.
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->PostLater(200, new FunctionRunable([type] { SendToPage(type); }));
}
}  // namespace

RECT MaximizedMainWindowRect(const RECT& monitor, const RECT& work) {
  // Starts one pixel beyond the work area on each side, then pulls back the side that meets the
  // taskbar so the window doesn't cover it. With a work area of 0,0,1920,1040 on a 1080-high
  // monitor the result is -1,-1,1921,1040.
  RECT r{work.left - 1, work.top - 1, work.right + 1, work.bottom + 1};
  switch (SideOf(monitor, TaskbarStrip(monitor, work))) {
    case TaskbarSide::Left:
      r.left = work.left;
      break;
    case TaskbarSide::Top:
      r.top = work.top;
      break;
    case TaskbarSide::Right:
      r.right = work.right;
      break;
    case TaskbarSide::Bottom:
      r.bottom = work.bottom;
      break;
    case TaskbarSide::None:
      break;
  }
  return r;
}


BEGIN_MESSAGE_MAP(CMainDlg, CDialogEx)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_SIZE()
ON_WM_CREATE()
ON_WM_LBUTTONDOWN()
ON_MESSAGE(WM_PREW_NOTIFY, &CMainDlg::OnPreviewJson)
ON_MESSAGE(WM_TITLEBAR_CMD, &CMainDlg::OnTitleBarCommand)
ON_MESSAGE(kTitleBarRequestMessage, &CMainDlg::OnTitleBarRequest)
ON_WM_NCLBUTTONDOWN()
ON_WM_NCHITTEST()
ON_MESSAGE(WM_TRAY_NOTIFY, &CMainDlg::OnTrayNotify)
ON_WM_GETMINMAXINFO()
ON_BN_CLICKED(CMainDlg::kCloseButtonId, &CMainDlg::OnBnClickedClose)
END_MESSAGE_MAP()

LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Runs ahead of the message map. A case that returns keeps its message from the map and the base
  // class; one that breaks lets it go on to both.
  switch (message) {
    case WM_MOVE:
    case WM_PAINT:
      PlaceTitleBar();
      break;
    case WM_CLOSE:
      // A true result ends the message here, so the dialog's default close doesn't run.
      if (DoCloseRequest()) return 1;
      break;
    case WM_POWERBROADCAST:
      if (wParam == kPowerSuspend) {
        XLOG(LV_INFO, L"------------------系统进入睡眠状态------------------");
        SendToPage("notify-power-suspend", std::string("{}"));  // a two-character text
      } else if (wParam == kPowerResumeAutomatic) {
        XLOG(LV_INFO, L"------------------系统唤醒------------------");
        SendToPage("notify-power-resumeAutomatic", std::string("{}"));
      }
      break;
    case WM_HOTKEY:
      return HandleHotKeyMessage(this, wParam);
    case WM_SHOW_MAIN_WINDOW:
      ShowMainWindow(true);
      break;
    case WM_MEDIA_GRAPH_EVENT:
      AsyncMediaGraphFailure(this, static_cast<LocalMediaKind>(lParam));
      return 0;
    case WM_DESTROY:
      // The handle is withdrawn before the wake, so that the writer finds no main window when it
      // looks.
      WithdrawPublishedWindow();
      WakePreviewWriter();  // it ends once no main window is there
      break;
    default:
      break;
  }
  return CDialogEx::WindowProc(message, wParam, lParam);
}

// The tray menu is tracked with this window as owner, so its picks arrive here as commands. Each
// one still goes on to the base class.
BOOL CMainDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case IDCANCEL:
    case kAboutItemId:
      Shell_NotifyIconW(NIM_DELETE, &m_notifyIconData);
      break;
    case kTrayShowId:
      ShowMainWindow(true);
      break;
    case kTrayExitId:
      DoCloseRequest();
      break;
    default:
      break;
  }
  return CDialogEx::OnCommand(wParam, lParam);
}

void CMainDlg::OnBnClickedClose() { DoCloseRequest(); }

void CMainDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command itself, so they are masked off before the
  // comparison.
  if ((id & 0xFFF0) == kAboutItemId) {
    CAboutDlg about;
    about.DoModal();
    return;
  }
  CDialogEx::OnSysCommand(id, lParam);
}

void CMainDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON), cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect{};
    GetClientRect(&rect);
    // Centres the icon, rounding the margin up: a client width of 35 and an icon of 32 give (35 -
    // 32 + 1) / 2 = 2.
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
    return;
  }
  if (!m_webUiLoad.PageLoaded()) {
    RECT client{};
    GetClientRect(&client);
    // Measured from the right edge and kept for the hit test in OnLButtonDown. A client width of
    // 400 gives a 16 by 16 square from 370,12 to 386,28.
    m_closeButtonRect = {client.right - 30, 12, client.right - 14, 28};
    DrawImageToWindow(m_hWnd, m_closeButtonRect, std::wstring(m_resDir.GetString()) + L"//closebtn20.png",
                      kCloseButtonBack);
  }
  CDialogEx::OnPaint();
}

HCURSOR CMainDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

int CMainDlg::OnCreate(LPCREATESTRUCTW createStruct) { return OnCreateRoundCorners(this, createStruct); }

void CMainDlg::OnSize(UINT type, int cx, int cy) {
  if (type == SIZE_MAXIMIZED) {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi)) {
      const RECT r = MaximizedMainWindowRect(mi.rcMonitor, mi.rcWork);
      MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
  }
  CDialogEx::OnSize(type, cx, cy);
  // Below the Windows 11 code the rounded corners come from a region, which has to be rebuilt at
  // each new size. Its coordinates start at the window's own corner, hence 0,0.
  if (g_osVersionCode < kOsVersionWindows11) {
    RECT rc{};
    GetWindowRect(&rc);
    HRGN region = CreateRoundRectRgn(0, 0, rc.right - rc.left, rc.bottom - rc.top, 5, 5);
    // Windows owns the region after a successful call, so it must not be deleted or reused here.
    SetWindowRgn(m_hWnd, region, TRUE);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  // Read again instead of using cx and cy, because the MoveWindow above may have changed the size
  // since this message was sent.
  RECT client{};
  GetClientRect(&client);
  LayOutBrowserWindow(client.right - client.left, client.bottom - client.top);
}

void CMainDlg::LayOutBrowserWindow(int cx, int cy) {
  CefRefPtr<CefWebClient> client = MainWebClient();
  CefRefPtr<CefBrowser> browser = client ? client->GetBrowser() : nullptr;
  HWND host = browser ? browser->GetHost()->GetWindowHandle() : nullptr;
  if (!host) return;
  // The browser stays hidden until the page has loaded, which leaves the dialog's own close button
  // visible and clickable.
  if (!m_webUiLoad.PageLoaded()) {
    ::ShowWindow(host, SW_HIDE);
    return;
  }
  ::ShowWindow(host, SW_SHOW);
  // After login the browser leaves a strip of the dialog free at the top, right and bottom, where
  // the mouse still reaches this window. For 800 by 600 it gets 797 by 595 at 0,2, leaving 2
  // pixels above, 3 below and 3 on the right.
  if (m_loggedIn)
    ::MoveWindow(host, 0, 2, cx - 3, cy - 5, TRUE);
  else
    ::MoveWindow(host, 0, 0, cx, cy, TRUE);
}

void CMainDlg::OnLButtonDown(UINT flags, CPoint point) {
  // Passes a press in the top strip on as one on a caption, which the borderless window lacks, so
  // that Windows starts its move loop. A maximised window is not dragged.
  if (point.y < kDragStrip && !IsZoomed()) PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
  const RECT& b = m_closeButtonRect;
  if (point.x >= b.left && point.x < b.right && point.y >= b.top && point.y < b.bottom) DoCloseRequest();
  CDialogEx::OnLButtonDown(flags, point);
}

PendingPayloads<std::string>& PreviewNoticeTexts() {
  static PendingPayloads<std::string>* const texts = new PendingPayloads<std::string>();  // outlives every thread
  return *texts;
}

LRESULT CMainDlg::OnPreviewJson(WPARAM wParam, LPARAM) {
  // The message carries just a key; the text waits in PreviewNoticeTexts and is taken out here. A
  // key with no text is logged and dropped.
  std::optional<std::string> text = PreviewNoticeTexts().Take(wParam);
  if (!text) {
    XLOG(LV_ERR, L"prew-notify with an unknown key {0} dropped").Arg(static_cast<long long>(wParam));
    return 1;
  }
  AsyncHandlePreviewJson(this, *text);
  return 1;
}

LRESULT CMainDlg::OnNcHitTest(CPoint point) {
  if (!IsZoomed()) {
    RECT r{};
    GetWindowRect(&r);
    // The frame's edges and corners go first; HTNOWHERE means the point is on none of them and the
    // base class decides. A maximised window offers no sizing edges.
    if (LRESULT hit = FrameHitTest(r, point, kMainFrameEdge, kMainFrameCorner); hit != HTNOWHERE) return hit;
  }
  return CDialogEx::OnNcHitTest(point);
}

void CMainDlg::OnNcLButtonDown(UINT hitTest, CPoint point) {
  // The hit codes HTLEFT (10) to HTBOTTOMRIGHT (17) run in the same order as the sizing directions
  // 1 to 8, so subtracting 9 converts one to the other: HTLEFT gives SC_SIZE + 1, sizing from the
  // left.
  if (!IsZoomed() && hitTest >= HTLEFT && hitTest <= HTBOTTOMRIGHT)
    SendMessage(WM_SYSCOMMAND, SC_SIZE + (hitTest - 9), MAKELPARAM(point.x, point.y));
  CDialogEx::OnNcLButtonDown(hitTest, point);
}

void CMainDlg::OnGetMinMaxInfo(MINMAXINFO* info) {
  info->ptMaxSize.y =
      GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
  // The window can't be sized below three quarters of its size after login: 1200 by 800 gives 900
  // by 600, with fractions cut off.
  info->ptMinTrackSize.x = static_cast<LONG>(m_sizeAfterLogin.cx * 0.75);
  info->ptMinTrackSize.y = static_cast<LONG>(m_sizeAfterLogin.cy * 0.75);
  CDialogEx::OnGetMinMaxInfo(info);
}

LRESULT CMainDlg::OnTrayNotify(WPARAM, LPARAM lParam) {
  switch (static_cast<UINT>(lParam)) {
    case WM_LBUTTONDOWN:
      if (::GetForegroundWindow() != m_hWnd) ShowMainWindow(true);
      return 0;
    case WM_LBUTTONDBLCLK:
      return 1;
    case WM_RBUTTONDOWN: {
      POINT at{};
      GetCursorPos(&at);
      // Without the foreground, a tray menu stays open when the user clicks elsewhere. The WM_NULL
      // posted after it is the other half of this known Windows requirement.
      SetForegroundWindow();
      m_trayMenu.TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y, this);
      PostMessage(WM_NULL);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- showing and hiding ----

void CMainDlg::ShowPreviews(bool show) {
  // The copied shared pointers keep each preview object alive while it is sent its message, even
  // if it leaves the registry meanwhile.
  std::vector<std::shared_ptr<CPreviewTavroDlg>> open = m_previewRegistry.Snapshot();
  // Each preview answers on its own UI thread: never under the lock.
  m_previewRegistry.AssertNotLocked();
  for (auto& preview : open)
    if (HWND hwnd = preview->GetSafeWindow()) ::SendMessageW(hwnd, WM_PREW_SHOW, show ? 1 : 0, 0);
}

// The bridge's thread calls this too: it works on the published handle only.
void CMainDlg::ShowMainWindow(bool show) {
  const HWND self = PublishedWindow();
  if (!self) return;
  if (show) {
    CefRefPtr<CefWebClient> client = MainWebClient();
    // Read before ShowWindow changes it. The page is told its state only when the window really
    // was hidden and a browser exists to receive it.
    const bool wasHidden = !(::GetWindowLongW(self, GWL_STYLE) & WS_VISIBLE) && client && client->GetBrowser();
    // Set before the window is shown, because the taskbar settles whether it gets a button at that
    // moment.
    ModifyExStyle(self, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW);
    if (::IsZoomed(self)) {
      ::ShowWindow(self, SW_SHOWMAXIMIZED);
      if (wasHidden) SendToPageLater("window-max");
    } else {
      ::ShowWindow(self, SW_RESTORE);
      if (wasHidden) SendToPageLater("window-normal");
    }
    ::SetForegroundWindow(self);
    ShowPreviews(true);
  } else {
    // The reverse of the showing branch: the tool-window style takes the main window off the
    // taskbar, and the previews are hidden before it.
    ModifyExStyle(self, WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
    ShowPreviews(false);
    ::ShowWindow(self, SW_HIDE);
  }
}
