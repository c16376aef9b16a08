// Test side of windows and messages (win32/test/window.h).
#include <win32/test/window.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "window_internal.h"

using namespace win32::detail;

namespace {
// Posts still to fail and the error they report, read without a lock. FailNextPosts stores the
// error before the count, so a thread that sees the new count finds the new error already in
// place.
std::atomic<int> g_postFailures{0};
std::atomic<DWORD> g_postFailureError{0};
// SetTimer failures asked for, and the thread whose calls take them.
struct TimerFailures {
  std::mutex lock;
  DWORD thread = 0;
  int count = 0;
};
// Allocated once and never freed, so threads still running while statics are destroyed at exit can
// go on using it.
TimerFailures& TheTimerFailures() {
  static TimerFailures* f = new TimerFailures;
  return *f;
}
bool g_frameDragScripted = false;  // under KernelLock
POINT g_frameDragTo{};

struct MessageJournal {
  std::mutex lock;
  std::atomic<bool> on{false};
  std::vector<win32test::MessageRecord> records;
};
MessageJournal& TheJournal() {
  static MessageJournal* j = new MessageJournal;
  return *j;
}

// Takes one from the counter without letting it drop below zero. A failed exchange reloads n, so
// the loop tests the fresh value: with 1 left and two threads, one moves it to 0 and the other
// reads 0 and gets false.
bool TakeOne(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}
}  // namespace

namespace win32::detail {
bool TakeInjectedPostFailure(DWORD* error) {
  if (!TakeOne(g_postFailures)) return false;
  *error = g_postFailureError.load();
  return true;
}
bool TakeInjectedTimerFailure() {
  auto& f = TheTimerFailures();
  std::lock_guard<std::mutex> g(f.lock);
  // Calls from other threads leave the count untouched, so they cannot use up failures meant for
  // the chosen thread.
  if (f.count == 0 || f.thread != GetCurrentThreadId()) return false;
  --f.count;
  return true;
}

// A script serves one taker: the flag is cleared under the same lock that read it. Without a
// script, the caller's point stays as it was.
bool TakeFrameDragScript(POINT* to) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (!g_frameDragScripted) return false;
  g_frameDragScripted = false;
  *to = g_frameDragTo;
  return true;
}

void Journal(JournalKind kind, HWND hwnd, DWORD toThread, UINT msg, WPARAM wParam, LPARAM lParam, BOOL ok) {
  auto& j = TheJournal();
  // Tested before locking, so a journal that is off costs posting threads one atomic load.
  if (!j.on.load(std::memory_order_relaxed) || msg == kDestroyRequest) return;
  std::lock_guard<std::mutex> g(j.lock);
  j.records.push_back(
      {static_cast<win32test::MessageKind>(kind), hwnd, toThread, GetCurrentThreadId(), msg, wParam, lParam, ok});
}
}  // namespace win32::detail

namespace win32test {

int PumpPendingMessages() {
  int n = 0;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // left for the loop that owns it
      // The quit message just put back would be fetched again by the next PeekMessageW, so the
      // loop has to end here. It is not counted.
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

bool PumpMessagesUntil(const std::function<bool()>& pred, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tested before pumping, so a condition that already holds dispatches nothing. With a timeout
    // of 0 the queue is still pumped once.
    if (pred()) return true;
    PumpPendingMessages();
    if (pred()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Waits at most 10 ms at a time, so that pred is asked again even when another thread makes it
    // true without sending a message.
    WaitOnQueueRealMs(static_cast<DWORD>(std::min<int64_t>(left.count(), 10)));
  }
}

BOOL InjectMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostWithoutChecks(hwnd, msg, wParam, lParam);
}

LRESULT PressMouseAt(HWND hwnd, POINT screen) {
  SetCursorPos(screen.x, screen.y);
  const LRESULT hit = SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  if (hit != HTCLIENT) {
    InjectMessage(hwnd, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
    return hit;
  }
  RECT r{};
  GetWindowRect(hwnd, &r);
  // Client presses are relative to the window rectangle's corner, non-client ones stay in screen
  // coordinates. For a window at (100, 50), a press at (130, 90) becomes (30, 40).
  InjectMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(screen.x - r.left, screen.y - r.top));
  return hit;
}

void ScriptFrameDrag(POINT to) {
  std::lock_guard<std::mutex> g(KernelLock());
  g_frameDragScripted = true;
  g_frameDragTo = to;
}

void FailNextPosts(int count, DWORD error) {
  g_postFailureError = error;
  g_postFailures = count;
}

// Replaces what is left of an earlier request, thread included; a count of 0 cancels it.
void FailNextTimers(int count, DWORD threadId) {
  auto& f = TheTimerFailures();
  std::lock_guard<std::mutex> g(f.lock);
  f.thread = threadId;
  f.count = count;
}

void SetForegroundWindowRaw(HWND hwnd) {
  std::lock_guard<std::mutex> g(KernelLock());
  // Stored even when no such window is found; only the raising below depends on that.
  ForegroundLocked() = hwnd;
  if (auto w = FindWindowLocked(hwnd)) RaiseTopLevelLocked(*w);  // the user clicked it
}

void StartMessageJournal() {
  auto& j = TheJournal();
  std::lock_guard<std::mutex> g(j.lock);
  j.records.clear();
  j.on = true;
}
// Keeps the records, so they can still be fetched with TakeMessageJournal afterwards.
void StopMessageJournal() { TheJournal().on = false; }
std::vector<MessageRecord> TakeMessageJournal() {
  auto& j = TheJournal();
  std::lock_guard<std::mutex> g(j.lock);
  // Moving leaves the journal empty but does not switch it off, so a running journal goes on with
  // new records.
  return std::move(j.records);
}

}  // namespace win32test
