// ShellExecute and shell change notices: recorded, nothing is ever started
// here. Each execution succeeds unless the test side scripts a failure
// (win32/test/shellexec.h), e.g. ERROR_CANCELLED for a refused elevation.
#pragma once
#include "win32/base.h"
#include "win32/registry.h"
#include "win32/window.h"

#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_INVOKEIDLIST 0x0000000C
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_UNICODE 0x00004000
#define SEE_MASK_NO_CONSOLE 0x00008000

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;  // always null here: no process is started
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

// A value above 32 on success, else an SE_ERR_ code (GetLastError has the
// Win32 error). An empty file fails with SE_ERR_FNF.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT showCmd);
// Narrow texts are in the ANSI code page.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT showCmd);
// cbSize must be sizeof(SHELLEXECUTEINFOW). On failure GetLastError has the
// error and hInstApp its SE_ERR_ code.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNF_IDLIST 0x0000
#define SHCNF_PATHA 0x0001
#define SHCNF_PATHW 0x0005
#define SHCNF_FLUSH 0x1000
#define SHCNF_FLUSHNOWAIT 0x3000
// Recorded with the event and flags.
void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);

#ifdef UNICODE
#define SHELLEXECUTEINFO SHELLEXECUTEINFOW
#define ShellExecute ShellExecuteW
#define ShellExecuteEx ShellExecuteExW
#endif
