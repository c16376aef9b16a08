// The crash reporter's process-wide state: the extra files packed with a
// report, its lock and private heap, and the unhandled-exception filter.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Guards the reporter's state; initialised by the crash-report set-up before
// the filter is installed.
extern CRITICAL_SECTION g_crashReportLock;
// The reporter's private heap, so a report can be built while the process
// heap may be damaged; null until the set-up creates it.
extern HANDLE g_crashReportHeap;

// Adds the path to the files packed with a crash report; it need not exist
// yet. A path already listed is kept once.
void AddCrashReportFile(const wchar_t* path);
// The listed files, in the order they were added.
std::vector<std::wstring> CrashReportFiles();

// Installed with SetUnhandledExceptionFilter. While g_appClosing is set it
// only logs that no report is needed.
LONG WINAPI CrashReportExceptionFilter(EXCEPTION_POINTERS* info);
