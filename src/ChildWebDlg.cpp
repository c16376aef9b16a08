#include "ChildWebDlg.h"

#include <dwmapi.h>

#include <mutex>
#include <utility>

#include "LoadSettings.h"
#include "MainDlgServices.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/MainFrameScript.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/SystemFacts.h"
#include "common/commonfun/TestProbe.h"
#include "common/path_mgr/PathMgr.h"
#include "common/xlog/XLog.h"

namespace {

// Both templates are empty pop-up dialogs; the size comes from the request.
void RegisterChildWebTemplates() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    AfxRegisterDialogTemplate(CChildWebDlg::IDD, t);
    AfxRegisterDialogTemplate(CChildWebDlg::kCreateTemplate, t);
  });
}

TestProbe<HWND> g_initProbe;

bool HasBrowserWindow(const CefRefPtr<CefWebClient>& client, CefRefPtr<CefBrowser>* browser, HWND* window) {
  *browser = client ? client->GetBrowser() : nullptr;
  *window = *browser && (*browser)->GetHost() ? (*browser)->GetHost()->GetWindowHandle() : nullptr;
  return *window != nullptr;
}

}  // namespace

IMPLEMENT_DYNAMIC(CChildWebDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CChildWebDlg, CDialogEx)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CChildWebDlg::CChildWebDlg(std::string route, int width, int height)
    : PublishingWindow(IDD, nullptr), m_route(std::move(route)), m_width(width), m_height(height) {
  RegisterChildWebTemplates();
}

CChildWebDlg::~CChildWebDlg() {
  const CefRefPtr<CefWebClient> client = Client();
  // The browser closes asynchronously and may still end a load: its callback
  // must not reach this object once it is gone.
  if (client) client->ClearLoadEnd();
  CefRefPtr<CefBrowser> browser = client ? client->GetBrowser() : nullptr;
  if (browser && browser->GetHost()) browser->GetHost()->CloseBrowser(true);
  std::lock_guard<CheckedMutex> guard(m_clientLock);
  m_client = nullptr;
}

CefRefPtr<CefWebClient> CChildWebDlg::Client() const {
  std::lock_guard<CheckedMutex> guard(m_clientLock);
  return m_client;
}

void CChildWebDlg::DoDataExchange(CDataExchange* dx) { CDialogEx::DoDataExchange(dx); }

BOOL CChildWebDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_SPACE))
    return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

BOOL CChildWebDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  g_initProbe.Run(m_hWnd);
  const CefRefPtr<CefWebClient> client = new CefWebClient();
  {
    // A send to the page may already read it (the window is its page's host).
    std::lock_guard<CheckedMutex> guard(m_clientLock);
    m_client = client;
  }
  client->SetClientInfo(L"ChildWebClient", [this] { OnPageLoadEnd(); });
  const std::wstring url = PathMgr::Instance()->GetMainPageUrl() + Utf8ToWide(m_route);

  RECT rc{};
  GetClientRect(&rc);
  CefWindowInfo info;
  info.SetAsChild(m_hWnd, CefRect(rc.left, rc.top, m_width, m_height));
  CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr);
  return TRUE;
}

void CChildWebDlg::OnCancel() { DestroyWindow(); }

int CChildWebDlg::OnCreate(LPCREATESTRUCTW cs) {
  if (CDialogEx::OnCreate(cs) == -1) return -1;
  if (g_osVersionCode >= kOsVersionWindows11) {
    const DWORD round = DWMWCP_ROUND;
    DwmSetWindowAttribute(m_hWnd, DWMWA_WINDOW_CORNER_PREFERENCE, &round, sizeof(round));
  }
  return 0;
}

void CChildWebDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  if (g_osVersionCode < kOsVersionWindows11 && m_hWnd) {
    // Before Windows 11 the system draws no rounded corners of its own.
    RECT rc{};
    ::GetWindowRect(m_hWnd, &rc);
    ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, rc.right - rc.left, rc.bottom - rc.top, 5, 5), FALSE);
  }
  FitBrowser();
}

// Whatever ends it (its user, a close, the close sequence): a page's dialogs
// then find the main window as their owner.
void CChildWebDlg::OnDestroy() {
  ForgetChildWebWindow(this, m_hWnd);
  CDialogEx::OnDestroy();
}

// On the window's thread or, at a load end, on the browser's.
void CChildWebDlg::FitBrowser() {
  const HWND self = PublishedWindow();
  CefRefPtr<CefBrowser> browser;
  HWND browserWindow = nullptr;
  if (!self || !HasBrowserWindow(Client(), &browser, &browserWindow)) return;
  RECT rc{};
  ::GetClientRect(self, &rc);
  ::MoveWindow(browserWindow, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

// Runs on the browser's UI thread at every load end of the page.
void CChildWebDlg::OnPageLoadEnd() {
  const HWND self = PublishedWindow();
  if (!self || !::IsWindow(self)) return;
  CefRefPtr<CefBrowser> browser;
  HWND browserWindow = nullptr;
  if (!HasBrowserWindow(Client(), &browser, &browserWindow)) return;
  IBridgeHost* host = GetBridgeHost();
  if (!host->MainWindow()) return;
  host->RegisterBrowserHostWindow(browserWindow, self);
  FitBrowser();
}

void SetChildWebInitProbe(std::function<void(HWND)> probe) { g_initProbe.Set(std::move(probe)); }

void ExeJsFun(CChildWebDlg* dlg, std::string text, bool asMessage, bool isUtf8) {
  if (text.empty()) {
    XLOG(LV_ERR, L"exe js fun fail, js fun is null");
    return;
  }
  RunMainFrameScript(dlg ? dlg->Client() : nullptr, text, asMessage, isUtf8);
}
