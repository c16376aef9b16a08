// Internal: the handle table and the base of every kernel object.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace win32::detail {

// One lock guards the state of every waitable object of the process, so a
// wait on several objects sees them all at one instant.
std::mutex& KernelLock();

// A waiting thread: its condition and, when it waits with a lock other than
// KernelLock (a message wait waits with its queue's), that lock.
struct KWaiter {
  std::condition_variable* cv = nullptr;
  std::mutex* lock = nullptr;
  bool operator==(const KWaiter& o) const { return cv == o.cv; }
};

struct KObject {
  virtual ~KObject() = default;
  virtual bool Waitable() const { return false; }
  // Called with KernelLock held: consume the signal (auto-reset events,
  // mutex ownership) and report success. *abandoned is set for a mutex whose
  // owner died holding it.
  virtual bool TryAcquire(DWORD /*tid*/, bool* /*abandoned*/) { return false; }
  // Whether TryAcquire would succeed, without consuming (for wait-all).
  virtual bool IsSignalled(DWORD /*tid*/) { return false; }
  // Objects whose state lives outside this process must be polled.
  virtual bool Polled() const { return false; }
  // SetEvent/ResetEvent; false when this is no event. KernelLock not held.
  virtual bool SetState(bool /*signalled*/) { return false; }
  // ReleaseMutex by thread tid; -1 when this is no mutex, 0 when not owned.
  virtual int ReleaseBy(DWORD /*tid*/) { return -1; }

  // Waiting threads register here; signalling wakes them (KernelLock held).
  std::vector<KWaiter> waiters;
  void NotifyWaiters();
};

HANDLE NewHandle(std::shared_ptr<KObject> obj);
std::shared_ptr<KObject> LookupHandle(HANDLE h);
// The objects of count handles for a wait, with whether any must be polled;
// false (last error ERROR_INVALID_HANDLE) when one is no waitable object.
bool LookupWaitables(const HANDLE* handles, DWORD count, std::vector<std::shared_ptr<KObject>>& objs, bool& polled);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

struct EventObject : KObject {
  bool manual = false;
  bool signalled = false;
  bool Waitable() const override { return true; }
  bool IsSignalled(DWORD) override { return signalled; }
  bool TryAcquire(DWORD, bool*) override {
    if (!signalled) return false;
    if (!manual) signalled = false;
    return true;
  }
  bool SetState(bool state) override;
};

struct MutexObject : KObject {
  DWORD owner = 0;
  int count = 0;
  bool Waitable() const override { return true; }
  bool IsSignalled(DWORD tid) override { return count == 0 || owner == tid; }
  bool TryAcquire(DWORD tid, bool*) override {
    if (count != 0 && owner != tid) return false;
    owner = tid;
    ++count;
    return true;
  }
  int ReleaseBy(DWORD tid) override;
};

// Milliseconds on the clock that waits use (virtual in tests).
uint64_t ClockNowMs();
bool ClockIsVirtual();
// A timed kernel wait on the virtual clock has set its deadline.
void NoteTimedWaitBegun();

}  // namespace win32::detail

// Named objects visible to other processes (named.cpp).
HANDLE Win32CreateNamedEvent(BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE Win32CreateNamedMutex(BOOL initialOwner, LPCWSTR name);
