// The application object and the program's entry into the framework.
#include <afxcontrolbars.h>
#include <sys/stat.h>

namespace {
// Keeps the current application object and drives the program through it. The CWinApp constructor
// records the object in g_app, so one must exist before AfxWinMain runs, which otherwise returns
// -1. AfxWinMain stores the start-up arguments through AfxWinInit, calls InitApplication and
// InitInstance, and then hands control to Run, whose message loop ends in ExitInstance.
CWinApp* g_app = nullptr;
CRuntimeClass* g_visualManager = nullptr;
}  // namespace

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)
IMPLEMENT_DYNAMIC(CWinAppEx, CWinApp)
IMPLEMENT_DYNCREATE(CMFCVisualManager, CObject)
IMPLEMENT_DYNCREATE(CMFCVisualManagerWindows, CMFCVisualManager)

BOOL CWinThread::InitInstance() { return TRUE; }
int CWinThread::ExitInstance() { return m_quitCode; }
BOOL CWinThread::PreTranslateMessage(MSG*) { return FALSE; }

int CWinThread::Run() {
  // Without a live main window no messages are pumped, and ExitInstance supplies the result at
  // once.
  if (!m_pMainWnd || !IsWindow(m_pMainWnd->m_hWnd)) return ExitInstance();
  MSG msg{};
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW gives 0 for WM_QUIT, whose wParam carries the exit code, and -1 for an error, so
    // a plain test for zero would dispatch a message that was not fetched.
    if (got <= 0) {
      m_quitCode = got == 0 ? static_cast<int>(msg.wParam) : -1;
      break;
    }
    if (!AfxPreTranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return ExitInstance();
}

CWinApp::CWinApp(LPCTSTR appName) {
  if (appName) m_appName = appName;
  // Points into m_appName's own buffer, so it holds only while that string is left unchanged.
  m_pszAppName = appName ? m_appName.GetString() : nullptr;
  m_nThreadID = GetCurrentThreadId();
  g_app = this;
}

CWinApp::~CWinApp() {
  // If a later application object has taken the slot, this one must not clear it.
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return m_quitCode; }

void CWinApp::SetRegistryKey(LPCTSTR key) {
  m_registryKey = key;
  m_pszRegistryKey = m_registryKey.GetString();
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(id)); }
HICON CWinApp::LoadIcon(LPCTSTR name) const { return ::LoadIconW(AfxGetInstanceHandle(), name); }
HCURSOR CWinApp::LoadCursor(UINT id) const { return ::LoadCursorW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(id)); }

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return GetModuleHandleW(nullptr); }
HINSTANCE AfxGetResourceHandle() { return GetModuleHandleW(nullptr); }
void AfxEnableControlContainer() {}

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE, LPTSTR cmdLine, int cmdShow) {
  if (!g_app) return FALSE;
  g_app->m_hInstance = instance;
  g_app->m_lpCmdLine = cmdLine;
  g_app->m_nCmdShow = cmdShow;
  return TRUE;
}

int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPTSTR cmdLine, int cmdShow) {
  // What the program and its helpers (the browser, libraries that make their
  // own files) create is its user's alone, as under the per-user folders of
  // Windows, whatever umask the program was started with.
  umask(077);
  CWinApp* app = AfxGetApp();
  if (!app || !AfxWinInit(instance, previous, cmdLine, cmdShow)) return -1;
  app->m_nThreadID = GetCurrentThreadId();
  if (!app->InitApplication() || !app->InitInstance()) {
    // A start-up that fails after making its main window still has to take that window down before
    // ExitInstance.
    if (app->m_pMainWnd && IsWindow(app->m_pMainWnd->m_hWnd)) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  return app->Run();
}

void CMFCVisualManager::SetDefaultManager(CRuntimeClass* managerClass) { g_visualManager = managerClass; }
CRuntimeClass* CMFCVisualManager::GetDefaultManager() { return g_visualManager; }
