// Child processes and anonymous pipes. A process handle is a waitable kernel
// object (signalled when the child ends); pipe ends are file handles that
// ReadFile, WriteFile and CloseHandle take. The command line is split by the
// rules of CommandLineToArgvW and handed to the program as its argument
// vector: no shell ever sees it. The program is lpApplicationName (a Windows
// path) or, when that is null, the command line's first argument.
#pragma once
#include "win32/base.h"

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100
#define CREATE_NO_WINDOW 0x08000000
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define HANDLE_FLAG_INHERIT 0x00000001
#ifndef ERROR_BROKEN_PIPE
#define ERROR_BROKEN_PIPE 109L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // waits like the process: the child's main thread ends with it
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Both ends are file handles. ReadFile on the read end returns what is there
// (at least one byte, waiting for it) and fails with ERROR_BROKEN_PIPE once
// every write end, ours and the child's, is closed.
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES sa, DWORD size);
// Accepted for any handle; only the standard handles named in STARTUPINFOW
// ever reach a child.
BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);

// This process was started without standard handles of its own here: they
// come back null, which a child receives as an empty input and discarded
// output.
void GetStartupInfoW(LPSTARTUPINFOW startupInfo);

// Environment and window flags are accepted and ignored (the child gets this
// process's environment). Errors: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// for a missing program, ERROR_ACCESS_DENIED for one that may not run,
// ERROR_BAD_EXE_FORMAT, ERROR_INVALID_PARAMETER for an empty command.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the child runs; then its exit code, the code given to
// TerminateProcess, or 128 + the signal that ended it.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Ends the child at once. The pseudo handle of this process ends this process.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);
// How many handles the process holds: here the descriptors it has open. Only
// for this process (GetCurrentProcess()); any other handle fails with
// ERROR_INVALID_HANDLE.
BOOL GetProcessHandleCount(HANDLE process, LPDWORD handleCount);

#ifdef UNICODE
#define STARTUPINFO STARTUPINFOW
#define LPSTARTUPINFO LPSTARTUPINFOW
#define GetStartupInfo GetStartupInfoW
#define CreateProcess CreateProcessW
#endif
