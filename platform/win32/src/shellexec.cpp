// ShellExecute and shell change notices, recorded; nothing is started.
#include <win32/test/shellexec.h>

#include <mutex>

#include "textcodec.h"

namespace {

// One lock guards every field. failError is read only while failCount is above zero, so a stale
// error does no harm.
struct ShellExecJournal {
  std::mutex lock;
  std::vector<win32test::ShellExecution> executions;
  std::vector<win32test::ShellChange> changes;
  DWORD failError = 0;
  int failCount = 0;
};
// Allocated once and never freed, so a call made while statics are destroyed still finds the
// journal and its lock.
ShellExecJournal& J() {
  static auto* j = new ShellExecJournal;
  return *j;
}

std::wstring Wide(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

std::wstring FromAnsi(LPCSTR s) { return s ? win32::detail::AcpToWide(s) : std::wstring(); }

// The SE_ERR_ code ShellExecute gives for a Win32 error.
INT_PTR ShellCode(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    case ERROR_SHARING_VIOLATION:
      return SE_ERR_SHARE;
    case ERROR_NO_ASSOCIATION:
      return SE_ERR_NOASSOC;
    default:
      return SE_ERR_ACCESSDENIED;  // also ERROR_CANCELLED, a refused elevation
  }
}

// Records the execution; 0 on success, else the error it fails with.
DWORD Execute(win32test::ShellExecution e) {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.lock);
  DWORD error = 0;
  // An empty or null file fails by itself and uses up no planned failure: after
  // FailNextShellExecute(ERROR_SHARING_VIOLATION, 1), a call without a file gets
  // ERROR_FILE_NOT_FOUND, and the next one with a file gets the sharing error.
  if (e.file.empty()) {
    error = ERROR_FILE_NOT_FOUND;
  } else if (j.failCount > 0) {
    --j.failCount;
    error = j.failError;
  }
  e.thread = GetCurrentThreadId();
  e.ok = error == 0;
  // Failed calls are recorded too, with ok false.
  j.executions.push_back(std::move(e));
  return error;
}

// Callers of ShellExecute take a value above 32 as success, hence 42; the SE_ERR_ codes lie below
// that.
HINSTANCE Result(DWORD error) {
  if (error == 0) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  }
  SetLastError(error);
  return reinterpret_cast<HINSTANCE>(ShellCode(error));
}

}  // namespace

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  return Result(
      Execute({"ShellExecuteW", hwnd, Wide(verb), Wide(file), Wide(parameters), Wide(directory), show, 0, 0, FALSE}));
}

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  return Result(Execute({"ShellExecuteA", hwnd, FromAnsi(verb), FromAnsi(file), FromAnsi(parameters),
                         FromAnsi(directory), show, 0, 0, FALSE}));
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  // Refused before Execute, so nothing is recorded and no planned failure is used up.
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = Execute({"ShellExecuteExW", info->hwnd, Wide(info->lpVerb), Wide(info->lpFile),
                         Wide(info->lpParameters), Wide(info->lpDirectory), info->nShow, info->fMask, 0, FALSE});
  info->hInstApp = Result(error);
  // No process was started, so there is no handle even on success, whatever fMask asks for.
  info->hProcess = nullptr;
  return error == 0 ? TRUE : FALSE;
}

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID, LPCVOID) {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.lock);
  j.changes.push_back({eventId, flags});
}

namespace win32test {
// A copy made under the lock, so the caller can read it while other threads go on recording.
std::vector<ShellExecution> ShellExecutions() {
  std::lock_guard<std::mutex> g(J().lock);
  return J().executions;
}
// Replaces the plan before it, not adding to it; a count of zero cancels it.
void FailNextShellExecute(DWORD error, int count) {
  std::lock_guard<std::mutex> g(J().lock);
  J().failError = error;
  J().failCount = count;
}
std::vector<ShellChange> ShellChanges() {
  std::lock_guard<std::mutex> g(J().lock);
  return J().changes;
}
void ResetShellExecute() {
  std::lock_guard<std::mutex> g(J().lock);
  J().executions.clear();
  J().changes.clear();
  J().failCount = 0;
}
}  // namespace win32test
