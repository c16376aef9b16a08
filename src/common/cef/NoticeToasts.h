// The toasts ShowNoticeAsync asks for, shown one after another in the order
// asked for, on a thread of their own: a burst of them holds no pool worker,
// while each still runs its box's modal loop on the thread that made it.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

#include "common/task/HeldLock.h"

class NoticeToasts {
 public:
  // The process's one queue of toasts; it lives as long as the process.
  static NoticeToasts& Instance();

  // Queues a toast owned by the window (may be null) and returns at once;
  // starts the thread when none runs. Once the client closes (g_bAppRunning
  // clear) nothing is queued or started.
  void Show(std::wstring text, HWND owner);
  // Drops the toasts not shown yet, ends the one showing and joins the
  // thread; a later Show starts a new one. Any thread but the toasts' own.
  void Stop();

 private:
  struct Toast {
    std::wstring text;
    HWND owner = nullptr;
  };
  NoticeToasts() = default;
  // The thread's body: each toast in turn until Stop.
  void Run();

  CheckedMutex m_lock;
  std::condition_variable_any m_changed;
  std::deque<Toast> m_queue;  // under m_lock
  bool m_stopping = false;    // under m_lock
  DWORD m_threadId = 0;       // under m_lock: the thread, once it has a message queue
  std::thread m_thread;       // under m_lock; joined by Stop outside it
};
