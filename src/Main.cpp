#include "Main.h"

#include <commctrl.h>
#include <obs_sdk.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CrashReportDlg.h"
#include "LoadSettings.h"
#include "MainDlg.h"
#include "common/camera/CameraDS.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/ClientAppRender.h"
#include "common/cef/MacroArchives.h"
#include "common/cef/NoticeToasts.h"
#include "common/commonfun/ClientVersion.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/SystemFacts.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/HeldLock.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/UiThreadDispatcher.h"
#include "common/xlog/LogFileName.h"
#include "common/xlog/XLog.h"
#include "crashreport/BugReport.h"
#include "crashreport/CrashReport.h"
#include "include/cef_app.h"
#include "keyboard/PackageConfigs.h"
#include "upload/UploadPage.h"

CefRefPtr<ClientAppRender> g_clientApp;
HHOOK g_keyboardHook = nullptr;

namespace {

constexpr wchar_t kRegistryKey[] = L"tavro";
constexpr wchar_t kBannerLine[] = L"********** ********** ********** ********** **********";

// One of this process's windows is in front: key releases then belong to
// the client and may go to its page; other programs' keys stay private.
bool OwnWindowInForeground() {
  HWND front = GetForegroundWindow();
  if (!front) return false;
  DWORD pid = 0;
  return GetWindowThreadProcessId(front, &pid) != 0 && pid == GetCurrentProcessId();
}

// When the browser framework did not start the client goes on without its
// pages, as start-up does, but says why.
void ReportBrowserStartFailure(int code) {
  if (code == CEF_RESULT_CODE_NORMAL_EXIT) return;
  std::string why = code == CEF_RESULT_CODE_KILLED ? "its process ended or could not be started" : "it gave an error";
  why += " (code " + std::to_string(code) + ")";
  XLOG(LV_ERR, L"browser start-up failed: {0}, going on without the pages").Arg(why);
  fprintf(stderr, "tavro: browser start-up failed: %s; going on without the pages\n", why.c_str());
  fflush(stderr);
}

// The browser framework was started before the log existed. A browser that
// is slow to answer is waited for: said now, and how its start ends once it
// does. A close request during start-up ended that wait, or will end the
// client before the browser is waited for: its slowness is no news then.
void ReportBrowserStart(bool closing) {
  if (CefGetExitCode() == CEF_RESULT_CODE_HUNG && !closing) {
    XLOG(LV_WAR, L"browser start-up slow: its process did not answer in time, waiting for it");
    fprintf(stderr, "tavro: browser start-up slow: its process did not answer in time; waiting for it\n");
    fflush(stderr);
  }
  if (!CefWhenStartEnds(ReportBrowserStartFailure)) ReportBrowserStartFailure(CefGetExitCode());
}

// Start-up ends without a window: what was logged must reach the file
// before the process ends.
BOOL EndWithoutWindow() {
  XLog::LogManager::Instance().Flush();
  return TRUE;
}

// Close requests (SIGINT, SIGTERM and SIGHUP here) are taken from the start
// of start-up on. One that comes before the main window can act on it waits
// for the window, so that whatever start-up began goes through the close
// sequence.
class CloseRequestRelay {
 public:
  void Arm() {
    win32::SetCloseRequestHandler([this] { Request(); });
  }
  void Disarm() {
    Detach();
    win32::SetCloseRequestHandler(nullptr);
  }
  void Attach(CMainDlg* dlg) {
    std::lock_guard<CheckedMutex> g(m_lock);
    m_dlg = dlg;
    if (m_pending) {
      m_pending = false;
      dlg->RequestClose();
    }
  }
  void Detach() {
    std::lock_guard<CheckedMutex> g(m_lock);
    m_dlg = nullptr;
  }
  // A request waits for the window.
  bool Pending() {
    std::lock_guard<CheckedMutex> g(m_lock);
    return m_pending;
  }

 private:
  void Request() {
    std::lock_guard<CheckedMutex> g(m_lock);
    if (m_dlg) {
      m_dlg->RequestClose();
    } else {
      m_pending = true;
      // A browser slow to start is not waited for: start-up goes on to the
      // window, which closes.
      CefStopWaitingForStart();
    }
  }

  CheckedMutex m_lock;
  CMainDlg* m_dlg = nullptr;  // under m_lock
  bool m_pending = false;     // under m_lock
};

CloseRequestRelay& CloseRequests() {
  static auto* relay = new CloseRequestRelay;  // the watcher thread may use it until the process ends
  return *relay;
}

std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_DISK_FULL:
      return "disk full";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "path not found";
    default:
      return "error " + std::to_string(error);
  }
}

int PoolWorkerCount() {
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(threads, 10, 20);
}

// Relaunches this executable elevated; false when the user refused the
// elevation or the file is gone, so start-up just ends.
bool RelaunchElevated() {
  wchar_t path[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof(sei);
  sei.fMask = 0;
  sei.lpVerb = L"runas";
  sei.lpFile = path;
  sei.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&sei)) {
    const DWORD error = GetLastError();
    if (error == ERROR_CANCELLED || error == ERROR_FILE_NOT_FOUND) return false;
  }
  return true;
}

void AddInfoLogger() {
  XLog::LogConfig log;
  log.name = "info";
  log.dir = PathMgr::Instance()->GetLogPath();
  log.minLevel = 0;
  log.maxFileSizeMB = 20;
  log.maxFileCount = 3;
  log.noReopen = false;
  XLog::LogManager::Instance().AddLogger(log);
}

std::string ReadReportText(const std::wstring& path) {
  char* data = nullptr;
  int64_t size = 0;
  if (!ReadFileToBuffer(path, data, size) || !data) return {};
  std::string text(data, static_cast<size_t>(size));
  delete[] data;
  return text;
}

// The reporter process: the crashed instance's folders, log and settings,
// then the dialog, restart and send steps.
// False when the command was refused: the reporter then writes, deletes and
// sends nothing beyond its log line (in the first instance's log when the
// instance itself is no number).
bool RunCrashReporter(const CrashReporterCommand& command) {
  g_instanceSuffix = IsInstanceSuffix(command.instanceSuffix) ? command.instanceSuffix : L"";
  PathMgr::Instance()->CreateAppDirs();
  AddInfoLogger();
  PathMgr::Instance()->KeepRootPrivate();
  XLOG(LV_INFO, L"preocess crash");
  if (const std::string refused = RefusedCrashCommand(command, PathMgr::Instance()->GetLogPath()); !refused.empty()) {
    XLOG(LV_ERR, L"crash report refused: {0}").Arg(refused);
    return false;
  }
  Sql* sql = Sql::Instance();
  if (!sql->Open("")) XLOG(LV_ERR, L"crash report: settings store not opened");
  std::string prefix;
  sql->Get("server-url-prefix", &prefix);
  sql->SetServerUrlPrefix(prefix.empty() ? kApiAddress : prefix);

  CrashReportJob job;
  job.version = kClientVersion;
  job.productName = kCrashReportProduct;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  job.stamp = stamp;
  sql->Get("user-name", &job.userName);
  sql->Get("login-useruid", &job.userId);
  job.user = !job.userName.empty() ? job.userName : job.userId;
  job.files = command.extraFiles;
  if (!command.reportBase.empty()) {
    job.reportText = ReadReportText(command.reportBase + L".txt");
    job.files.push_back(command.reportBase + L".txt");
    job.files.push_back(command.reportBase + L".dmp");
  }
  job.exePath = PathMgr::Instance()->GetModulePath();

  RunCrashReport(job, [&command](const std::wstring& caption, CrashDialogAnswer& answer) {
    CCrashReportDlg dlg;
    dlg.m_caption = caption;
    dlg.m_pSendReport = &answer.sendReport;
    dlg.m_pRestart = &answer.restart;
    dlg.m_scriptedAnswer = command.testAnswer;
    answer.ok = dlg.DoModal() != IDCANCEL;
  });
  sql->Close();
  return true;
}

}  // namespace

BEGIN_MESSAGE_MAP(CMainApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CMainApp::CMainApp() = default;
CMainApp::~CMainApp() = default;

int CMainApp::ExitInstance() { return m_exitCode; }

std::wstring InstanceMutexBaseName() {
  std::wstring base = L"Local";
  base += static_cast<wchar_t>(2);
  base += L"ascvdsa636-csd0-f6as845-adds-10095sd";
  base += L"Tavro";
  return base;
}

std::wstring InstanceMutexName(int n) {
  std::wstring name = InstanceMutexBaseName();
  for (int i = 1; i <= n; ++i) name += std::to_wstring(i);
  return name;
}

int ProbeInstanceNumber(std::wstring* name, HANDLE* instanceMutex) {
  *instanceMutex = nullptr;
  int i = 0;
  std::wstring tried = InstanceMutexBaseName();
  for (;;) {
    HANDLE probe = CreateMutexW(nullptr, TRUE, tried.c_str());
    if (!probe) break;  // refused to us: use the number reached
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // Kept from the moment it was found free: a start at the same moment
      // finds it taken and goes on to the next number, as a later start does.
      *instanceMutex = probe;
      break;
    }
    CloseHandle(probe);
    if (++i == kMaxInstances) return -1;
    tried += std::to_wstring(i);
  }
  if (name) *name = tried;
  return i;
}

void HandOverToRunningInstance() {
  HWND running = FindWindowW(nullptr, kMainWindowTitle);
  if (!running) return;
  XLOG(LV_INFO, L"post show nomal");
  if (PostMessageW(running, WM_SHOW_MAIN_WINDOW, 0, 0)) {
    SetForegroundWindow(running);
    return;
  }
  const DWORD error = GetLastError();
  XLOG(LV_INFO, L"post show nomal {0} error 1:{1}")
      .Arg(static_cast<long long>(reinterpret_cast<intptr_t>(running)))
      .Arg(static_cast<long long>(error));
  if (error != ERROR_ACCESS_DENIED) {
    SetForegroundWindow(running);
    return;
  }
  // The running instance is elevated. Relaunch elevated once: the guard
  // event stays with this process until it ends.
  HANDLE guard = CreateEventW(nullptr, FALSE, FALSE, kRelaunchGuardEventName);
  if (!guard || GetLastError() != 0) return;
  if (!RelaunchElevated()) return;
  Sleep(100);  // a prescribed pause before this process ends; it waits for nothing
  EndWithoutWindow();
  ExitProcess(0);
}

std::string AppFolderProblem(const std::wstring& dir) {
  std::wstring bare = dir;
  while (!bare.empty() && (bare.back() == L'\\' || bare.back() == L'/')) bare.pop_back();
  const std::string shown = PathMgr::Instance()->DisplayPath(bare);
  const DWORD attrs = GetFileAttributesW(bare.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(bare.c_str(), nullptr)) {
    return shown + ": cannot be created (" + ErrorText(GetLastError()) + ")";
  }
  if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
    return shown + ": is a file, not a folder";

  // A byte that can be written: a read-only or full disk fails here.
  const std::wstring probe = bare + L"\\.write-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return shown + ": not writable (" + ErrorText(GetLastError()) + ")";
  DWORD written = 0;
  const BOOL ok = WriteFile(file, "x", 1, &written, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(file);
  DeleteFileW(probe.c_str());
  if (!ok || written != 1) return shown + ": not writable (" + ErrorText(error) + ")";
  return {};
}

std::string ReleaseKeyMessage(DWORD vkCode) {
  neb::CJsonObject data;
  data.Add("keyCode", static_cast<int>(vkCode));
  neb::CJsonObject message;
  message.Add("type", "release-key");
  message.Add("data", data);
  return message.ToString();
}

LRESULT CALLBACK LowLevelKeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
  if (wParam == WM_KEYUP && lParam != 0 && MainDlgRef() && OwnWindowInForeground()) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    PostToWeb(true, true, ReleaseKeyMessage(key->vkCode));
  }
  return CallNextHookEx(g_keyboardHook, code, wParam, lParam);
}

void InitCrashReport() {
  // The logger's file exists once its first lines are written.
  XLog::LogManager::Instance().Flush();
  const std::wstring logPath = PathMgr::Instance()->GetLogPath();
  std::vector<std::string> names;
  PathMgr::Instance()->ListFiles(WideToAnsi(logPath), names);
  std::string current;
  for (const auto& name : names) {
    if (XLog::IsLogFileName(name, "info")) current = name;
  }

  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t date[32];
  swprintf(date, 32, L"%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
  const std::wstring coreLog = logPath + L"qv-sdk-core_" + date + L".log";

  XLOG(LV_INFO, L"load crashreport.dll succeed.");
  SetUpCrashReport();

  // Without a log file of the logger's pattern only the core log is added.
  if (!current.empty()) AddCrashReportFile((logPath + AnsiToWide(current)).c_str());
  AddCrashReportFile(coreLog.c_str());
  XLOG(LV_ERR, L"init report end");
}

BOOL CMainApp::InitInstance() {
  // Before anything that needs closing starts.
  CloseRequests().Arm();

  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  m_shellManager = new CShellManager;
  CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
  SetRegistryKey(kRegistryKey);

  // The reporter that a crash of this program started.
  if (CrashReporterCommand crash; ParseCrashReporterCommand(GetCommandLineW(), crash)) {
    CloseRequests().Disarm();
    if (!RunCrashReporter(crash)) m_exitCode = 1;
    return EndWithoutWindow();
  }

  g_clientApp = new ClientAppRender();
  if (InitCef(g_clientApp, AfxGetInstanceHandle()) >= 0) {  // a browser sub-process has done its work
    CloseRequests().Disarm();
    return TRUE;
  }
  if (wcsstr(GetCommandLineW(), L"--type=")) {
    CefShutdown();
    CloseRequests().Disarm();
    return TRUE;
  }

  // Without a folder of our own every instance would share instance 0's
  // name, folders, database and log.
  if (const std::string problem = win32::NamedObjectsFolderProblem(); !problem.empty()) {
    return EndWithError("named objects folder " + problem);
  }
  std::wstring name;
  HANDLE instanceMutex = nullptr;
  const int number = ProbeInstanceNumber(&name, &instanceMutex);
  if (number < 0) return TRUE;
  if (number > 0) g_instanceSuffix = std::to_wstring(number);

  PathMgr* paths = PathMgr::Instance();
  paths->CreateAppDirs();
  AddInfoLogger();
  XLOG(LV_INFO, kBannerLine);
  XLOG(LV_INFO, L"startup application");
  paths->KeepRootPrivate();
  if (IsRunningInVirtualMachine()) XLOG(LV_INFO, L"process running in vpc");
  if (const std::string problem = AppFolderProblem(paths->GetRootPath()); !problem.empty()) {
    return EndWithError("data folder " + problem);
  }
  if (const std::string problem = AppFolderProblem(paths->GetLogPath()); !problem.empty()) {
    return EndWithError("log folder " + problem);
  }

  // The probe holds the instance's mutex already; one that got no handle
  // tries once more here.
  bool taken = false;
  if (!instanceMutex) {
    instanceMutex = CreateMutexW(nullptr, TRUE, name.c_str());
    taken = instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS;
  }
  if (taken) {
    XLOG(LV_INFO, L"already running");
    CloseHandle(instanceMutex);
    HandOverToRunningInstance();
    return EndWithoutWindow();
  }

  ReportBrowserStart(CloseRequests().Pending());
  // The instance is this process's own now: what a killed one left goes.
  RemoveMacroLeftovers();
  if (StartServices()) return EndWithoutWindow();
  StartTestCrash(GetCommandLineW());
  return RunMainWindow(instanceMutex);
}

BOOL CMainApp::EndWithError(const std::string& why) {
  XLOG(LV_ERR, L"start-up failed: {0}").Arg(why);
  fprintf(stderr, "tavro: start-up failed: %s\n", why.c_str());
  fflush(stderr);
  m_exitCode = 1;
  return EndWithoutWindow();
}

BOOL CMainApp::StartServices() {
  // Lives as long as the process: pool tasks may post to it until the end,
  // and the UI thread's queue is gone before static objects are destroyed.
  new UiThreadDispatcher();
  InitCrashReport();
  XLOG(LV_INFO, L"init upload dump end");

  g_taskThreadPool.Init(PoolWorkerCount());
  XLOG(LV_INFO, L"init  thread pool end");

  CCameraDS::GetInstance()->EnumerateDevices();
  XLOG(LV_INFO, L"init  camera end");

  if (LoadSettings() == 0) return EndWithError("settings store " + Sql::Instance()->OpenError());
  XLOG(LV_INFO, L"init  sql end");
  AllowOwnPagesCrossOrigin();

  PackageConfigs::getInstance()->init();
  XLOG(LV_INFO, L"init package cfg");

  obs_initialize(1);
  initialize_break_point_lock();

  g_keyboardHook = SetWindowsHookExA(WH_KEYBOARD_LL, LowLevelKeyboardProc, nullptr, 0);
  return FALSE;
}

BOOL CMainApp::RunMainWindow(HANDLE instanceMutex) {
  {
    CMainDlg dlg;
    m_pMainWnd = &dlg;
    SetUploadPage(&dlg);
    SetBridgeHost(MainDlgBridgeHost());
    // Close requests close the client as the tray's Exit does; one that came
    // during start-up goes to the window now.
    CloseRequests().Attach(&dlg);
    dlg.DoModal();
    CloseRequests().Disarm();
    SetBridgeHost(nullptr);
    SetUploadPage(nullptr);
    m_pMainWnd = nullptr;
  }  // The window goes first: it stops its own pool tasks, which the pool's join below would wait for.

  PackageConfigs::getInstance()->clear();
  NoticeToasts::Instance().StopAndJoin();
  g_taskThreadPool.Shutdown();
  XLog::LogManager::Instance().Clear();
  Sql::Instance()->Close();
  if (instanceMutex) {
    ReleaseMutex(instanceMutex);
    CloseHandle(instanceMutex);
  }
  delete m_shellManager;
  m_shellManager = nullptr;
  return FALSE;
}
