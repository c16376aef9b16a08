// The toasts ShowNoticeAsync asks for, on threads of their own: as many show
// at once as the task pool has workers, side by side, and the rest wait their
// turn in the order asked for. A burst of them holds no pool worker, while
// each still runs its box's modal loop on the thread that made it.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <string>
#include <thread>

#include "common/task/HeldLock.h"

class NoticeToasts {
 public:
  // The process's one set of toasts; it lives as long as the process.
  static NoticeToasts& Instance();

  // Queues a toast owned by the window (may be null) and returns at once;
  // starts a thread for it while fewer toasts show than the pool has workers
  // (one at a time while the pool has none). Once the client closes
  // (g_bAppRunning clear) nothing is queued or started.
  void Show(std::wstring text, HWND owner);
  // Drops the toasts not shown yet, ends those showing and joins their
  // threads; a later Show starts afresh. Any thread but the toasts' own.
  void StopAndJoin();

 private:
  struct Toast {
    std::wstring text;
    HWND owner = nullptr;
  };
  // A thread that shows toasts one after another until none waits.
  struct Shower {
    std::thread thread;
    DWORD threadId = 0;   // once it has a message queue
    bool ended = false;   // it takes no more toasts
    bool joined = false;  // a StopAndJoin took it and joins it
  };
  using Showers = std::list<Shower>;  // an entry stays put while its thread runs

  NoticeToasts() = default;
  // A thread's body: toasts from the queue until it is empty or StopAndJoin.
  void Run(Shower& self);
  // Starts a thread for the queue; false when none can be started.
  bool StartShower();
  // Drops the entries of threads that ended (and were let go).
  void ForgetEnded();

  CheckedMutex m_lock;
  std::condition_variable_any m_joined;
  std::deque<Toast> m_queue;  // under m_lock
  Showers m_showers;          // under m_lock
  int m_stopping = 0;         // under m_lock: StopAndJoin calls under way
  int m_joining = 0;          // under m_lock: threads a StopAndJoin still joins
};
