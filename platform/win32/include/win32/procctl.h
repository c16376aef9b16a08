// Ending processes: other processes by id (OpenProcess + TerminateProcess of
// process.h), this process (ExitProcess, TerminateProcess on itself), and
// SIGINT/SIGTERM/SIGHUP turned into one close request for the program to act on.
// The test side (win32/test/procctl.h) records instead of ending the tests.
#pragma once
#include <functional>

#include "win32/base.h"

#define PROCESS_TERMINATE 0x0001
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS 0x001FFFFF

// A handle to a process of this user (a waitable object, signalled when the
// process ends). Fails with ERROR_INVALID_PARAMETER for an id that names no
// process and ERROR_ACCESS_DENIED for another user's process. The handle
// keeps naming that process even once its id is reused.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// A process's access token, as far as its user goes. The user of a process
// here is its effective uid, given as the SID S-1-22-1-<uid> (the form
// Windows gives Unix users).
#define TOKEN_QUERY 0x0008
typedef void* PSID;
typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;
typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;
typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1 } TOKEN_INFORMATION_CLASS;

// process: a handle of OpenProcess, or GetCurrentProcess(). Fails with
// ERROR_INVALID_HANDLE for anything else and ERROR_INVALID_PARAMETER once
// the process has ended.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// TokenUser only: a TOKEN_USER whose SID lies in the same buffer. With too
// small a buffer: ERROR_INSUFFICIENT_BUFFER and *returnLength the size needed.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD length, DWORD* returnLength);
BOOL EqualSid(PSID sid1, PSID sid2);

// Ends this process at once with the code (the exit status is its low 8
// bits: ExitProcess(-1) gives 255). Standard streams are flushed; no static
// destructor runs while other threads may still use what it destroys.
[[noreturn]] void ExitProcess(UINT exitCode);

// The command line this process was started with, in the Windows form: the
// program's Windows path quoted, then each argument quoted where needed.
LPWSTR GetCommandLineW();
LPSTR GetCommandLineA();

namespace win32 {
// SIGINT, SIGTERM and SIGHUP become a close request: the first one after the handler
// is set calls it once, on a thread of its own; later ones are ignored. The
// signal handler only writes to a pipe. Setting a handler again replaces it
// and arms it anew.
void SetCloseRequestHandler(std::function<void()> handler);
}  // namespace win32

#ifdef UNICODE
#define GetCommandLine GetCommandLineW
#endif

// The command line split into arguments (program first); one LocalAlloc
// block that the caller frees with LocalFree. Null for a null line.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argumentCount);
