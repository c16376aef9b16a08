// Repaint state of windows and their layered-window attributes.
#include <algorithm>
#include <unordered_map>

#include "window_internal.h"

using namespace win32::detail;

namespace {

// An entry exists only for a window on which SetLayeredWindowAttributes has succeeded; without one
// GetLayeredWindowAttributes fails, so these defaults are not reported.
struct Layered {
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
};
// Guarded by KernelLock; handles are never reused, so an entry of a window
// that is gone is only dead weight.
std::unordered_map<HWND, Layered>& LayeredTable() {
  // Allocated once and never freed, so the table stays usable while other statics are being
  // destroyed.
  static auto* t = new std::unordered_map<HWND, Layered>;
  return *t;
}

// Reaches all descendants depth first; w itself is left to the caller.
void SetTreePaintLocked(const Window& w, bool needs) {
  for (Window* child : w.children) {
    SetNeedsPaintLocked(*child, needs);
    SetTreePaintLocked(*child, needs);
  }
}

bool SetPaint(HWND hwnd, bool needs, bool children) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  SetNeedsPaintLocked(*w, needs);
  if (children) SetTreePaintLocked(*w, needs);
  return true;
}

}  // namespace

namespace win32::detail {

// Keeps the flag and q.dirty in step: a window enters the list only when its flag turns on, so the
// erase finds exactly one entry. A window being destroyed or gone can only be cleared, so its raw
// pointer is not added again. q.lock is taken while the caller holds KernelLock, in that order.
void SetNeedsPaintLocked(Window& w, bool needs) {
  if (w.state == WindowState::Destroying || w.gone) needs = false;
  ThreadQueue& q = *w.queue;
  if (w.needsPaint != needs) {
    w.needsPaint = needs;
    if (needs)
      q.dirty.push_back(&w);
    else
      q.dirty.erase(std::find(q.dirty.begin(), q.dirty.end(), &w));
  }
  // Invalidating an already dirty window leaves the list alone but still counts as an arrival and
  // wakes waiters; clearing wakes nobody.
  std::lock_guard<std::mutex> g(q.lock);
  q.paintPending = static_cast<int>(q.dirty.size());
  if (!needs) return;
  ++q.arrivals;
  q.cv.notify_all();
}

// A window with WS_VISIBLE inside a hidden parent is not visible: the climb checks each ancestor
// and ends when a parent handle finds no window.
bool VisibleLocked(const Window& w) {
  if (w.messageOnly) return false;
  for (auto p = FindWindowLocked(w.handle); p; p = FindWindowLocked(p->parent)) {
    if (!(p->style & WS_VISIBLE)) return false;
  }
  return true;
}

// Picks the visible dirty window of lowest order: of 7, 3 and 5, the one with 3. A filter matches
// that window alone, not its children. The flag stays set, so the same window can come up again
// until it is validated.
std::shared_ptr<Window> PaintDueLocked(ThreadQueue& q, HWND filter) {
  Window* best = nullptr;
  for (Window* w : q.dirty) {
    if ((filter && w->handle != filter) || !VisibleLocked(*w)) continue;
    if (!best || w->order < best->order) best = w;
  }
  return best ? FindWindowLocked(best->handle) : nullptr;
}

}  // namespace win32::detail

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  if (!hwnd) return TRUE;
  return SetPaint(hwnd, true, false) ? TRUE : FALSE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  if (!hwnd) return TRUE;
  return SetPaint(hwnd, false, false) ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool due = false;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    auto w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    due = w->needsPaint && VisibleLocked(*w);
    // Cleared before WM_PAINT goes out, so an invalidation made while painting survives. The
    // message is sent after KernelLock is released, because a window procedure that calls
    // InvalidateRect takes that same non-recursive mutex.
    if (due) SetNeedsPaintLocked(*w, false);
  }
  if (due) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// With both RDW_INVALIDATE and RDW_VALIDATE the window ends up validated, as that step runs
// second. RDW_ALLCHILDREN widens the marking, while RDW_UPDATENOW paints hwnd alone.
BOOL RedrawWindow(HWND hwnd, const RECT*, HRGN, UINT flags) {
  if (!hwnd) return TRUE;
  const bool children = (flags & RDW_ALLCHILDREN) != 0;
  if ((flags & RDW_INVALIDATE) && !SetPaint(hwnd, true, children)) return FALSE;
  if ((flags & RDW_VALIDATE) && !SetPaint(hwnd, false, children)) return FALSE;
  if (flags & RDW_UPDATENOW) return UpdateWindow(hwnd);
  return IsWindow(hwnd);
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The update area is the whole window moved to the origin: a rect of 100,50,500,350 gives
  // 0,0,400,300. Asking does not validate it.
  if (rect) *rect = w->needsPaint ? RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top} : RECT{};
  return w->needsPaint ? TRUE : FALSE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  LayeredTable()[hwnd] = {key, alpha, flags};
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  auto it = LayeredTable().find(hwnd);
  if (!w || !(w->exStyle & WS_EX_LAYERED) || it == LayeredTable().end()) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (key) *key = it->second.key;
  if (alpha) *alpha = it->second.alpha;
  if (flags) *flags = it->second.flags;
  return TRUE;
}
