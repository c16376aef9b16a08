#include "MainDlg.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "ChildWebDlg.h"
#include "DownloadWeb.h"
#include "MainDlgHotKeys.h"
#include "PreviewTavroDlg.h"
#include "PushMessages.h"
#include "TaskLaunchers.h"
#include "common/ProcessLifetime.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/PreviewPictures.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/DecoderSupport.h"
#include "common/preview/PreviewPictureCache.h"
#include "common/sql/Sql.h"
#include "common/task/ScopedBusy.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"
#include "include/cef_browser.h"
#include "qv_core.h"

CMainDlg* g_pMainDlg = nullptr;

namespace {
// Who holds g_pMainDlg. The count, not a reader lock, keeps the window: a
// hold may nest on one thread, and the thread that clears the pointer answers
// what holders send to it while it waits for them. A hold costs one plain
// lock: only a release while someone waits to clear touches an event.
struct MainDlgUse {
  CheckedMutex lock;
  int holds = 0;                // under lock
  std::vector<HANDLE> waiters;  // under lock: an event of each clearing thread that waits
};
MainDlgUse& Use() {
  static auto* use = new MainDlgUse;  // outlives late pool workers at exit
  return *use;
}
thread_local int t_holds = 0;  // holds of the calling thread
}  // namespace

MainDlgRef::MainDlgRef() {
  MainDlgUse& use = Use();
  std::lock_guard<CheckedMutex> g(use.lock);
  m_dlg = g_pMainDlg;
  if (!m_dlg) return;
  ++use.holds;
  ++t_holds;
}

MainDlgRef::~MainDlgRef() {
  if (!m_dlg) return;
  MainDlgUse& use = Use();
  std::lock_guard<CheckedMutex> g(use.lock);
  --t_holds;
  --use.holds;
  for (HANDLE waiter : use.waiters) SetEvent(waiter);  // each looks whether the holds left are its own
}

HWND MainDlgRef::PublishedWindow() const { return m_dlg ? m_dlg->PublishedWindow() : nullptr; }

void MainDlgRef::CalcPlayRect(int deviceId, HWND wnd, int& dx, int& dy) const {
  if (m_dlg) m_dlg->CalcPlayRect(deviceId, wnd, dx, dy);
}

void MainDlgRef::ListOpenDevice(int deviceId) const {
  if (m_dlg) m_dlg->ListOpenDevice(deviceId);
}

void PublishMainDlg(CMainDlg* dlg) {
  MainDlgUse& use = Use();
  std::lock_guard<CheckedMutex> g(use.lock);
  g_pMainDlg = dlg;
}

void UnpublishMainDlg(CMainDlg* dlg) {
  MainDlgUse& use = Use();
  HANDLE released = nullptr;
  {
    std::lock_guard<CheckedMutex> g(use.lock);
    if (g_pMainDlg != dlg) return;
    g_pMainDlg = nullptr;  // no new hold from here on
    if (use.holds <= t_holds) return;
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    use.waiters.push_back(released);
  }
  // A holder may be waiting in a send to this thread: answer it. The
  // calling thread's own holds end after this returns.
  for (;;) {
    {
      std::lock_guard<CheckedMutex> g(use.lock);
      if (use.holds <= t_holds) {
        use.waiters.erase(std::find(use.waiters.begin(), use.waiters.end(), released));
        break;
      }
      ResetEvent(released);  // under the lock: a release after this look sets it again
    }
    WaitAnsweringSends(1, &released);
  }
  CloseHandle(released);
}

namespace {
constexpr int kColorWindow = 5;
constexpr UINT kWatchdogMs = 10000;

bool BeginsWithHttp(const std::wstring& text) { return text.compare(0, 4, L"http") == 0; }
}  // namespace

void CMainDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
    t.cx = 699;
    t.cy = 413;
    t.items.push_back({L"STATIC", L"", kLoadingPictureId, WS_CHILD | WS_VISIBLE, 0, 300, 180, 100, 50});
    t.items.push_back({L"BUTTON", L"", kCloseButtonId, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 670, 5, 20, 14});
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CMainDlg::CMainDlg() : PublishingWindow(IDD, nullptr) {
  RegisterTemplate();
  m_statusTexts = {{PlayState::kConnecting, L"正在连接..."},
                   {PlayState::kFetching, L"正在获取..."},
                   {PlayState::kPlaying, L"正在预览"},
                   {PlayState::kConnectionLost, L"连接已断开"},
                   {PlayState::kReconnecting, L"正在重新连接..."},
                   {PlayState::kKickedOffline, L"已在其它电脑上打开，若非本人操作，请及时修改账号登录密码。"},
                   {PlayState::kAuthFailed, L"认证失败"},
                   {PlayState::kAuthCancelled, L"已被取消授权，无法继续使用"}};
  m_hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(126));
  Gdiplus::GdiplusStartup(&m_gdiplusToken, &m_gdiplusInput, nullptr);
  curl_global_init(CURL_GLOBAL_ALL);
}

CMainDlg::~CMainDlg() {
  // Upload threads post to this window and use curl: they end before either goes.
  StopAndJoinUploadWork();
  CloseChildWebWindow("", true);
  g_bAppRunning = false;
  StopAndJoinPushConsumer();
  Unpublish();
  WakePreviewWriter();  // it ends once no main window is there
  m_sync.JoinReplayThread();
  UnregisterHotKey(m_hWnd, kHotKeyShowWindow);
  Gdiplus::GdiplusShutdown(m_gdiplusToken);
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->CancelOwner(m_uiTaskOwner.Key());
  CloseTitleBar();
  StopAndJoinWebUiLoad();
  // The tick holds this window. Killed once the load that arms it has ended;
  // the dispatcher reads the id under its lock.
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->KillTimer(m_webUiLoad.LoadWatchdogTimer());
  if (GetSettingsHost() == this) SetSettingsHost(nullptr);
  ReleaseMainWebClient();
  m_httpServer.Stop();
  curl_global_cleanup();  // after every worker that may use curl has stopped
}

void CMainDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kLoadingPictureId, m_loadingPicture);
  DDX_Control(dx, kCloseButtonId, m_closeButton);
}

BOOL CMainDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();

  if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
    wchar_t about[256] = {};
    if (LoadStringW(GetModuleHandleW(nullptr), 101, about, 256) > 0) {
      sysMenu->AppendMenu(MF_SEPARATOR);
      sysMenu->AppendMenu(MF_STRING, kAboutItemId, about);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX);
  SetWindowText(L"Tavro");  // a second instance finds the window by it
  SetMenu(nullptr);

  PublishMainDlg(this);
  SetSettingsHost(this);

  StartPushConsumer();

  qv_core_init(WideToAnsi(PathMgr::Instance()->GetLogPath()).c_str());
  if (Sql::Instance()->EnableGlobalTcpProxy()) qv_core_enable_global_tcp_proxy(1);

  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = PrewndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(kColorWindow + 1));
  wc.lpszClassName = L"PrewndClass";
  RegisterClassW(&wc);

  RefreshShellIconCache();
  AddTrayIcon();
  m_trayMenu.CreatePopupMenu();
  m_trayMenu.AppendMenu(MF_STRING, kTrayShowId, L"显示");
  m_trayMenu.AppendMenu(MF_STRING, kTrayExitId, L"退出");

  ShowWindow(SW_HIDE);
  m_sizeBeforeLogin = {1440, 903};
  m_sizeAfterLogin = {1443, 910};
  SizeForScale(m_sizeBeforeLogin, SWP_NOZORDER | SWP_NOACTIVATE, false);
  CenterWindow();

  std::wstring exeDir = PathMgr::Instance()->GetExeDir();
  m_resDir = (exeDir + L"res\\").c_str();
  if (m_closeButton.m_hWnd) m_closeButton.ShowWindow(SW_HIDE);

  std::wstring loading = exeDir + L"res\\loading.gif";
  if (m_loadingPicture.m_hWnd) {
    if (PathMgr::Instance()->IsPathExist(loading, false) && m_loadingPicture.LoadFromFile(loading.c_str())) {
      m_loadingPicture.SetBackground(RGB(240, 240, 240));
      m_loadingPicture.Play();
      RECT client{};
      GetClientRect(&client);
      int w = m_loadingPicture.GetPictureWidth(), h = m_loadingPicture.GetPictureHeight();
      m_loadingPicture.MoveWindow((client.right - client.left - w) / 2, (client.bottom - client.top - h) / 2, w, h,
                                  TRUE);
    } else {
      m_loadingPicture.ShowWindow(SW_HIDE);
    }
  }

  ShowWindow(SW_SHOW);

  CreateMainWebClient();
  m_webUiLoad.SetWindows(m_hWnd, m_loadingPicture.m_hWnd);
  AsyncLoadWebUi(this);
  AsyncProbeDecoders();

  // Joined before the window goes.
  m_sync.StartReplayThread();
  // Start-up measurements end at this line.
  XLOG(LV_INFO, L"main window ready");
  return TRUE;
}

// Also on the bridge's and the settings' threads: the published handle only.
void CMainDlg::SizeForScale(SIZE base, UINT flags, bool clampToWorkArea) {
  const HWND self = PublishedWindow();
  RECT rc{};
  ::GetWindowRect(self, &rc);
  int cxCentre = (rc.left + rc.right) / 2, cyCentre = (rc.top + rc.bottom) / 2;
  double scale = GetScreenScale(self);
  int width = static_cast<int>(scale * base.cx);
  int height = static_cast<int>(scale * base.cy);
  RECT work{};
  if (GetWindowMonitorRect(self, work, true)) {
    width = std::min<int>(width, work.right - work.left);
    height = std::min<int>(height, work.bottom - work.top);
  }
  int x = cxCentre - width / 2, y = cyCentre - height / 2;
  if (clampToWorkArea) {
    x = std::max<int>(x, work.left);
    y = std::max<int>(y, work.top);
  }
  ::SetWindowPos(self, nullptr, x, y, width, height, flags);
}

void CMainDlg::ResizeToScale() {
  if (!PublishedWindow()) return;
  SizeForScale(m_loggedIn ? m_sizeAfterLogin : m_sizeBeforeLogin, SWP_SHOWWINDOW, true);
}

void CMainDlg::RefreshShellIconCache() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer", 0, KEY_ALL_ACCESS,
                    &key) == ERROR_SUCCESS) {
    DWORD value = 0, type = 0, size = sizeof(value);
    if (RegQueryValueExW(key, L"GlobalAssocChangedCounter", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
        ERROR_SUCCESS) {
      ++value;
      RegSetValueExW(key, L"GlobalAssocChangedCounter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof(value));
    }
    RegCloseKey(key);
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

void CMainDlg::AddTrayIcon() {
  m_notifyIconData = NOTIFYICONDATAW{};
  m_notifyIconData.cbSize = 956;
  m_notifyIconData.hWnd = m_hWnd;
  m_notifyIconData.uID = 0;
  m_notifyIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_notifyIconData.uCallbackMessage = WM_TRAY_NOTIFY;
  m_notifyIconData.hIcon = m_hIcon;
  wcsncpy(m_notifyIconData.szTip, L"Tavro", sizeof(m_notifyIconData.szTip) / sizeof(wchar_t) - 1);
  Shell_NotifyIconW(NIM_ADD, &m_notifyIconData);
}

// ---- web UI load ----

void CMainDlg::LoadWebUi() {
  bool needUpgrade = false;
  std::string downloadUrl;
  {
    DownloadWeb web;
    web.CheckWebVersion(&needUpgrade, &downloadUrl);
    if (needUpgrade && !downloadUrl.empty()) web.DownloadWebPackage(downloadUrl);
  }
  PathMgr::Instance()->RenewWebCopy();

  // A close that came during the version check has stopped what starts here.
  if (!g_bAppRunning) return;
  m_httpServer.Start();
  m_httpServer.SetScreenshotCallback(GetCachedPreviewPicture);

  std::wstring page = PathMgr::Instance()->GetMainPageUrl();
  if (GetFileAttributesW(page.c_str()) == INVALID_FILE_ATTRIBUTES && !BeginsWithHttp(page)) {
    XLOG(LV_ERR, L"rl is not use");
    return;
  }
  std::string url = WideToUtf8(page);

  // The watchdog counts from the browser's making: one still being made (its
  // framework still waits for a slow engine) is not reloaded, nor its
  // package replaced.
  bool watch = false;
  if (CefRefPtr<CefWebClient> client = MainWebClient()) {
    RECT rc{};
    ::GetClientRect(m_webUiLoad.Window(), &rc);
    CefWindowInfo info;
    info.SetAsChild(m_webUiLoad.Window(), CefRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top));
    CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr);
    watch = !downloadUrl.empty() && !url.empty() && !BeginsWithHttp(page);
  }

  // Each look follows a change of the page: its browser made, the page
  // loaded, its client released, or the load stopped.
  const std::shared_ptr<WebUiLoadGate> gate = m_webUiLoad.Gate();
  uint64_t seen = gate->Changes();
  for (; !m_webUiLoad.Stopped(); gate->WaitForChange(&seen)) {
    CefRefPtr<CefWebClient> client = MainWebClient();
    if (!client) break;
    if (CefRefPtr<CefBrowser> browser = client->GetBrowser()) {
      if (watch && g_uiThreadDispatcher) {
        watch = false;
        g_uiThreadDispatcher->SetTimer(m_webUiLoad.LoadWatchdogTimer(), kWatchdogMs,
                                       new FunctionRunable([this, downloadUrl] { LoadWatchdogTick(downloadUrl); }));
      }
      if (browser->GetMainFrame() && m_webUiLoad.TakeDbPathTurn()) {
        neb::CJsonObject message;
        message.Add("type", "set_db_path");
        message.Add("db_path", WideToAnsi(g_instanceSuffix));
        ::PostToWeb(false, false, "web2native('" + message.ToString() + "')");
      }
      if (HWND host = browser->GetHost()->GetWindowHandle()) {
        if (m_webUiLoad.PageLoaded()) {
          // Async: the UI thread may be waiting for this task to end.
          if (HWND picture = m_webUiLoad.LoadingPicture()) ShowWindowAsync(picture, SW_HIDE);
          ShowWindowAsync(host, SW_SHOW);
          return;
        }
        ShowWindowAsync(host, SW_HIDE);
      }
    }
  }
}

void CMainDlg::StopAndJoinWebUiLoad() { m_webUiLoad.StopAndJoin(); }

void CMainDlg::LoadWatchdogTick(const std::string& downloadUrl) {
  if (!m_hWnd) return;
  if (m_webUiLoad.PageLoaded()) {
    g_uiThreadDispatcher->KillTimer(m_webUiLoad.LoadWatchdogTimer());
    return;
  }
  // A download takes up to a minute: it never holds the UI thread, and a
  // tick that comes while the last retry still runs is skipped.
  ScopedBusy<bool> busy = m_webUiLoad.TakeRetryTurn();
  if (!busy.Taken()) return;
  PostAsyncTask([this, downloadUrl] {
    MainDlgRef held;
    if (held.get() != this) return;  // the window is gone, and its flag with it
    const ScopedBusy<bool> retrying = m_webUiLoad.HoldRetryTurn();
    // Caught here, not only by the pool: this line names the watchdog.
    try {
      RetryWebUiLoad(downloadUrl);
    } catch (...) {
      XLOG(LV_ERR, L"load watchdog retry fail, except");
    }
  });
  busy.Release();  // the task clears it
}

void CMainDlg::RetryWebUiLoad(const std::string& downloadUrl) {
  if (m_webUiLoad.PageLoaded()) return;
  const int retries = m_webUiLoad.CountRetry();
  if (retries < 3) {
    XLOG(LV_INFO, L"wait 10 second, has not load succ, re download web pkg,and reload, times:{0}").Arg(retries);
    DownloadWeb web;
    web.DownloadWebPackage(downloadUrl);
  } else {
    XLOG(LV_INFO, L"wait 10 second, has not load succ, reload times:{0}").Arg(retries);
    CopyDirectory(PathMgr::Instance()->GetExeDir() + L"web\\", PathMgr::Instance()->GetRootPath() + L"web\\");
    g_uiThreadDispatcher->KillTimer(m_webUiLoad.LoadWatchdogTimer());
  }
  PathMgr::Instance()->RenewWebCopy();
  std::string address = WideToUtf8(PathMgr::Instance()->GetMainPageUrl());
  if (CefRefPtr<CefWebClient> client = MainWebClient()) {
    if (CefRefPtr<CefBrowser> browser = client->GetBrowser()) {
      if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->LoadURL(address);
    }
  }
}

void CMainDlg::ProbeDecoders() {
  try {
    std::wstring exeDir = PathMgr::Instance()->GetExeDir();
    struct Probe {
      const wchar_t* file;
      const wchar_t* pathLog;
      const wchar_t* resultLog;
      const wchar_t* missingLog;
      int (*detect)(const char*);
      std::atomic<bool>* flag;
    };
    const Probe probes[] = {
        {L"test30frames_1080p_qv2.265", L"265Filepath:{0}", L"is suppert h265:{0}",
         L"has not find test30frames_1080p_qv2.265", qv_core_detection_h265decoder, &g_supportH265},
        {L"test_720p.h264", L"264Filepath:{0}", L"is suppert h264:{0}", L"has not find test_720p.h264",
         qv_core_detection_h264decoder, &g_supportH264},
    };
    for (const Probe& p : probes) {
      std::wstring path = exeDir + p.file;
      XLOG(LV_INFO, p.pathLog).Arg(path);
      *p.flag = false;
      if (PathMgr::Instance()->IsPathExist(path, false)) {
        int result = p.detect(WideToAnsi(path).c_str());
        *p.flag = (result & 0xFF) != 0;  // the library answers in the low byte only
        XLOG(LV_INFO, p.resultLog).Arg(result);
      } else {
        XLOG(LV_ERR, p.missingLog);
      }
    }
    Sql::Instance()->Set("support-h265", g_supportH265 ? "1" : "0");
    Sql::Instance()->Set("support-h264", g_supportH264 ? "1" : "0");
  } catch (...) {
    XLOG(LV_ERR, L"check h265 err, has except");
  }
}

// ---- close request ----

BOOL CMainDlg::DoCloseRequest() {
  bool running = true;
  if (!g_bAppRunning.compare_exchange_strong(running, false)) return FALSE;
  if (m_hWnd) ShowWindow(SW_HIDE);
  Shell_NotifyIconW(NIM_DELETE, &m_notifyIconData);
  AsyncCloseApp(this, false);
  return TRUE;
}

BOOL CMainDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

void CMainDlg::OnCancel() {
  // A later close request's default handling lands here while the close
  // sequence still uses the window; that sequence ends the process.
  if (!g_bAppRunning) return;
  CDialogEx::OnCancel();
}

void CMainDlg::RequestClose() {
  if (!g_uiThreadDispatcher) return;
  g_uiThreadDispatcher->Post(m_uiTaskOwner.Key(), new FunctionRunable([this] { DoCloseRequest(); }));
}

// ---- window ----

bool CMainDlg::HasWindow() {
  const HWND self = PublishedWindow();
  return IsLiveWindow(self);
}

bool CMainDlg::MainWindowAlive() { return HasWindow(); }

void CMainDlg::PostToWeb(bool asMessage, bool isUtf8, std::string text) {
  ::PostToWeb(asMessage, isUtf8, std::move(text));
}

// A macro record's window hears its own upload's result.
void CMainDlg::PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) {
  ::PostToWebWindow(std::move(text), asMessage, isUtf8, std::move(windowId));
}
