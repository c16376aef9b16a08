// The process entry of a program built on the framework: what the Windows
// runtime does before WinMain, then the framework's own entry.
#include <afxwin.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

namespace {
// Close requests (SIGINT, SIGTERM, SIGHUP) are held from the first code of
// the program on, before any library or static object starts: one that
// comes while the program loads waits, pending, until the program sets its
// close-request handler (win32::SetCloseRequestHandler takes them from then
// on), instead of ending the process unannounced.
void HoldCloseRequests() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const g_holdCloseRequests)() = HoldCloseRequests;

// Windows gives a process handles by the million; here the soft open-file
// limit (often 1024) is raised to the hard one, as servers do, so that local
// connections, the settings store, the log and the phones do not share a few.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}
}  // namespace

int main() {
  RaiseOpenFileLimit();
  // Large blocks come straight from the system and go back to it when freed,
  // as the Windows heap does with its large blocks. Left to itself the C
  // library raises that bound to the largest block freed so far, and keeps
  // every large message the page sent in its heaps for the process's life.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The command line without the program's name, as WinMain receives it.
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    const wchar_t* close = wcschr(p + 1, L'"');
    p = close ? close + 1 : p + wcslen(p);
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  static std::wstring arguments(p);
  return AfxWinMain(GetModuleHandleW(nullptr), nullptr, arguments.data(), SW_SHOWDEFAULT);
}
