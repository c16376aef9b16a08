// The application object. A program defines one global CWinApp-derived
// object; the entry (AfxWinMain, called by the platform_mfc_main library's
// main) runs InitInstance on the main thread. When InitInstance returns
// FALSE, or TRUE without a main window, ExitInstance's result is the exit
// code; otherwise the message loop runs until WM_QUIT (destroying the main
// window posts it) and then ExitInstance.
#pragma once
#include "mfc/wnd.h"

// The framework's help command.
#define ID_HELP 0xE146

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWnd* m_pMainWnd = nullptr;
  DWORD m_nThreadID = 0;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }

 protected:
  int m_quitCode = 0;
};

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;

  HINSTANCE m_hInstance = nullptr;
  LPTSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWDEFAULT;
  LPCTSTR m_pszAppName = nullptr;
  LPCTSTR m_pszRegistryKey = nullptr;
  LPCTSTR m_pszExeName = nullptr;

  virtual BOOL InitApplication();
  BOOL InitInstance() override;
  int ExitInstance() override;
  // The registry key under HKEY_CURRENT_USER\Software where the profile
  // functions would keep settings; only kept here.
  void SetRegistryKey(LPCTSTR key);
  HICON LoadIcon(UINT id) const;
  HICON LoadIcon(LPCTSTR name) const;
  HCURSOR LoadCursor(UINT id) const;
  // The default handler of the help command (ID_HELP); there is no help
  // system here, so it does nothing.
  void OnHelp() {}
  HCURSOR LoadStandardCursor(LPCTSTR name) const { return ::LoadCursorW(nullptr, name); }
  HICON LoadStandardIcon(LPCTSTR name) const { return ::LoadIconW(nullptr, name); }

 private:
  CString m_registryKey;
  CString m_appName;
};

CWinApp* AfxGetApp();
// The main window of the application (null before one is set).
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxEnableControlContainer();
BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPTSTR cmdLine, int cmdShow);
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPTSTR cmdLine, int cmdShow);
