// Cursor, mouse capture and hover tracking, kept without a device.
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "window_internal.h"

using namespace win32::detail;

namespace {

// Read by every message queued, so without a lock: x in the low half.
std::atomic<uint64_t> g_cursorPos{0};

// Capture is kept for each thread and tracking for each window, while the cursor is shared by the
// whole process. Entries may name windows that no longer exist, so readers check with
// FindWindowLocked.
struct InputState {
  HCURSOR cursor = nullptr;
  std::unordered_map<DWORD, HWND> captureByThread;
  std::unordered_map<HWND, TRACKMOUSEEVENT> tracking;
};
InputState& State() {  // KernelLock
  static auto* s = new InputState;
  return *s;
}

}  // namespace

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT e) {
  if (!e || e->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  auto& tracking = State().tracking;
  if (e->dwFlags & TME_QUERY) {
    auto it = tracking.find(e->hwndTrack);
    // A query about a window that is gone or not tracked still succeeds, and reports no flags.
    if (it == tracking.end() || !FindWindowLocked(e->hwndTrack)) {
      e->dwFlags = 0;
      e->dwHoverTime = 0;
    } else {
      *e = it->second;
    }
    return TRUE;
  }
  if (!FindWindowLocked(e->hwndTrack)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const DWORD kinds = e->dwFlags & (TME_HOVER | TME_LEAVE | TME_NONCLIENT);
  // Creates an empty entry if there is none; the final check removes it again, so cancelling on an
  // untracked window leaves nothing behind.
  TRACKMOUSEEVENT& cur = tracking[e->hwndTrack];
  cur.cbSize = sizeof cur;
  cur.hwndTrack = e->hwndTrack;
  if (e->dwFlags & TME_CANCEL) {
    // Cancels only the kinds named: with hover and leave tracked, cancelling hover leaves leave in
    // place.
    cur.dwFlags &= ~kinds;
  } else {
    cur.dwFlags |= kinds;
    // A request without hover must not overwrite the hover time stored earlier.
    if (kinds & TME_HOVER) cur.dwHoverTime = e->dwHoverTime;
  }
  if (!cur.dwFlags) tracking.erase(e->hwndTrack);
  return TRUE;
}

namespace win32::detail {
POINT CursorPos() {
  // One load gives both halves, so x and y belong to the same SetCursorPos call. Relaxed order is
  // enough because no other data depends on it.
  const uint64_t v = g_cursorPos.load(std::memory_order_relaxed);
  // Going through int32_t brings back negative coordinates: 0xFFFFFFFF becomes -1.
  return {static_cast<LONG>(static_cast<int32_t>(v & 0xFFFFFFFFu)), static_cast<LONG>(static_cast<int32_t>(v >> 32))};
}
}  // namespace win32::detail

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  *point = CursorPos();
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  // Each coordinate is made unsigned at 32 bits before widening; otherwise a negative x would
  // spread its sign over y. For x = -1 and y = 2 the value is 0x00000002FFFFFFFF.
  g_cursorPos.store(static_cast<uint32_t>(x) | (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32),
                    std::memory_order_relaxed);
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> g(KernelLock());
  HCURSOR old = State().cursor;
  State().cursor = cursor;
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> g(KernelLock());
  return State().cursor;
}

HWND SetCapture(HWND hwnd) {
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    auto w = FindWindowLocked(hwnd);
    // A thread can capture only to its own windows. Null is returned here and also when there was
    // no former capture.
    if (!w || w->tid != GetCurrentThreadId()) return nullptr;
    HWND& cur = State().captureByThread[GetCurrentThreadId()];
    old = FindWindowLocked(cur) ? cur : nullptr;
    cur = hwnd;
  }
  // Sent after the lock is released, since the window procedure runs code that may take it again.
  // The capture has already moved, so GetCapture on this thread gives the new window by then.
  if (old && old != hwnd) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    auto& m = State().captureByThread;
    auto it = m.find(GetCurrentThreadId());
    if (it != m.end()) {
      old = FindWindowLocked(it->second) ? it->second : nullptr;
      // Removed before the message is sent, so the old window's procedure finds no capture.
      // Without a capture the call does nothing and still returns TRUE.
      m.erase(it);
    }
  }
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// Sees only the calling thread's capture; one held by another thread reads as null.
HWND GetCapture() {
  std::lock_guard<std::mutex> g(KernelLock());
  auto& m = State().captureByThread;
  auto it = m.find(GetCurrentThreadId());
  return (it != m.end() && FindWindowLocked(it->second)) ? it->second : nullptr;
}
