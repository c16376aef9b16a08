// Coordinates, relatives and activation of windows, the creation hook and
// destruction from another thread.
#include <algorithm>
#include <unordered_map>

#include "window_internal.h"

using namespace win32::detail;

namespace {

// Belongs to the thread that set it: RunCreateHook on another thread finds its own hook, or an
// empty one and does nothing.
thread_local std::function<void(HWND)> t_createHook;

// The active top-level window by thread id. Entries are not erased when a window goes, so readers
// must check the handle with FindWindowLocked before handing it out.
std::unordered_map<DWORD, HWND>& ActiveByThread() {  // KernelLock
  static auto* m = new std::unordered_map<DWORD, HWND>;
  return *m;
}

// Client coordinates start at the corner of the window rectangle here, with no allowance for a
// frame. The conversions below all rest on this.
bool Origin(HWND hwnd, POINT* origin) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return false;
  *origin = {r.left, r.top};
  return true;
}

// Live windows that pred accepts, oldest first.
template <class Pred>
std::vector<HWND> Collect(Pred pred) {
  // Shared pointers keep the windows alive for the sorting and reading done after the lock is
  // released.
  std::vector<std::shared_ptr<Window>> found;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    found = WindowsWhereLocked([&](const Window& w) { return w.state != WindowState::Destroying && pred(w); });
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a->order < b->order; });
  // Callers get plain handles and hold no lock. KernelLock is a std::mutex, so a callback run
  // under it could not call window functions that take it themselves.
  std::vector<HWND> out;
  for (auto& w : found) out.push_back(w->handle);
  return out;
}

// Visits each child and then its descendants before the next sibling: with children A and B, and
// A1 under A, the order is A, A1, B. A false from proc at any depth ends the whole walk. Each
// level is a snapshot, so windows created under parent during its loop are not visited.
bool EnumChildrenOf(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  for (HWND child : Collect([parent](const Window& w) { return w.parent == parent; })) {
    if (!proc(child, lParam)) return false;
    if (!EnumChildrenOf(child, proc, lParam)) return false;
  }
  return true;
}

}  // namespace

namespace win32::detail {
void RunCreateHook(HWND hwnd) {
  if (t_createHook) t_createHook(hwnd);
}
}  // namespace win32::detail

namespace win32 {
void SetThreadCreateHook(std::function<void(HWND)> hook) { t_createHook = std::move(hook); }

BOOL DestroyWindowFromAnyThread(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  DestroyAnyThreadWindow(hwnd);
  // The result comes from looking again, so a window that is still there after the request gives
  // FALSE.
  return IsWindow(hwnd) ? FALSE : TRUE;
}
}  // namespace win32

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  POINT o{};
  if (!point || !Origin(hwnd, &o)) return FALSE;
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  POINT o{};
  if (!point || !Origin(hwnd, &o)) return FALSE;
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{}, b{};
  if ((from && !Origin(from, &a)) || (to && !Origin(to, &b))) return 0;
  // A null window stands for the screen, with its origin left at (0, 0). From a window at (100,
  // 50) to one at (30, 20) the shift is (70, 30), so the point (5, 5) becomes (75, 35).
  const LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Two windows with the same origin also return 0, as a failure does; the cleared last error
  // tells the caller that this one succeeded.
  SetLastError(0);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// Walks the z-order, top first; GW_CHILD is the top child.
HWND GetWindow(HWND hwnd, UINT cmd) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (cmd == GW_OWNER) return w->owner;
  // GW_OWNER is already dealt with, so this leaves GW_CHILD and the four sibling commands up to
  // GW_HWNDPREV.
  if (cmd != GW_CHILD && cmd > GW_HWNDPREV) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // For a sibling command this is the list that holds the window itself; a null parent selects the
  // top-level windows.
  auto order = ZOrderLocked(cmd == GW_CHILD ? hwnd : w->parent);
  if (order.empty()) return nullptr;
  if (cmd == GW_CHILD || cmd == GW_HWNDFIRST) return order.front()->handle;
  if (cmd == GW_HWNDLAST) return order.back()->handle;
  auto it = std::find(order.begin(), order.end(), w.get());
  if (it == order.end()) return nullptr;
  // The list runs from top to bottom, so next means the window below. Both ends give null without
  // setting an error.
  if (cmd == GW_HWNDNEXT) return it + 1 == order.end() ? nullptr : (*(it + 1))->handle;
  return it == order.begin() ? nullptr : (*(it - 1))->handle;
}

HWND GetTopWindow(HWND hwnd) {
  // Must come before the lock is taken, because GetWindow locks the same non-recursive mutex.
  if (hwnd) return GetWindow(hwnd, GW_CHILD);
  std::lock_guard<std::mutex> g(KernelLock());
  auto order = ZOrderLocked(nullptr);
  return order.empty() ? nullptr : order.front()->handle;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // The result is dropped: a callback that stops the walk early still gives TRUE. A null parent
  // starts from the windows that have no parent.
  EnumChildrenOf(parent, proc, lParam);
  return TRUE;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  // Starts at the parent, so a window is not its own child, while grandchildren and deeper
  // descendants count.
  for (auto p = w ? FindWindowLocked(w->parent) : nullptr; p; p = FindWindowLocked(p->parent)) {
    if (p->handle == parent) return TRUE;
  }
  return FALSE;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent;
  while (auto p = FindWindowLocked(w->parent)) w = p;
  // Owners are followed only from the topmost parent. Flags other than GA_PARENT and GA_ROOTOWNER
  // return that topmost parent.
  if (flags == GA_ROOTOWNER) {
    while (auto o = FindWindowLocked(w->owner)) w = o;
  }
  return w->handle;
}

HWND SetActiveWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w || w->tid != GetCurrentThreadId()) {
    SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  while (auto p = FindWindowLocked(w->parent)) w = p;
  // A reference into the map, created as null on the thread's first call. The old value has to be
  // read before the assignment below overwrites it.
  HWND& active = ActiveByThread()[GetCurrentThreadId()];
  HWND old = FindWindowLocked(active) ? active : nullptr;
  // The top-level ancestor becomes active, even when the caller passed a child.
  active = w->handle;
  RaiseLocked(*w);
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> g(KernelLock());
  auto it = ActiveByThread().find(GetCurrentThreadId());
  return (it != ActiveByThread().end() && FindWindowLocked(it->second)) ? it->second : nullptr;
}

// The window comes to the top of its siblings, its top-level window to the
// top of the screen.
BOOL BringWindowToTop(HWND hwnd) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RaiseLocked(*w);
  RaiseTopLevelLocked(*w);
  return TRUE;
}
