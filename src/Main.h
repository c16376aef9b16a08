// The application object: start-up of the process in its fixed order, the
// hand-over to a running instance, and the services' tear-down when the main
// window's modal loop returns.
#pragma once
#include <afxcontrolbars.h>
#include <windows.h>

#include <memory>
#include <string>

#include "MainDlgMessages.h"
#include "include/cef_base.h"

class ClientAppRender;

// Guards the elevated relaunch; only its existence matters.
inline constexpr wchar_t kRelaunchGuardEventName[] = L"{29544E05-024F-4BC1-A272-452DBC8E17A4}";
// The running instance's main window is found by this title.
inline constexpr wchar_t kMainWindowTitle[] = L"Tavro";
// Instance names tried before start-up gives up: the base and 99 numbered ones.
inline constexpr int kMaxInstances = 100;

class CMainApp : public CWinApp {
 public:
  CMainApp();
  ~CMainApp() override;
  BOOL InitInstance() override;
  int ExitInstance() override;

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  // Steps after the single-instance check; TRUE ends start-up without a window.
  BOOL StartServices();
  // The main window's modal run and, when it returns, the tear-down.
  BOOL RunMainWindow(HANDLE instanceMutex);
  // Start-up cannot go on: one line on stderr and in the log (when it can be
  // written), then the end without a window with a non-zero exit code.
  BOOL EndWithError(const std::string& why);

  CShellManager* m_shellManager = nullptr;
  int m_exitCode = 0;  // ExitInstance's result
};

extern CMainApp theApp;
extern CefRefPtr<ClientAppRender> g_clientApp;
extern HHOOK g_keyboardHook;

// The base of the instance mutex names: "Local", U+0002, a fixed text and the
// product name.
std::wstring InstanceMutexBaseName();
// The name of instance number n: the base followed by the digits of 1 to n.
std::wstring InstanceMutexName(int n);
// Tries the names in turn until one is free or a creation returns no handle.
// The number reached (0 for the first instance) and its name; -1 when all
// kMaxInstances names exist. The free name's mutex stays created and owned
// by the calling thread in *instanceMutex (null when none was created).
int ProbeInstanceNumber(std::wstring* name, HANDLE* instanceMutex);
// Another instance holds our name: show it or, when it runs elevated,
// relaunch this executable elevated once. Returns when start-up just ends;
// a successful relaunch ends the process.
void HandOverToRunningInstance();

LRESULT CALLBACK LowLevelKeyboardProc(int code, WPARAM wParam, LPARAM lParam);
// The "release-key" bridge message for a virtual-key code.
std::string ReleaseKeyMessage(DWORD vkCode);

// Why the client cannot keep its files in the folder (not a folder, cannot
// be created, nothing can be written there: the folder and the cause), or
// empty when it can. Writes and removes a small probe file.
std::string AppFolderProblem(const std::wstring& dir);

// Registers the current log file and the core library's log of the day with
// the crash reporter and installs its exception filter.
void InitCrashReport();
