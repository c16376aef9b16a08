// Internal: ending this process and processes opened by id, shared with
// TerminateProcess and GetProcessId of process.cpp.
#pragma once
#include <win32/test/procctl.h>
#include <windows.h>

namespace win32::detail {
// Ends this process, or records and throws while interception is on.
[[noreturn]] void EndThisProcess(UINT exitCode, win32test::ProcessEnd::Way way);
// TerminateProcess on a handle of OpenProcess; -1 when the handle is none.
int TerminateOpenedProcess(HANDLE process, UINT exitCode);
// The process id behind a handle of OpenProcess; 0 when the handle is none.
DWORD OpenedProcessId(HANDLE process);
}  // namespace win32::detail
