#include "common/cef/NoticeToasts.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ProcessLifetime.h"
#include "common/cef/BridgeHost.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

NoticeToasts& NoticeToasts::Instance() {
  static auto* toasts = new NoticeToasts;  // its threads may outlive static objects
  return *toasts;
}

void NoticeToasts::Show(std::wstring text, HWND owner) {
  std::lock_guard<CheckedMutex> lock(m_lock);
  if (m_stopping || !g_bAppRunning) return;
  ForgetEnded();
  m_queue.push_back({std::move(text), owner});
  // A toast shows at once, side by side with those showing, while fewer show
  // than the pool has workers; else the first thread free takes it.
  const auto showing = static_cast<int>(m_showers.size());
  if (showing < std::max(g_taskThreadPool.WorkerCount(), 1) && !StartShower() && showing == 0) {
    XLOG(LV_ERR, L"notice toasts not shown: no thread");
    m_queue.clear();
  }
}

bool NoticeToasts::StartShower() {
  m_lock.AssertHeld();
  Shower& shower = m_showers.emplace_back();
  try {
    // Joined by StopAndJoin, or let go once it has ended; the object never goes.
    shower.thread = StartThread(L"notice toasts", [this, &shower] { Run(shower); });
    return true;
  } catch (const std::system_error&) {
    m_showers.pop_back();
    return false;
  }
}

void NoticeToasts::ForgetEnded() {
  m_lock.AssertHeld();
  m_showers.remove_if([](const Shower& shower) { return shower.ended; });
}

void NoticeToasts::StopAndJoin() {
  Showers showers;
  std::vector<DWORD> threadIds;
  {
    std::lock_guard<CheckedMutex> lock(m_lock);
    ++m_stopping;
    m_queue.clear();
    ForgetEnded();
    for (Shower& shower : m_showers) {
      shower.joined = true;
      if (shower.threadId) threadIds.push_back(shower.threadId);
    }
    showers.splice(showers.end(), m_showers);
    m_joining += static_cast<int>(showers.size());
  }
  // A box's modal loop ends on a quit, and so does one that starts after it.
  for (DWORD id : threadIds) PostThreadMessageW(id, WM_QUIT, 0, 0);
  for (Shower& shower : showers) shower.thread.join();
  std::unique_lock<CheckedMutex> lock(m_lock);
  m_joining -= static_cast<int>(showers.size());
  m_joined.notify_all();
  // A StopAndJoin at the same time may still join threads taken before this one.
  m_joined.wait(lock, [this] { return m_joining == 0; });
  --m_stopping;
}

void NoticeToasts::Run(Shower& self) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue StopAndJoin's quit goes to
  std::unique_lock<CheckedMutex> lock(m_lock);
  self.threadId = GetCurrentThreadId();
  while (!m_stopping && !m_queue.empty()) {
    Toast toast = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    // One toast that throws is logged; the thread goes on with the next.
    RunGuarded(L"notice toast", [&toast] { GetBridgeHost()->RunMessageBox(toast.owner, L"", toast.text, true); });
    lock.lock();
  }
  self.ended = true;
  // Nobody waits for a thread that has ended before a StopAndJoin took it.
  if (!self.joined) self.thread.detach();
}
