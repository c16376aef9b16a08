// The main window's web UI load: its gate, the page-loaded flag, the window
// it works on, and the watchdog's timer, retry count and retry turn.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "WebUiLoadGate.h"
#include "common/task/ScopedBusy.h"

// The load runs on a pool task, the watchdog on the UI thread and then a
// pool task, the page-loaded flag is set by the page's thread.
class WebUiLoad {
 public:
  WebUiLoad() = default;
  WebUiLoad(const WebUiLoad&) = delete;
  WebUiLoad& operator=(const WebUiLoad&) = delete;

  // Held by each load task: the window waits for them before it goes.
  std::shared_ptr<WebUiLoadGate> Gate() const { return m_webUiGate; }
  bool PageLoaded() const { return m_pageLoaded; }
  void SetPageLoaded() { m_pageLoaded = true; }

  // The window and loading picture the load works on, taken on the UI
  // thread before the load is queued: the load never reads an m_hWnd, which
  // the UI thread clears when the window goes (a gone handle is refused).
  void SetWindows(HWND window, HWND loadingPicture) {
    m_webUiWindow = window;
    m_webUiLoadingPicture = loadingPicture;
  }
  HWND Window() const { return m_webUiWindow; }
  HWND LoadingPicture() const { return m_webUiLoadingPicture; }

  // Ends the load task and waits for it; a queued one then does nothing.
  void StopAndJoin() {
    m_stopWebUiLoad = true;
    m_webUiGate->StopAndJoin();
  }
  bool Stopped() const { return m_stopWebUiLoad; }
  // True once: the database name goes to the page once, however often the
  // load is retried.
  bool TakeDbPathTurn() { return !m_dbPathSent.exchange(true); }

  // The watchdog's timer id, as the dispatcher knows it: armed by the load
  // task, killed on the UI thread; the dispatcher reads it under its lock.
  UINT_PTR* LoadWatchdogTimer() { return &m_loadWatchdogTimer; }
  // The watchdog's turn to queue a retry, taken on the UI thread; not taken
  // while the last retry still runs. The queued retry's pool task holds the
  // turn from then on (HoldRetryTurn) and ends it.
  ScopedBusy<bool> TakeRetryTurn() { return ScopedBusy<bool>(m_loadWatchdogBusy); }
  ScopedBusy<bool> HoldRetryTurn() { return ScopedBusy<bool>(m_loadWatchdogBusy, std::adopt_lock); }
  // Counts one more retry of the watchdog's pool task; the count so far.
  int CountRetry() { return ++m_loadRetries; }

 private:
  friend struct MainDlgTestPeer;

  // Before the flag that wakes it; held by the load tasks too.
  std::shared_ptr<WebUiLoadGate> m_webUiGate = std::make_shared<WebUiLoadGate>();
  PageLoadedFlag m_pageLoaded{m_webUiGate.get()};
  UINT_PTR m_loadWatchdogTimer = 0;
  // Counted by the watchdog's pool task; one such task at a time, the one
  // that holds m_loadWatchdogBusy.
  std::atomic<int> m_loadRetries{0};
  std::atomic<bool> m_loadWatchdogBusy{false};
  std::atomic<bool> m_stopWebUiLoad{false};
  std::atomic<bool> m_dbPathSent{false};
  HWND m_webUiWindow = nullptr;
  HWND m_webUiLoadingPicture = nullptr;
};
