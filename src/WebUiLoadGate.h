// Lets the main window end its web UI load: a queued load that has not begun
// never touches the window, a running one is waited for.
#pragma once
#include <condition_variable>
#include <mutex>

// Any thread. Its lock is a leaf: nothing else is taken under it.
class WebUiLoadGate {
 public:
  // As a load begins: false once the loads were stopped (the load then does
  // nothing); after true, Leave follows as the load ends.
  bool Enter() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped) return false;
    ++m_running;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(m_lock);
    --m_running;
    m_idle.notify_all();
  }
  // Refuses later loads and returns once the running ones have left.
  void StopAndWait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_stopped = true;
    m_idle.wait(lock, [this] { return m_running == 0; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_idle;
  bool m_stopped = false;  // under m_lock
  int m_running = 0;       // under m_lock
};
