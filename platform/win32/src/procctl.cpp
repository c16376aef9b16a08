// Processes opened by id (through a pidfd, so a reused id is never hit) and
// the end of this process, with its test-side interception.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
extern "C" {  // glibc 2.36 declares these without C linkage for C++
#include <sys/pidfd.h>
}

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kobject.h"
#include "procctl_internal.h"

using namespace win32::detail;

namespace {

// A process handle whose state is asked of the kernel at each query instead of being stored.
// Acquiring consumes nothing, so any number of waits succeed once the process has ended. The
// object owns pidfd and closes it with the last reference.
struct OpenedProcess : KObject {
  pid_t pid = 0;
  int pidfd = -1;  // -1 for this process
  DWORD access = 0;
  ~OpenedProcess() override {
    if (pidfd >= 0) close(pidfd);
  }
  bool Ended() const {
    if (pidfd < 0) return false;
    // A pidfd becomes readable when its process terminates; the zero timeout makes this a query
    // that does not block.
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  bool Waitable() const override { return true; }
  bool Polled() const override { return true; }
  bool IsSignalled(DWORD) override { return Ended(); }
  bool TryAcquire(DWORD, bool*) override { return Ended(); }
};

// Opens a test made fail (win32test::FailTokenOpens, FailProcessOpens).
std::atomic<int> g_failingTokenOpens{0};
std::atomic<int> g_failingProcessOpens{0};

// Uses up one planned failure, if there is one. A failed exchange reloads left, so racing callers
// cannot take the same one: with a count of 2, two calls return true and the third false.
bool TakeFailing(std::atomic<int>& failing) {
  int left = failing.load();
  while (left > 0 && !failing.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// lock guards both on and ends; cv is notified when an end is recorded.
struct Interception {
  std::mutex lock;
  std::condition_variable cv;
  bool on = false;
  std::vector<win32test::ProcessEnd> ends;
};
Interception& I() {
  static auto* i = new Interception;
  return *i;
}

}  // namespace

namespace win32::detail {

// Does not return: it either throws to the caller with the end recorded, or leaves the process.
// The throw unwinds through the guard, which releases the lock.
void EndThisProcess(UINT exitCode, win32test::ProcessEnd::Way way) {
  {
    auto& i = I();
    std::lock_guard<std::mutex> g(i.lock);
    if (i.on) {
      i.ends.push_back({way, exitCode, GetCurrentThreadId()});
      i.cv.notify_all();
      throw win32test::ProcessExitIntercepted{exitCode};
    }
  }
  // _exit skips atexit handlers, static destructors and the flushing of stdio, so buffered output
  // has to be written out first.
  fflush(nullptr);
  _exit(static_cast<int>(exitCode));
}

// Three answers: -1 when the handle is not an opened process, with the last error not set here,
// FALSE with the last error set, or TRUE. TRUE means SIGKILL was sent, not that the process has
// already ended. The access check applies to this process's own handle too.
int TerminateOpenedProcess(HANDLE process, UINT exitCode) {
  auto proc = LookupAs<OpenedProcess>(process);
  if (!proc) return -1;
  if (!(proc->access & PROCESS_TERMINATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (proc->pidfd < 0) EndThisProcess(exitCode, win32test::ProcessEnd::Way::TerminateProcess);
  if (pidfd_send_signal(proc->pidfd, SIGKILL, nullptr, 0) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
    return FALSE;
  }
  return TRUE;
}

// 0 is free to mean no such process, because OpenProcess refuses ids of 0 and below.
DWORD OpenedProcessId(HANDLE process) {
  auto proc = LookupAs<OpenedProcess>(process);
  return proc ? static_cast<DWORD>(proc->pid) : 0;
}

}  // namespace win32::detail

HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  // Ids too large for pid_t turn negative and are refused here too; kill would take a negative id
  // as a group, or -1 as every process it may signal.
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto proc = std::make_shared<OpenedProcess>();
  proc->pid = pid;
  proc->access = desiredAccess;
  if (processId != GetCurrentProcessId()) {
    // Signal 0 only tests permission. The probe is needed because pidfd_open also succeeds for
    // processes this user may not signal. Other kill errors, such as a missing process, are left
    // to pidfd_open to report.
    if (TakeFailing(g_failingProcessOpens) || (kill(pid, 0) != 0 && errno == EPERM)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    proc->pidfd = pidfd_open(pid, 0);
    if (proc->pidfd < 0) {
      SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return NewHandle(proc);
}

namespace {

// S-1-22-1-<uid>: revision 1, two sub-authorities, authority 22.
struct UnixUserSid {
  // The fields pack without padding into the binary SID layout: 8 bytes of header, then two 4-byte
  // sub-authorities, the second being the uid.
  BYTE revision = 1;
  BYTE subAuthorityCount = 2;
  BYTE authority[6] = {0, 0, 0, 0, 0, 22};
  DWORD subAuthority[2] = {1, 0};
};

// The uid is read once when the token is opened; a later change of user does not show in it.
struct TokenObject : KObject {
  uid_t uid = 0;
};

// The effective uid from the process's status (readable for every process,
// unlike the owner of its /proc folder, which is root for one that is not dumpable).
bool EffectiveUid(pid_t pid, uid_t* uid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned long real = 0, effective = 0;
    // The line lists the real uid first and the effective one second, so "Uid: 1000 0 0 0" gives
    // 0. *uid is written only on a match.
    found = std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2;
    if (found) *uid = static_cast<uid_t>(effective);
  }
  std::fclose(f);
  return found;
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (TakeFailing(g_failingTokenOpens)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto t = std::make_shared<TokenObject>();
  if (process == GetCurrentProcess()) {
    t->uid = geteuid();
  } else {
    auto proc = LookupAs<OpenedProcess>(process);
    if (!proc) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The status file is found by number, not through the pidfd. Checking Ended() before and after
    // the read shows that the process held its id throughout, so the uid cannot come from a
    // successor.
    if (proc->pidfd < 0) {
      t->uid = geteuid();
    } else if (proc->Ended() || !EffectiveUid(proc->pid, &t->uid) || proc->Ended()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // its id may name another process by now
      return FALSE;
    }
  }
  *token = NewHandle(t);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information, DWORD length,
                         DWORD* returnLength) {
  auto t = LookupAs<TokenObject>(token);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (informationClass != TokenUser) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr DWORD kNeeded = sizeof(TOKEN_USER) + sizeof(UnixUserSid);
  // Set before the buffer is checked, so a caller can ask with a null buffer, allocate the
  // reported size and call again.
  if (returnLength) *returnLength = kNeeded;
  if (!information || length < kNeeded) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(information);
  // The SID sits right behind TOKEN_USER in the caller's buffer and User.Sid points at it, so it
  // lives only as long as that buffer and needs no separate release.
  auto* sid = new (static_cast<char*>(information) + sizeof(TOKEN_USER)) UnixUserSid;
  sid->subAuthority[1] = static_cast<DWORD>(t->uid);
  user->User.Sid = sid;
  user->User.Attributes = 0;
  return TRUE;
}

// Both arguments must point to the UnixUserSid layout. Users 1000 and 1001 differ only in the last
// sub-authority; a null never equals anything, not even another null.
BOOL EqualSid(PSID sid1, PSID sid2) {
  if (!sid1 || !sid2) return FALSE;
  const auto* a = static_cast<const UnixUserSid*>(sid1);
  const auto* b = static_cast<const UnixUserSid*>(sid2);
  return a->revision == b->revision && a->subAuthorityCount == b->subAuthorityCount &&
         std::memcmp(a->authority, b->authority, sizeof a->authority) == 0 &&
         std::memcmp(a->subAuthority, b->subAuthority, sizeof a->subAuthority) == 0;
}

void ExitProcess(UINT exitCode) { EndThisProcess(exitCode, win32test::ProcessEnd::Way::ExitProcess); }

namespace win32test {

// Switching interception off keeps the ends already recorded until they are taken.
void InterceptProcessExit(bool on) {
  std::lock_guard<std::mutex> g(I().lock);
  I().on = on;
}

// Moves the list out and leaves it empty, so a following WaitForProcessEnd waits for a new end.
std::vector<ProcessEnd> TakeProcessEnds() {
  std::lock_guard<std::mutex> g(I().lock);
  return std::move(I().ends);
}

// The count replaces what was left of an earlier one; 0 cancels it.
void FailTokenOpens(int count) { g_failingTokenOpens.store(count); }
void FailProcessOpens(int count) { g_failingProcessOpens.store(count); }

// Returns true at once when an end is recorded but not yet taken, and false when the time runs out
// with none.
bool WaitForProcessEnd(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lk(I().lock);
  return I().cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [] { return !I().ends.empty(); });
}

}  // namespace win32test
