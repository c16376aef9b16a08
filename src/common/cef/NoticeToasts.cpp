#include "common/cef/NoticeToasts.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "common/Globals.h"
#include "common/cef/BridgeHost.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

NoticeToasts& NoticeToasts::Instance() {
  static auto* toasts = new NoticeToasts;  // its thread may outlive static objects
  return *toasts;
}

void NoticeToasts::Show(std::wstring text, HWND owner) {
  std::lock_guard<CheckedMutex> lock(m_lock);
  if (m_stopping || !g_bAppRunning) return;
  m_queue.push_back({std::move(text), owner});
  if (!m_thread.joinable()) {
    try {
      // Joined by Stop; the object never goes.
      m_thread = StartThread(L"notice toasts", [this] { Run(); });
    } catch (const std::system_error&) {
      XLOG(LV_ERR, L"notice toasts not shown: no thread");
      m_queue.clear();
      return;
    }
  }
  m_changed.notify_one();
}

void NoticeToasts::Stop() {
  std::thread thread;
  DWORD threadId = 0;
  {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_stopping = true;
    m_queue.clear();
    thread = std::move(m_thread);
    threadId = m_threadId;
  }
  m_changed.notify_all();
  // A box's modal loop ends on a quit, and so does one that starts after it.
  if (threadId) PostThreadMessageW(threadId, WM_QUIT, 0, 0);
  if (thread.joinable()) thread.join();
  std::lock_guard<CheckedMutex> lock(m_lock);
  m_stopping = false;
  m_threadId = 0;
}

void NoticeToasts::Run() {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue Stop's quit goes to
  {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_threadId = GetCurrentThreadId();
  }
  for (;;) {
    Toast toast;
    {
      std::unique_lock<CheckedMutex> lock(m_lock);
      m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_stopping) return;
      toast = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // One toast that throws is logged; the thread goes on with the next.
    RunGuarded(L"notice toast", [&toast] { GetBridgeHost()->RunMessageBox(toast.owner, L"", toast.text, true); });
  }
}
