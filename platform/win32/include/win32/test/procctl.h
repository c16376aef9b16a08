// Test side of ending processes: while interception is on, ExitProcess and
// TerminateProcess on this process record the request and throw
// ProcessExitIntercepted instead of ending the test program. Nothing after
// the call runs; a catch-all on the way (a task runner's) may swallow the
// exception, the record stays. And process opens and token reads that fail
// on demand.
#pragma once
#include <windows.h>

#include <vector>

namespace win32test {
struct ProcessExitIntercepted {
  UINT exitCode;
};

struct ProcessEnd {
  enum class Way { ExitProcess, TerminateProcess } way;
  UINT exitCode;
  DWORD thread;
};

void InterceptProcessExit(bool on);
// The requests recorded so far, oldest first; they are forgotten.
std::vector<ProcessEnd> TakeProcessEnds();
// Waits up to timeoutMs of real time for a recorded request.
bool WaitForProcessEnd(DWORD timeoutMs);

// The next count calls of OpenProcessToken fail with ERROR_ACCESS_DENIED, as
// they do for a token that may not be read; 0 ends it.
void FailTokenOpens(int count);
// The next count calls of OpenProcess on another process fail with
// ERROR_ACCESS_DENIED, as they do for a process of another user that this one
// may not open; 0 ends it.
void FailProcessOpens(int count);
}  // namespace win32test
