/*
 * Provides Win32 last errors, critical sections, handles, events, mutexes, threads, waits and
 * interlocked operations on top of pthreads and the C++ library. A handle is a key into one table
 * of shared objects. A wait looks its objects up, registers a condition variable with them and
 * tries to acquire them under KernelLock, sleeping between tries. Setting an event, freeing a
 * mutex or ending a thread changes state under that same lock and then notifies the registered
 * waiters, so no wake is lost. The table has a lock of its own, which lookups release before
 * KernelLock is taken.
 */
#include "kobject.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

// Threads get the stack a Windows program's threads get by default, 1 MiB.
// The C library also keeps 40 MiB of the stacks of ended threads for new
// ones: at Linux's 8 MiB that is five, and each preview's threads would map
// and fault fresh stacks. Builds with sanitizers keep the larger default:
// their frames are several times the size.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
[[maybe_unused]] const bool g_threadStacksSet = [] {
  pthread_attr_t attr;
  // Runs during static initialisation, so threads started later with default attributes,
  // std::thread's included, get the new size. On failure the C library's default stays.
  if (pthread_attr_init(&attr) != 0) return false;
  const bool set = pthread_attr_setstacksize(&attr, size_t{1} << 20) == 0 && pthread_setattr_default_np(&attr) == 0;
  pthread_attr_destroy(&attr);
  return set;
}();
#endif

}  // namespace

namespace win32::detail {

std::mutex& KernelLock() {
  static std::mutex m;
  return m;
}

// The caller must hold KernelLock, which guards waiters and is also what a waiter without its own
// lock sleeps on.
void KObject::NotifyWaiters() {
  for (const KWaiter& w : waiters) {
    if (!w.lock) {
      w.cv->notify_all();
      continue;
    }
    // Taking the waiter's lock closes the gap between its last check and its sleep. Taking
    // KernelLock while holding such a lock would reverse the order and could deadlock.
    std::lock_guard<std::mutex> g(*w.lock);  // KernelLock comes first
    w.cv->notify_all();
  }
}

namespace {
// Each entry owns a reference to its object. The lock covers the map and next, not the state of
// the objects.
struct HandleTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<KObject>> objects;
  uintptr_t next = 0x1000;  // values are never reused
};
HandleTable& Handles() {
  static HandleTable* t = new HandleTable;  // outlives static destructors
  return *t;
}
}  // namespace

HANDLE NewHandle(std::shared_ptr<KObject> obj) {
  auto& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t v = t.next;
  t.next += 4;
  t.objects.emplace(v, std::move(obj));
  return reinterpret_cast<HANDLE>(v);
}

// Returns a reference of its own, so the object survives even if another thread closes the handle
// meanwhile. Unknown and null handles give nullptr.
std::shared_ptr<KObject> LookupHandle(HANDLE h) {
  auto& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second;
}

// One polled object makes the whole wait polled. On failure objs may already hold the earlier
// objects.
bool LookupWaitables(const HANDLE* handles, DWORD count, std::vector<std::shared_ptr<KObject>>& objs, bool& polled) {
  objs.reserve(count);
  polled = false;
  for (DWORD i = 0; i < count; ++i) {
    auto o = LookupHandle(handles[i]);
    if (!o || !o->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    polled = polled || o->Polled();
    objs.push_back(std::move(o));
  }
  return true;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {
thread_local DWORD t_lastError = 0;

// done is set once and not cleared, and acquiring consumes nothing, so any number of waits on an
// ended thread succeed.
struct ThreadObject : KObject {
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  bool Waitable() const override { return true; }
  bool IsSignalled(DWORD) override { return done; }
  bool TryAcquire(DWORD, bool*) override { return done; }
};

// Pseudo handles, as Windows hands them out.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
// Neither value is in the handle table, so CloseHandle must test for them before its lookup.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  *cs = CRITICAL_SECTION{};
  cs->impl = new std::recursive_mutex;
}
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  InitializeCriticalSection(cs);
  // Set after the call, which resets the whole structure.
  cs->SpinCount = spinCount;
  return TRUE;
}
// The section must not be held or waited for, as its mutex is destroyed here.
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  auto* lock = static_cast<std::recursive_mutex*>(cs->impl);
  // As on Windows, a contended section is retried SpinCount times before the
  // thread sleeps, so short sections seldom cost a futex round trip.
  for (ULONG_PTR i = 0; i < cs->SpinCount; ++i) {
    if (lock->try_lock()) {
      // RecursionCount is a plain field guarded by the mutex itself: it is raised after locking
      // and lowered before unlocking.
      ++cs->RecursionCount;
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock->lock();
  ++cs->RecursionCount;
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!static_cast<std::recursive_mutex*>(cs->impl)->try_lock()) return FALSE;
  ++cs->RecursionCount;
  return TRUE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  --cs->RecursionCount;
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

BOOL CloseHandle(HANDLE h) {
  if (h == kCurrentProcess || h == kCurrentThread) return TRUE;
  std::shared_ptr<KObject> obj;
  {
    auto& t = Handles();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Moved out so that erasing the entry can't destroy the object while the table is locked.
    // Waits in progress hold their own references.
    obj = std::move(it->second);
    t.objects.erase(it);
  }
  obj.reset();  // the object may do work of its own on release: outside the table lock
  return TRUE;
}

// Makes a second handle to the same object; closing one leaves the other valid.
BOOL DuplicateHandle(HANDLE, HANDLE src, HANDLE, LPHANDLE dst, DWORD, BOOL, DWORD) {
  auto obj = LookupHandle(src);
  if (!obj || !dst) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *dst = NewHandle(std::move(obj));
  return TRUE;
}

// Setting an event that is already set does nothing, so two sets before a wait count as one.
// Waiters are all woken, but with an auto-reset event the first to acquire it clears it and the
// others sleep again.
bool EventObject::SetState(bool state) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (signalled == state) return true;
  signalled = state;
  if (state) NotifyWaiters();
  return true;
}

int MutexObject::ReleaseBy(DWORD tid) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (count == 0 || owner != tid) return 0;
  // A thread that acquired twice goes from 2 to 1 and still owns the mutex; the second release
  // frees it and wakes waiters.
  if (--count == 0) {
    owner = 0;
    NotifyWaiters();
  }
  return 1;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name && *name) {
    return Win32CreateNamedEvent(manualReset, initialState, name);
  }
  auto ev = std::make_shared<EventObject>();
  ev->manual = manualReset != FALSE;
  ev->signalled = initialState != FALSE;
  // Callers test the last error for ERROR_ALREADY_EXISTS after creating, so an old value must not
  // remain.
  SetLastError(0);
  return NewHandle(std::move(ev));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (!name || !*name) return CreateEventW(sa, manualReset, initialState, nullptr);
  std::wstring w(name, name + strlen(name));
  return CreateEventW(sa, manualReset, initialState, w.c_str());
}

static BOOL SetEventState(HANDLE h, bool state) {
  auto obj = LookupHandle(h);
  // KObject's own SetState returns false, so a handle to something other than an event fails here
  // too.
  if (!obj || !obj->SetState(state)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
BOOL SetEvent(HANDLE h) { return SetEventState(h, true); }
BOOL ResetEvent(HANDLE h) { return SetEventState(h, false); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  if (name && *name) {
    return Win32CreateNamedMutex(initialOwner, name);
  }
  auto m = std::make_shared<MutexObject>();
  if (initialOwner) {
    m->owner = GetCurrentThreadId();
    m->count = 1;
  }
  SetLastError(0);
  return NewHandle(std::move(m));
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) {
  if (!name || !*name) return CreateMutexW(sa, initialOwner, nullptr);
  std::wstring w(name, name + strlen(name));
  return CreateMutexW(sa, initialOwner, w.c_str());
}

BOOL ReleaseMutex(HANDLE h) {
  auto obj = LookupHandle(h);
  // -1 means no such handle or not a mutex, 0 not owned by this thread, 1 released.
  int r = obj ? obj->ReleaseBy(GetCurrentThreadId()) : -1;
  if (r < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (r == 0) {
    SetLastError(288);  // ERROR_NOT_OWNER
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KObject>> objs;
  bool polled = false;
  if (!LookupWaitables(handles, count, objs, polled)) return WAIT_FAILED;
  const DWORD tid = GetCurrentThreadId();
  const bool timed = milliseconds != INFINITE;
  // Computed in 64 bits, so a long time-out can't wrap.
  const uint64_t deadline = timed ? ClockNowMs() + milliseconds : 0;
  // Objects outside this process can't notify cv, and a virtual clock doesn't advance with real
  // time, so such waits look again every millisecond.
  const bool poll = polled || (timed && ClockIsVirtual());
  // A zero time-out only looks: nothing for a test to move the clock past.
  if (timed && milliseconds > 0 && ClockIsVirtual()) NoteTimedWaitBegun();

  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(KernelLock());
  for (auto& o : objs) o->waiters.push_back(KWaiter{&cv});
  // cv lives on this stack, so every return from here on must unregister first, with KernelLock
  // held. One entry is removed per listed object, which also suits a handle given twice.
  auto unregister = [&] {
    for (auto& o : objs) {
      auto& w = o->waiters;
      w.erase(std::find(w.begin(), w.end(), KWaiter{&cv}));
    }
  };
  for (;;) {
    if (waitAll) {
      // Checks them all before taking any, under one hold of the lock, so a partly signalled set
      // consumes nothing.
      bool all = std::all_of(objs.begin(), objs.end(), [&](auto& o) { return o->IsSignalled(tid); });
      if (all) {
        bool abandoned = false;
        for (auto& o : objs) o->TryAcquire(tid, &abandoned);
        unregister();
        return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
    } else {
      // The lowest signalled index wins and the others keep their signal: if 1 and 2 are set, the
      // result is WAIT_OBJECT_0 + 1.
      for (DWORD i = 0; i < count; ++i) {
        bool abandoned = false;
        if (objs[i]->TryAcquire(tid, &abandoned)) {
          unregister();
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    // Tested after the attempt, so a zero time-out still tries once and a signal present at the
    // deadline counts.
    if (timed && ClockNowMs() >= deadline) {
      unregister();
      return WAIT_TIMEOUT;
    }
    if (poll) {
      cv.wait_for(lk, std::chrono::milliseconds(1));
    } else if (timed) {
      cv.wait_for(lk, std::chrono::milliseconds(deadline - ClockNowMs()));
    } else {
      cv.wait(lk);
    }
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, FALSE, milliseconds); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD,
                    LPDWORD threadId) {
  auto obj = std::make_shared<ThreadObject>();
  // Only a caller that asks for the id waits for the thread to run: a new
  // thread on a busy machine may wait milliseconds for its first slice, and
  // a caller starting many threads would pay that for each in turn.
  struct Started {
    std::mutex lock;
    std::condition_variable cv;
    DWORD tid = 0;
  };
  auto started = threadId ? std::make_shared<Started>() : nullptr;
  // The thread shares ownership of obj, so it can record its end even after the caller has closed
  // the handle.
  std::thread([obj, start, param, started] {
    if (started) {
      std::lock_guard<std::mutex> g(started->lock);
      started->tid = GetCurrentThreadId();
      started->cv.notify_one();
    }
    win32::PrepareCrashStack();  // a stack overflow on this thread reaches the filter too
    DWORD code = start(param);
    win32::ReleaseCrashStack();
    std::lock_guard<std::mutex> g(KernelLock());
    // Code and flag change under one hold of KernelLock, so whoever sees done also sees the exit
    // code.
    obj->exitCode = code;
    obj->done = true;
    obj->NotifyWaiters();
  }).detach();
  if (started) {
    std::unique_lock<std::mutex> lk(started->lock);
    // The predicate covers a thread that reported before this wait began.
    started->cv.wait(lk, [&] { return started->tid != 0; });
    *threadId = started->tid;
  }
  return NewHandle(obj);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  // Gives null for a handle to another kind of object. A running thread reports STILL_ACTIVE.
  auto t = LookupAs<ThreadObject>(thread);
  if (!t || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  *exitCode = t->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  // Cached per thread, so the system call is made once. Mutex ownership compares these ids.
  thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // On a mismatch the builtin stores the current value in comparand, so both outcomes return the
  // old value. With 5 in *p, comparand 5 and exchange 9, it stores 9 and returns 5; with 7 in *p
  // it leaves 7 and returns 7.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
