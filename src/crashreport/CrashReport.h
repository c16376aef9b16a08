// The crash reporter's crashing side. Set up once at start-up; when a thread
// faults, the filter (inside the fatal signal, on its alternate stack) does
// only work that is safe there: the report text and the dump into buffers
// made beforehand, the "uploaddump.ini" entry, then the reporter process (this
// executable with the reporter switch) is started and the process ends with
// a non-zero exit code. The dialog, restart and upload run in the reporter.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The crash information block: fixed fields filled by the set-up, the rest
// by the filter and the handler.
struct CrashInfo {
  char productName[MAX_PATH];  // ANSI
  char version[MAX_PATH];
  DWORD processId;
  DWORD crashedThreadId;
  char (*extraFiles)[MAX_PATH];  // ANSI paths of the further report files at crash time
  int extraFileCount;
  char* callStack;  // WalkCallStack's text
  int callStackLength;  // its length plus 1
  char crashModulePath[MAX_PATH];  // ANSI; empty when no module holds the address
  EXCEPTION_POINTERS* exceptionPointers;
  char exePath[MAX_PATH];  // ANSI; the restart target
};
extern CrashInfo g_crashInfo;

// The reporter's private heap: the call-stack and file buffers come from it.
extern HANDLE g_crashHeap;

inline constexpr wchar_t kCrashReportProduct[] = L"Tavro";
inline constexpr int kCallStackBytes = 16384;

// The set-up after the log file search: block, lock, heap, filter, paths and
// what the crash path needs made beforehand (system lines, reporter command).
void SetUpCrashReport();
// The crash lock serialises crashes of all threads; nothing else is locked
// while it is held. Enter waits while another thread's crash is handled and
// gives false when this thread holds it already (a crash inside the crash
// path). Both are safe inside a signal handler.
bool EnterCrashLock();
void LeaveCrashLock();
// Adds the path to the files packed with a crash report; it need not exist.
void AddCrashReportFile(const wchar_t* path);
// The files packed with a report, in set order.
std::vector<std::wstring> CrashReportFiles();

// Installed with SetUnhandledExceptionFilter.
LONG WINAPI CrashReportExceptionFilter(EXCEPTION_POINTERS* info);
DWORD WINAPI CrashHandlerThread(LPVOID unused);
// Writes the report, dump and ini entry and starts the reporter; returns only
// when the program is closing.
void ReportCrash(CrashInfo* info);

// "EXCEPTION_ACCESS_VIOLATION" and so on; "Unknown exception" for others.
const char* GetExceptionName(DWORD code);
// The Windows name of a version, as the report's "OSVer=" line names it.
const char* GetWindowsVersionName(DWORD platformId, DWORD major, DWORD minor, DWORD build, BYTE productType,
                                  bool serverR2);
// "<name> (<major>.<minor>.<build>\tosbit ...)" of this system.
std::string GetOsVersionText();
// The report and dump name without extension: log folder, local date,
// " crash ", process id, "_", the first counter no file of the folder uses.
// Safe in the crash path. False when it does not fit.
bool MakeCrashFileBase(const char* logFolder, const char* logFolderNative, DWORD processId, char* base,
                       char* baseNative, size_t size);

// The test-only switch of the client: "--test-crash=<kind>" makes one of its
// threads fault once start-up is done (null, abort, stack, divide).
void StartTestCrash(const std::wstring& commandLine);
