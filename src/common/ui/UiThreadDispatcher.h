// Runs small tasks on the UI thread: posted once under an owner key, or
// repeated by a timer. A window that goes away cancels its queued tasks.
#pragma once
#include <windows.h>

#include <map>
#include <set>
#include <utility>

#include "common/task/HeldLock.h"
#include "common/ui/PendingPayloads.h"

inline constexpr UINT WM_UI_TASK = 8888;  // lParam: a key of the dispatcher's queued tasks

// A task for the UI thread. It deletes itself in Release.
class Runable {
 public:
  virtual void Release() { delete this; }
  virtual ~Runable() = default;
  virtual void Run() = 0;
};

// A task that holds one callable and calls it in Run.
template <class F>
class FunctionRunable : public Runable {
 public:
  explicit FunctionRunable(F fn) : m_fn(std::move(fn)) {}
  void Run() override { m_fn(); }

 private:
  F m_fn;
};

// The owner key of a window's UI tasks. Keys come from a process-wide counter,
// so a key never stands for a second owner, not even one built at the same
// address after the first is gone.
class UiTaskOwner {
 public:
  UiTaskOwner();
  // Its tasks still queued are released unrun, and the dispatcher forgets it.
  ~UiTaskOwner();
  UiTaskOwner(const UiTaskOwner&) = delete;
  UiTaskOwner& operator=(const UiTaskOwner&) = delete;
  UINT_PTR Key() const { return m_key; }

 private:
  const UINT_PTR m_key;
};

class UiThreadDispatcher {
 public:
  friend struct UiThreadDispatcherTestPeer;

  // Creates the hidden window on the calling thread, which becomes the UI
  // thread: its message loops run the tasks. Publishes g_uiThreadDispatcher.
  UiThreadDispatcher();
  // On the UI thread only. Tasks still queued or armed are released unrun.
  ~UiThreadDispatcher();
  UiThreadDispatcher(const UiThreadDispatcher&) = delete;
  UiThreadDispatcher& operator=(const UiThreadDispatcher&) = delete;

  // Any thread. The task runs later on the UI thread unless its owner is
  // cancelled first. Non-zero on success; on failure the task is released.
  BOOL Post(UINT_PTR owner, Runable* task);
  // Any thread. The owner's queued tasks and any it posts later are released
  // unrun.
  void CancelOwner(UINT_PTR owner);
  // Any thread, as the owner goes (its key is never posted again): cancels
  // it, and its entry goes once its queued tasks are released.
  void EndOwner(UINT_PTR owner);
  // Any thread. Stores the new timer id in *timerId, or 0 when the system
  // timer cannot be set (the task is then released). *timerId is read and
  // written under the dispatcher's lock only, so one thread may arm a timer
  // into a variable that another kills. True when the timer is armed: a
  // caller whose variable lives in the task cannot read it after a failure.
  bool SetTimer(UINT_PTR* timerId, UINT elapseMs, Runable* task);
  // Any thread. Zeroes *timerId. A task whose Run is under way is released
  // when Run returns.
  void KillTimer(UINT_PTR* timerId);
  // Any thread: *timerId read under the dispatcher's lock.
  bool IsTimerSet(const UINT_PTR* timerId);
  // Any thread. Runs the task once on the UI thread after elapseMs (by the
  // timers' clock). Released unrun when the timer cannot be set (false) or
  // the dispatcher goes first; a task that needs an object holds it weakly.
  bool PostLater(UINT elapseMs, Runable* task);

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND Window() const { return m_hwnd; }

 private:
  // One per timer task whose Run is under way (Runs may nest through modal loops).
  struct RunningTimer {
    Runable* task;
    bool killed;
    RunningTimer* next;
  };

  // A posted task: the message carries only its key.
  struct QueuedTask {
    UINT_PTR owner;
    Runable* task;
  };

  // The tasks of one owner still queued; an entry goes once none is queued
  // and it is not cancelled, or cancelled and ended.
  struct OwnerTasks {
    int queued = 0;
    bool cancelled = false;
    bool ended = false;
  };

  // One of the owner's queued tasks is done with (run, released or lost).
  void TaskDoneLocked(std::map<UINT_PTR, OwnerTasks>::iterator owner);
  void RunTask(UINT_PTR owner, Runable* task);
  void RunTimer(UINT_PTR id);
  bool IsRunningLocked(Runable* task) const;

  CheckedSection m_lock;  // guards the maps, the counter and m_running
  HWND m_hwnd = nullptr;
  std::map<UINT_PTR, Runable*> m_timers;
  std::set<UINT_PTR> m_once;  // timers of PostLater, ended by their first run
  UINT m_timerCounter = 0;
  std::map<UINT_PTR, OwnerTasks> m_owners;
  RunningTimer* m_running = nullptr;
  PendingPayloads<QueuedTask> m_queued;
};

extern UiThreadDispatcher* g_uiThreadDispatcher;
