#include "KeyBoardSelectPlanDlg.h"

#include <dwmapi.h>

#include <mutex>

#include "LoadSettings.h"
#include "common/cef/MainFrameScript.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/commonfun/SystemFacts.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

CefRefPtr<CefBrowser> BrowserOf(const CefRefPtr<CefWebClient>& client) {
  return client ? client->GetBrowser() : nullptr;
}

// The script task; it holds the client, never the chooser, so a chooser that
// goes first leaves it nothing dangling. Scripts may carry plan names only,
// yet failures log the length, as for every page.
void RunScript(CefRefPtr<CefWebClient> client, bool hasWindow, const std::string& script, bool wrap, bool utf8) {
  if (hasWindow && script.empty()) {
    XLOG(LV_ERR, L"exe js fun fail, js fun is null");
    return;
  }
  RunScriptSend(script, [&] { RunMainFrameScript(std::move(client), script, wrap, utf8); });
}

}  // namespace

BEGIN_MESSAGE_MAP(CKeyBoardSelectPlanDlg, CDialogEx)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_PAINT()
END_MESSAGE_MAP()

void CKeyBoardSelectPlanDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    t.cx = 309;
    t.cy = 176;
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CKeyBoardSelectPlanDlg::CKeyBoardSelectPlanDlg() : CDialogEx(IDD, nullptr) { RegisterTemplate(); }

CKeyBoardSelectPlanDlg::~CKeyBoardSelectPlanDlg() {
  CefRefPtr<CefWebClient> client;
  {
    std::lock_guard<CheckedMutex> guard(m_clientLock);
    client = std::move(m_client);
    m_client = nullptr;
  }
  // The browser may still end a load after the chooser is gone.
  if (client) client->ClearLoadEnd();
  CefRefPtr<CefBrowser> browser = BrowserOf(client);
  if (browser && browser->GetHost()) browser->GetHost()->CloseBrowser(true);
}

CefRefPtr<CefWebClient> CKeyBoardSelectPlanDlg::Client() const {
  std::lock_guard<CheckedMutex> guard(m_clientLock);
  return m_client;
}

BOOL CKeyBoardSelectPlanDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  CefRefPtr<CefWebClient> client = new CefWebClient();
  client->SetClientInfo(L"KeyBoardPlanClient", [this] { OnPageLoaded(); });
  {
    std::lock_guard<CheckedMutex> guard(m_clientLock);
    m_client = client;
  }
  const std::wstring url = PathMgr::Instance()->GetKeyPlanPageUrl() + std::to_wstring(deviceId);
  RECT rc{};
  GetClientRect(&rc);
  CefWindowInfo info;
  info.SetAsChild(m_hWnd, CefRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top));
  CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr);
  return TRUE;
}

void CKeyBoardSelectPlanDlg::OnPageLoaded() {
  const HWND hwnd = m_hWnd;
  if (!hwnd || !::IsWindow(hwnd)) return;
  pageLoaded = 1;
  CefRefPtr<CefBrowser> browser = BrowserOf(Client());
  if (browser && browser->GetHost()) browser->GetHost()->SetZoomLevel(-GetDpiZoomLevel(hwnd));
}

void CKeyBoardSelectPlanDlg::ExecuteJs(std::string script, bool wrap, bool utf8) {
  const bool hasWindow = IsLiveWindow(m_hWnd);
  m_scripts->Push([client = Client(), hasWindow, script = std::move(script), wrap, utf8] {
    RunScript(client, hasWindow, script, wrap, utf8);
  });
}

int CKeyBoardSelectPlanDlg::OnCreate(LPCREATESTRUCTW cs) {
  if (CDialogEx::OnCreate(cs) == -1) return -1;
  if (g_osVersionCode >= kOsVersionWindows11) {
    const DWORD round = DWMWCP_ROUND;
    DwmSetWindowAttribute(m_hWnd, DWMWA_WINDOW_CORNER_PREFERENCE, &round, sizeof(round));
  }
  return 0;
}

void CKeyBoardSelectPlanDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  if (!m_hWnd) return;
  if (g_osVersionCode < kOsVersionWindows11) {
    // Before Windows 11 the system draws no rounded corners of its own.
    RECT rc{};
    ::GetWindowRect(m_hWnd, &rc);
    ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, rc.right - rc.left, rc.bottom - rc.top, 5, 5), FALSE);
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  CefRefPtr<CefBrowser> browser = BrowserOf(Client());
  HWND browserWindow = browser && browser->GetHost() ? browser->GetHost()->GetWindowHandle() : nullptr;
  if (!browserWindow) return;
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  ::MoveWindow(browserWindow, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

void CKeyBoardSelectPlanDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (!pageLoaded) {
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    HBRUSH white = ::CreateSolidBrush(RGB(255, 255, 255));
    ::FillRect(dc, &rc, white);
    ::DeleteObject(white);
  }
  ::EndPaint(m_hWnd, &ps);
  if (!pageLoaded) {
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    const RECT text{rc.left + 80, rc.top + 9, rc.left + 200, rc.top + 29};
    DrawTextToWindow(m_hWnd, text, L"加载中...", 12, 0xFF999999, 0xFFFFFFFF, 0);
  }
}
