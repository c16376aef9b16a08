// Lets the main window end its web UI load: a queued load that has not begun
// never touches the window, a running one is waited for. A running load
// waits here for the main page to change (its browser made, the page loaded,
// its client released) instead of polling.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/task/HeldLock.h"

// Any thread. Its lock is a leaf: nothing else is taken under it.
class WebUiLoadGate {
 public:
  // As a load begins: false once the loads were stopped (the load then does
  // nothing); after true, Leave follows as the load ends.
  bool Enter() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    if (m_stopped) return false;
    ++m_running;
    return true;
  }
  void Leave() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    --m_running;
    m_idle.notify_all();
  }
  // Refuses later loads, wakes a waiting one and returns once the running
  // ones have left.
  void StopAndJoin() {
    std::unique_lock<CheckedMutex> lock(m_lock);
    m_stopped = true;
    m_changed.notify_all();
    m_idle.wait(lock, [this] { return m_running == 0; });
  }

  // Something a load waits for may have changed.
  void Changed() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    ++m_changes;
    m_changed.notify_all();
  }
  // The changes so far: taken before a load looks, so that a change while it
  // looks ends the wait that follows.
  uint64_t Changes() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    return m_changes;
  }
  // Returns once there was a change after seen (seen then counts it), or
  // once the loads were stopped.
  void WaitForChange(uint64_t* seen) {
    std::unique_lock<CheckedMutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_stopped || m_changes != *seen; });
    *seen = m_changes;
  }

 private:
  CheckedMutex m_lock;
  std::condition_variable_any m_idle;
  std::condition_variable_any m_changed;
  bool m_stopped = false;  // under m_lock
  int m_running = 0;       // under m_lock
  uint64_t m_changes = 0;  // under m_lock
};

// The main window's page-loaded flag: set once by the bridge when the page
// reports it has loaded; setting it wakes the web UI load.
class PageLoadedFlag {
 public:
  explicit PageLoadedFlag(WebUiLoadGate* gate) : m_gate(gate) {}
  PageLoadedFlag(const PageLoadedFlag&) = delete;
  PageLoadedFlag& operator=(const PageLoadedFlag&) = delete;
  PageLoadedFlag& operator=(bool loaded) {
    m_loaded = loaded;
    m_gate->Changed();
    return *this;
  }
  operator bool() const { return m_loaded; }

 private:
  WebUiLoadGate* m_gate;  // outlives the flag: both are the main window's
  std::atomic<bool> m_loaded{false};
};
