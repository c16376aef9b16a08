// Window classes, creation and destruction, and the state a window keeps.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <type_traits>
#include <utility>

#include "win32/windowgone.h"
#include "window_internal.h"

using namespace win32::detail;

namespace {

// The window table, split so that looking a window up (every message does)
// meets only the threads that look up a window of the same shard.
constexpr size_t kShards = 64;
// A shard's map holds the reference that keeps a registered window alive. Its lock may be taken
// while KernelLock is held and covers just the map access.
struct Shard {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
};

struct WindowRegistry {  // KernelLock but the shards
  Shard shards[kShards];
  // Plain pointers, here and in each window's child list. They stay valid because
  // ForgetWindowLocked takes a window out of its list before the registry lets go of it, all under
  // KernelLock.
  std::vector<Window*> topLevels;  // the windows without a parent
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Handles are never reused, and the process id in their upper half keeps
  // them apart from every other process's windows.
  uintptr_t nextHandle = (static_cast<uintptr_t>(GetCurrentProcessId()) << 32) | 0x100000;
  uint64_t nextOrder = 1;
  ATOM nextAtom = 0xC000;
  HWND foreground = nullptr;
  int64_t zTop = 0;     // the z of the last window raised
  int64_t zBottom = 0;  // the z of the last window lowered
};

WindowRegistry& Reg() {
  static WindowRegistry* r = new WindowRegistry;  // outlives static destructors of other threads' users
  return *r;
}

// Handles go up in steps of 4, so the two low bits tell nothing and are dropped. Consecutive
// windows then land in consecutive shards: 0x100000 in shard 0, 0x100004 in shard 1.
Shard& ShardOf(HWND h) { return Reg().shards[(reinterpret_cast<uintptr_t>(h) >> 2) % kShards]; }

// The list a window with this parent sits in; KernelLock held. A parent
// already gone has no list that anyone reads.
std::vector<Window*>* SiblingListLocked(HWND parent) {
  if (!parent) return &Reg().topLevels;
  // The returned list outlives this local reference, because the registry drops windows under
  // KernelLock, which the caller holds.
  auto p = LookupWindow(parent);
  return p ? &p->children : nullptr;
}

void JoinParentLocked(Window& w) {
  if (auto* list = SiblingListLocked(w.parent)) list->push_back(&w);
}

// Finds the list through w.parent, so it must run before that field changes, and JoinParentLocked
// after; SetParent keeps this order.
void LeaveParentLocked(Window& w) {
  if (auto* list = SiblingListLocked(w.parent)) list->erase(std::remove(list->begin(), list->end(), &w), list->end());
}

// Runs fn on the window under the lock; fail when there is no such window.
template <class R, class F>
R WithWindow(HWND hwnd, R fail, F&& fn) {
  // fn runs with KernelLock held, and the mutex is not recursive. It must not send messages or
  // call functions that take the lock; SetWindowPos sends its message after this returns.
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return fail;
  }
  return fn(*w);
}

bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  size_t n = wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// Win32 lets a class atom travel in the name pointer as a value below 0x10000. Null passes this
// test too, so callers that dereference or look up a name have to deal with null themselves.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  if (!name) return nullptr;
  for (auto& c : Reg().classes) {
    if (IsAtom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)) : SameNoCase(c->name, name))
      return c;
  }
  return nullptr;
}

// Runs once, and KernelLock makes the plain flag enough. Each path that looks up a class by name
// or atom calls this first, so the built-in controls are found even if the program has registered
// nothing.
void RegisterPredefinedLocked() {
  static bool done = false;
  if (done) return;
  done = true;
  auto c = std::make_shared<WindowClass>();
  c->name = L"STATIC";
  c->atom = Reg().nextAtom++;
  c->wc = StaticControlClass();
  c->wc.lpszClassName = nullptr;
  Reg().classes.push_back(std::move(c));
  for (const WNDCLASSEXW& wc : PredefinedControlClasses()) {
    auto control = std::make_shared<WindowClass>();
    control->name = wc.lpszClassName;
    control->atom = Reg().nextAtom++;
    control->wc = wc;
    control->wc.lpszClassName = nullptr;
    Reg().classes.push_back(std::move(control));
  }
}

ATOM AddClass(const WNDCLASSEXW& wc) {
  // The atom test has to come before the name is dereferenced, because an atom is not an address.
  if (!wc.lpszClassName || IsAtom(wc.lpszClassName) || !*wc.lpszClassName || !wc.lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  RegisterPredefinedLocked();
  // The built-in classes are already in the list, and names compare without regard to case, so
  // registering "static" fails as a duplicate.
  if (FindClassLocked(wc.lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc.lpszClassName;
  c->atom = Reg().nextAtom++;
  c->wc = wc;
  c->wc.lpszClassName = nullptr;  // the caller's text need not outlive the call
  c->wc.lpszMenuName = nullptr;
  Reg().classes.push_back(c);
  return c->atom;
}

std::wstring FromNarrow(LPCSTR s) {
  if (!s) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  // A source length of -1 makes the count include the terminator: "ab" gives 3, and the resize
  // brings the string back to 2. A failed conversion ends up as an empty string.
  w.resize(wcslen(w.c_str()));
  return w;
}

// Rectangles are kept relative to the parent, so the origins along the parent chain are added up:
// a child at (5,6) in a parent at (100,200) lies at (105,206). The walk ends at a null parent, for
// which the lookup finds nothing.
POINT ScreenOriginLocked(const Window& w) {
  POINT p{w.rect.left, w.rect.top};
  for (auto parent = FindWindowLocked(w.parent); parent; parent = FindWindowLocked(parent->parent)) {
    p.x += parent->rect.left;
    p.y += parent->rect.top;
  }
  return p;
}

// The returned reference keeps the Window object alive, not the window itself: it can be destroyed
// while the caller holds this. That is why later steps look the handle up again.
std::shared_ptr<Window> CheckedWindow(HWND hwnd) {
  auto w = LookupWindow(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

template <class T>
LONG_PTR AsLong(T v) {
  // As an example of the DWORD case, style 0x80000000 reads back as 0xFFFFFFFF80000000.
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<LONG_PTR>(v);
  else if constexpr (std::is_same_v<T, DWORD>)
    return static_cast<LONG>(v);  // styles read back sign-extended, as on Windows
  else
    return static_cast<LONG_PTR>(v);
}
template <class T>
T FromLong(LONG_PTR v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(v);
  else
    return static_cast<T>(v);
}

// Reads the window long at a negative index into *old and, when set is
// given, stores *set there.
bool AccessStateLong(Window& w, int index, LONG_PTR* old, const LONG_PTR* set) {
  auto access = [&](auto& field) {
    *old = AsLong(field);
    if (set) field = FromLong<std::remove_reference_t<decltype(field)>>(*set);
    return true;
  };
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure is refused because CallWindowProcedure calls the stored pointer without a
      // test. The field is atomic, as that function loads it without holding KernelLock.
      if (set && !*set) return false;
      *old = reinterpret_cast<LONG_PTR>(set ? w.proc.exchange(reinterpret_cast<WNDPROC>(*set)) : w.proc.load());
      return true;
    case GWLP_HINSTANCE:
      return access(w.instance);
    case GWLP_ID:
      return access(w.id);
    case GWL_STYLE:
      return access(w.style);
    case GWL_EXSTYLE:
      return access(w.exStyle);
    case GWLP_USERDATA:
      return access(w.userData);
    case GWLP_HWNDPARENT:  // sets the owner of a top-level window
      *old = AsLong(w.parent ? w.parent : w.owner);
      if (set && !w.parent) w.owner = reinterpret_cast<HWND>(*set);
      // Reading works for children too, but setting reports failure for them; SetParent is the
      // call that changes a parent.
      return !set || !w.parent;
    default:
      return false;
  }
}

// A pointer does not fit in a LONG of a 64-bit build, as on 64-bit Windows.
bool NotALong(int index) {
  if (index != GWL_WNDPROC && index != GWLP_HINSTANCE && index != GWLP_HWNDPARENT) return false;
  SetLastError(ERROR_INVALID_INDEX);
  return true;
}

// Positive indexes address the window's extra bytes.
LONG_PTR AccessLong(HWND hwnd, int index, size_t size, const LONG_PTR* set) {
  // Serves all four window-long calls: a null set means read, and the old value is returned either
  // way. Indexes below zero go to AccessStateLong.
  return WithWindow(hwnd, LONG_PTR{0}, [&](Window& w) -> LONG_PTR {
    LONG_PTR old = 0;
    if (index >= 0) {
      // The whole value has to fit: with 8 extra bytes, index 4 is good for a 4-byte value and
      // refused for an 8-byte one.
      if (static_cast<size_t>(index) + size > w.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      unsigned char* at = w.extra.data() + index;
      // memcpy is used because the offset may be unaligned. A 4-byte value lands in the low half
      // of the zeroed result, and the cast below restores its sign, so a stored -1 returns as -1
      // and not as 4294967295.
      memcpy(&old, at, size);
      if (set) memcpy(at, set, size);
      return size == sizeof(LONG) ? static_cast<LONG>(old) : old;
    }
    if (!AccessStateLong(w, index, &old, set)) {
      // The window procedure is the one index where a set fails because of its value (null) and
      // not because of the index.
      SetLastError(set && index == GWLP_WNDPROC ? ERROR_INVALID_PARAMETER : ERROR_INVALID_INDEX);
      return 0;
    }
    return old;
  });
}

// The windows that go with hwnd: its children, or the windows it owns.
std::vector<HWND> RelatedWindows(HWND hwnd, bool children) {
  // Gathers under the lock but returns handles, so the caller can send messages with no lock held.
  // Some of these windows may be gone by the time their turn comes. The newest comes first.
  std::vector<std::shared_ptr<Window>> found;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    if (!children) {
      // A window does not list what it owns, so the whole table is searched; children are listed
      // in their parent.
      found = WindowsWhereLocked([&](const Window& w) { return w.owner == hwnd; });
    } else if (auto w = FindWindowLocked(hwnd)) {
      for (Window* child : w->children) found.push_back(FindWindowLocked(child->handle));
    }
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a->order > b->order; });
  std::vector<HWND> out;
  for (auto& w : found) out.push_back(w->handle);
  return out;
}

WPARAM SizeTypeOf(DWORD style) {
  if (style & WS_MINIMIZE) return SIZE_MINIMIZED;
  return (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

// What DefWindowProc does on WM_WINDOWPOSCHANGED: WM_MOVE when the origin
// moved, WM_SIZE when the size or the kind of size changed.
void NotifyGeometry(HWND hwnd, const RECT& before, const RECT& after, bool kindChanged, WPARAM sizeType) {
  if (before.left != after.left || before.top != after.top)
    SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(after.left, after.top));
  const LONG cx = after.right - after.left, cy = after.bottom - after.top;
  if (kindChanged || cx != before.right - before.left || cy != before.bottom - before.top) {
    // A minimised window reports a size of 0 whatever its rectangle says.
    LPARAM size = sizeType == SIZE_MINIMIZED ? 0 : MAKELPARAM(cx, cy);
    SendMessageW(hwnd, WM_SIZE, sizeType, size);
  }
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// WM_WINDOWPOSCHANGED after a change of place, size or state; its default
// handling sends WM_MOVE and WM_SIZE.
void SendPosChanged(HWND hwnd, HWND insertAfter, const RECT& r, UINT flags) {
  // The structure lives on this stack frame, which is enough because SendMessageW returns only
  // after the window has handled it.
  WINDOWPOS pos{hwnd, insertAfter, static_cast<int>(r.left), static_cast<int>(r.top),
                static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top), flags};
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// The flags Windows reports when a window is maximised or restored; a
// minimise also leaves the activation alone.
constexpr UINT kStateChangeFlags = 0x8000 | SWP_FRAMECHANGED | SWP_NOZORDER;
constexpr UINT kMinimiseFlags = kStateChangeFlags | SWP_NOACTIVATE;

// What DefWindowProc does on WM_WINDOWPOSCHANGED: tells what changed since
// the last WM_MOVE and WM_SIZE.
void ReportPosChanged(HWND hwnd, const WINDOWPOS* pos) {
  if (!pos) return;
  const RECT after{pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy};
  RECT before{};
  WPARAM oldType = SIZE_RESTORED, type = SIZE_RESTORED;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    auto w = FindWindowLocked(hwnd);
    if (!w) return;
    // Compares with what the window was last told, not with its previous rectangle. A procedure
    // that keeps WM_WINDOWPOSCHANGED to itself gets no WM_MOVE or WM_SIZE, and the next message
    // passed on covers the whole difference. From (0,0,100,50), a position of (10,0) with the same
    // size sends WM_MOVE alone.
    before = w->reported;
    oldType = w->reportedSizeType;
    type = SizeTypeOf(w->style);
    w->reported = after;
    w->reportedSizeType = type;
  }
  // Sent after the lock is released, since the handlers may call back into functions that take it.
  NotifyGeometry(hwnd, before, after, oldType != type, type);
}

// The frame drag of WM_SYSCOMMAND SC_SIZE: without a display no button is
// held, so it runs only as a test scripted it, in one step from the press
// point to the scripted one: WM_ENTERSIZEMOVE, WM_SIZING with the tracked
// rectangle (held to the smallest tracking size), the move, WM_EXITSIZEMOVE.
void FrameDrag(HWND hwnd, UINT edge, LPARAM pressPoint) {
  POINT to{};
  // The script is asked for last, so an edge outside the valid range does not reach it.
  if (edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT || !TakeFrameDragScript(&to)) return;
  const LONG dx = to.x - GET_X_LPARAM(pressPoint), dy = to.y - GET_Y_LPARAM(pressPoint);
  SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  RECT r{};
  GetWindowRect(hwnd, &r);
  // A corner counts as two edges, so dragging it moves one horizontal and one vertical side.
  const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
  const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
  if (left) r.left += dx;
  if (right) r.right += dx;
  if (top) r.top += dy;
  if (bottom) r.bottom += dy;
  MINMAXINFO mmi{};
  mmi.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mmi.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  // The dragged side gives way and the opposite one stays. With a minimum width of 100, dragging
  // the left side of 0..300 by 250 leaves 50, so left goes back to 200.
  if (r.right - r.left < mmi.ptMinTrackSize.x) {
    if (left)
      r.left = r.right - mmi.ptMinTrackSize.x;
    else
      r.right = r.left + mmi.ptMinTrackSize.x;
  }
  if (r.bottom - r.top < mmi.ptMinTrackSize.y) {
    if (top)
      r.top = r.bottom - mmi.ptMinTrackSize.y;
    else
      r.bottom = r.top + mmi.ptMinTrackSize.y;
  }
  // The handler gets a pointer to r and may change it; the move below uses whatever it leaves
  // there.
  SendMessageW(hwnd, WM_SIZING, edge, reinterpret_cast<LPARAM>(&r));
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  SetCursorPos(to.x, to.y);
  SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

// A window that becomes visible is painted, with everything inside it.
void InvalidateTreeLocked(Window& w) {
  SetNeedsPaintLocked(w, true);
  for (Window* child : w.children) InvalidateTreeLocked(*child);
}

// A maximised window fills the work area when it has a caption and the whole
// monitor otherwise; WM_GETMINMAXINFO may change both.
RECT MaximizedRect(HWND hwnd, DWORD style) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  // WS_CAPTION is made of two bits, so the full mask is compared; a window with just a border has
  // one of them and is not captioned.
  const RECT area = (style & WS_CAPTION) == WS_CAPTION ? mi.rcWork : mi.rcMonitor;
  MINMAXINFO mmi{};
  mmi.ptMaxSize = {area.right - area.left, area.bottom - area.top};
  // The position is relative to the monitor, and its origin is added back after the message. A
  // work area starting at 1960 on a monitor starting at 1920 is offered as 40 and returns as 1960.
  // The message is sent from here, so KernelLock must not be held.
  mmi.ptMaxPosition = {area.left - mi.rcMonitor.left, area.top - mi.rcMonitor.top};
  mmi.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mmi.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  const LONG left = mi.rcMonitor.left + mmi.ptMaxPosition.x, top = mi.rcMonitor.top + mmi.ptMaxPosition.y;
  return {left, top, left + mmi.ptMaxSize.x, top + mmi.ptMaxSize.y};
}

// A larger z lies further back. Lowering hands out 1, 2, 3 and raising -1, -2, -3, so a window
// gets behind or in front of the others without renumbering them.
void LowerLocked(Window& w) { w.z = ++Reg().zBottom; }

bool Sibling(const Window& w, const Window& other) {
  return &w != &other && w.parent == other.parent && !other.messageOnly && other.state != WindowState::Destroying;
}

// Puts w just below a sibling; a top-level window joins that sibling's band.
void PlaceBelowLocked(Window& w, const Window& above) {
  // ZOrderLocked sorts by the top-most bit before it looks at z, so without taking over the
  // sibling's bit the new place would not hold.
  if (!w.parent) w.exStyle = (w.exStyle & ~WS_EX_TOPMOST) | (above.exStyle & WS_EX_TOPMOST);
  auto order = ZOrderLocked(w.parent);
  order.erase(std::remove(order.begin(), order.end(), &w), order.end());
  auto at = std::find(order.begin(), order.end(), &above);
  if (at == order.end()) return;
  order.insert(at + 1, &w);
  // Raising from back to front gives the whole list new z values in the wanted order. Moving C
  // below A in A, B, C makes A, C, B; then B, C and A are raised, and A ends in front.
  for (auto it = order.rbegin(); it != order.rend(); ++it) RaiseLocked(**it);
}

// The z-order part of SetWindowPos.
void RestackLocked(Window& w, HWND insertAfter) {
  // The special values are tested before the lookup, since they are not handles of windows. A real
  // handle that is no usable sibling changes nothing.
  if (insertAfter == HWND_TOPMOST) {
    w.exStyle |= WS_EX_TOPMOST;
    RaiseLocked(w);
  } else if (insertAfter == HWND_NOTOPMOST) {
    // Already below the top-most band: it stays where it is.
    if (!(w.exStyle & WS_EX_TOPMOST)) return;
    w.exStyle &= ~WS_EX_TOPMOST;
    RaiseLocked(w);
  } else if (insertAfter == HWND_TOP) {
    RaiseLocked(w);
  } else if (insertAfter == HWND_BOTTOM) {
    // The top-most bit has to go as well, or the window would still sort before all ordinary ones.
    w.exStyle &= ~WS_EX_TOPMOST;
    LowerLocked(w);
  } else if (auto above = FindWindowLocked(insertAfter); above && Sibling(w, *above)) {
    PlaceBelowLocked(w, *above);
  }
}

// An owned window that leaves the front hands it to its owner, as the system
// activates the owner of an active pop-up that goes; null when the owner is
// gone, hidden or disabled.
HWND OwnerToActivateLocked(const Window& w) {
  if (w.parent || !w.owner) return nullptr;
  auto owner = FindWindowLocked(w.owner);
  // An owner still being created, or already being destroyed, does not qualify. Callers store the
  // null result, which leaves no window in front.
  if (!owner || owner->state != WindowState::Alive) return nullptr;
  if (!(owner->style & WS_VISIBLE) || (owner->style & WS_DISABLED)) return nullptr;
  return owner->handle;
}

std::atomic<void (*)(HWND)> g_windowGone{nullptr};

void FinishDestroy(const std::shared_ptr<Window>& w) {
  {
    std::lock_guard<std::mutex> g(KernelLock());
    ForgetWindowLocked(*w);
  }
  // Loaded once, so a handler replaced at the same moment is either called whole or not at all. It
  // runs without the lock and after the handle has left the registry.
  if (auto gone = g_windowGone.load()) gone(w->handle);
}

// Children get WM_DESTROY after their parent and WM_NCDESTROY before it.
void DestroyTree(HWND hwnd) {
  // This reference keeps the Window object usable to the end, after the registry has dropped it.
  // The order below is fixed: mark, hand on the foreground, clear the focus, destroy owned
  // windows, WM_DESTROY, children, WM_NCDESTROY, removal.
  auto w = LookupWindow(hwnd);
  if (!w) return;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    // Makes destruction run once: a handler that calls DestroyWindow again during WM_DESTROY
    // returns from here straight away.
    if (w->state == WindowState::Destroying) return;
    w->state = WindowState::Destroying;
    w->style &= ~WS_VISIBLE;
    if (ForegroundLocked() == hwnd) ForegroundLocked() = OwnerToActivateLocked(*w);
  }
  {
    std::lock_guard<std::mutex> g(w->queue->lock);
    if (w->queue->focus == hwnd) w->queue->focus = nullptr;
  }
  for (HWND owned : RelatedWindows(hwnd, false)) DestroyAnyThreadWindow(owned);
  SendMessageW(hwnd, WM_DESTROY, 0, 0);
  for (HWND child : RelatedWindows(hwnd, true)) {
    auto c = LookupWindow(child);
    // A window has to be destroyed on the thread that made it. Children of this thread are handled
    // by recursion, the others by a request to their thread.
    if (c && c->tid == GetCurrentThreadId())
      DestroyTree(child);
    else
      DestroyAnyThreadWindow(child);
  }
  // The window is still registered here, so its procedure can be found for this last message; only
  // then is it removed.
  SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
  FinishDestroy(w);
}

}  // namespace

namespace win32::detail {

// The same lookup as LookupWindow. The difference is in the caller: holding KernelLock keeps the
// window registered after the lookup returns.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd) { return LookupWindow(hwnd); }

std::vector<std::shared_ptr<Window>> WindowsWhereLocked(const std::function<bool(const Window&)>& pred) {
  std::vector<std::shared_ptr<Window>> out;
  for (Shard& shard : Reg().shards) {
    std::lock_guard<std::mutex> g(shard.lock);
    // The predicate runs with the shard locked, so it must not look up a window: a handle in the
    // same shard would lock the mutex a second time.
    for (auto& [h, w] : shard.windows)
      if (pred(*w)) out.push_back(w);
  }
  return out;
}

// Undoes the registration made by CreateWindowExW. The caller needs its own reference to the
// window, as erasing the map entry may release the last other one.
void ForgetWindowLocked(Window& w) {
  auto& q = *w.queue;
  HWND h = w.handle;
  {
    std::lock_guard<std::mutex> g(q.lock);
    // Set in the same hold of the queue lock that drops the timers and posted messages, so whoever
    // checks it under that lock sees all of this or none.
    w.gone = true;
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [h](const Timer& t) { return t.hwnd == h; }),
                   q.timers.end());
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [h](const MSG& m) { return m.hwnd == h; }),
                   q.posted.end());
    if (q.focus == h) q.focus = nullptr;
  }
  SetNeedsPaintLocked(w, false);
  LeaveParentLocked(w);
  if (Reg().foreground == h) Reg().foreground = OwnerToActivateLocked(w);
  // UnregisterClassW relies on this count to know when no window uses the class.
  if (w.cls) --w.cls->windows;
  Shard& shard = ShardOf(h);
  // Taken last because the steps above look up the parent and the owner; either may sit in this
  // same shard, and the mutex cannot be locked twice.
  std::lock_guard<std::mutex> g(shard.lock);
  shard.windows.erase(reinterpret_cast<uintptr_t>(h));
}

HWND& ForegroundLocked() { return Reg().foreground; }

const std::vector<Window*>& ChildrenLocked(HWND parent) {
  // Gives an unknown parent a list to refer to. The reference that is returned is good only while
  // KernelLock is held.
  static const std::vector<Window*> none;
  auto* list = SiblingListLocked(parent);
  return list ? *list : none;
}

std::vector<Window*> ZOrderLocked(HWND parent) {
  std::vector<Window*> out;
  for (Window* w : ChildrenLocked(parent))
    if (!w->messageOnly && w->state != WindowState::Destroying) out.push_back(w);
  // Front to back: top-most top-level windows first, then by rising z within each band. Children
  // take no part in the bands, so their top-most bit is ignored.
  std::sort(out.begin(), out.end(), [](const Window* a, const Window* b) {
    const bool aTopMost = !a->parent && (a->exStyle & WS_EX_TOPMOST), bTopMost = !b->parent && (b->exStyle & WS_EX_TOPMOST);
    if (aTopMost != bTopMost) return aTopMost;
    return a->z < b->z;
  });
  return out;
}

void RaiseLocked(Window& w) { w.z = --Reg().zTop; }

void RaiseTopLevelLocked(Window& w) {
  Window* top = &w;
  while (auto p = FindWindowLocked(top->parent)) top = p.get();
  RaiseLocked(*top);
}

// A null class name or title matches anything. Among several matches the one with the highest
// order, the newest, wins.
std::shared_ptr<Window> TopLevelMatchLocked(const std::wstring* className, const std::wstring* title) {
  Window* best = nullptr;
  for (Window* w : Reg().topLevels) {
    if (w->messageOnly || w->state == WindowState::Destroying) continue;
    if (className && !(w->cls && SameNoCase(w->cls->name, className->c_str()))) continue;
    if (title && !SameNoCase(w->text, title->c_str())) continue;
    if (!best || w->order > best->order) best = w;
  }
  return best ? FindWindowLocked(best->handle) : nullptr;
}

// Needs only the shard's own lock, so it works with or without KernelLock, but not while a shard
// lock is held.
std::shared_ptr<Window> LookupWindow(HWND hwnd) {
  Shard& shard = ShardOf(hwnd);
  std::lock_guard<std::mutex> g(shard.lock);
  auto it = shard.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == shard.windows.end() ? nullptr : it->second;
}

LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = LookupWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Called without any lock, so the procedure is free to call back into these functions or to
  // destroy its own window.
  return w->proc.load()(hwnd, msg, wParam, lParam);
}

void DestroyAnyThreadWindow(HWND hwnd) {
  auto w = LookupWindow(hwnd);
  if (!w) return;
  // DestroyWindow refuses windows of other threads, so for those the owning thread is asked by
  // message, and this call waits for it.
  if (w->tid == GetCurrentThreadId())
    DestroyWindow(hwnd);
  else
    SendMessageW(hwnd, kDestroyRequest, 0, 0);
}

}  // namespace win32::detail

namespace win32 {
void SetWindowGoneHandler(void (*gone)(HWND)) { g_windowGone = gone; }
}  // namespace win32

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddClass(*wc);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The older structure has no small icon, so that last field is null.
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                 wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                 wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
  return AddClass(ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  std::lock_guard<std::mutex> g(KernelLock());
  RegisterPredefinedLocked();
  auto c = FindClassLocked(className);
  // The STATIC class cannot be removed; it is reported as if it did not exist.
  if (!c || c->name == L"STATIC") {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto& v = Reg().classes;
  v.erase(std::find(v.begin(), v.end(), c));
  return TRUE;
}

// Works in phases: check and register under KernelLock, then run the create hook and send
// WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE without it, then take it again to mark the window
// alive and visible. Handlers can do anything in between, including destroying the window.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto queue = CurrentQueue();
  auto w = std::make_shared<Window>();
  {
    std::lock_guard<std::mutex> g(KernelLock());
    RegisterPredefinedLocked();
    w->cls = FindClassLocked(className);
    // The checks come before a handle is given out or a count raised, so the early returns have
    // nothing to undo.
    if (!w->cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    bool special = parent == HWND_MESSAGE || parent == nullptr;
    if (!special && !FindWindowLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && parent == nullptr) {
      SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
      return nullptr;
    }
    w->messageOnly = parent == HWND_MESSAGE;
    // With WS_CHILD the given window becomes the parent, otherwise merely the owner, which has no
    // effect on coordinates.
    if (!special) ((style & WS_CHILD) ? w->parent : w->owner) = parent;
    w->handle = reinterpret_cast<HWND>(Reg().nextHandle);
    Reg().nextHandle += 4;
    // The creation time orders windows across processes too.
    w->order = std::max(Reg().nextOrder, MonotonicNs());
    Reg().nextOrder = w->order + 1;
    w->tid = queue->tid;
    w->queue = queue;
    w->proc = w->cls->wc.lpfnWndProc;
    w->style = style & ~WS_VISIBLE;  // shown once created
    w->exStyle = exStyle;
    w->instance = instance;
    // For a child the menu argument carries the control id instead.
    if (style & WS_CHILD) w->id = reinterpret_cast<LONG_PTR>(menu);
    w->extra.assign(static_cast<size_t>(std::max(0, w->cls->wc.cbWndExtra)), 0);
    // Default coordinates and sizes become 0, so x = 10 with a default width gives a rectangle
    // from 10 to 10.
    auto coord = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
    w->rect = {coord(x), coord(y), coord(x) + coord(width), coord(y) + coord(height)};
    w->normalRect = w->rect;
    w->reported = w->rect;
    // A new top-level window comes on top; children keep the order they are
    // created in, first on top, as a dialog's controls do.
    if (w->parent)
      LowerLocked(*w);
    else
      RaiseLocked(*w);
    ++w->cls->windows;
    JoinParentLocked(*w);
    Shard& shard = ShardOf(w->handle);
    // The window becomes findable last, when its fields are set, because LookupWindow does not
    // wait for KernelLock. JoinParentLocked has to come earlier: it looks up the parent, which may
    // be in this very shard.
    std::lock_guard<std::mutex> s(shard.lock);
    shard.windows.emplace(reinterpret_cast<uintptr_t>(w->handle), w);
  }
  HWND h = w->handle;
  RunCreateHook(h);
  CREATESTRUCTW cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  // A refusal here ends with WM_NCDESTROY alone, as the window never got as far as WM_CREATE; a -1
  // from WM_CREATE goes through the full destruction.
  if (!SendMessageW(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    SendMessageW(h, WM_NCDESTROY, 0, 0);
    FinishDestroy(w);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT created{};  // parent's client coordinates, as WM_MOVE reports them
  {
    std::lock_guard<std::mutex> g(KernelLock());
    // Read again because a WM_CREATE handler may have moved or resized the window. Storing it as
    // reported makes later changes compare with what is announced next.
    created = w->rect;
    w->reported = created;
    w->reportedSizeType = SIZE_RESTORED;
  }
  if (IsWindow(h)) {  // WM_SIZE and WM_MOVE once, as every new window gets them
    SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(created.right - created.left, created.bottom - created.top));
    if (IsWindow(h)) SendMessageW(h, WM_MOVE, 0, MAKELPARAM(created.left, created.top));
  }
  bool topLevel = false;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    // w still points to an object either way, so the registry is what tells whether the window
    // survived its own messages.
    if (!FindWindowLocked(h)) return nullptr;  // destroyed while it was being created
    // A window whose destruction has already begun must not be set back to alive.
    if (w->state == WindowState::Creating) w->state = WindowState::Alive;
    if (style & WS_VISIBLE) {
      w->style |= WS_VISIBLE;
      InvalidateTreeLocked(*w);
    }
    topLevel = !w->parent && !w->messageOnly;
  }
  // Called after the lock is released, and not for children or message-only windows.
  if (topLevel) ShareTopLevelWindows();
  return h;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::wstring cls = IsAtom(reinterpret_cast<LPCWSTR>(className)) ? std::wstring() : FromNarrow(className);
  std::wstring name = FromNarrow(windowName);
  // An atom is passed on as it is, since it cannot be read as text. Converted strings live in the
  // locals above until the call returns, and a null title stays null.
  LPCWSTR c = IsAtom(reinterpret_cast<LPCWSTR>(className)) ? reinterpret_cast<LPCWSTR>(className) : cls.c_str();
  return CreateWindowExW(exStyle, c, windowName ? name.c_str() : nullptr, style, x, y, width, height, parent, menu,
                         instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = CheckedWindow(hwnd);
  if (!w) return FALSE;
  if (w->tid != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DestroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (LookupWindow(hwnd)) return TRUE;
  // Looks at this process first; only a handle that is unknown here is checked against the windows
  // shared by others.
  return IsSharedHandle(hwnd) && SharedWindowThread(hwnd, nullptr) ? TRUE : FALSE;
}

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      // This is where the title given at creation takes effect, so a procedure that does not pass
      // WM_NCCREATE on starts with empty text.
      if (cs && cs->lpszName) {
        std::lock_guard<std::mutex> g(KernelLock());
        if (auto w = FindWindowLocked(hwnd)) w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> g(KernelLock());
      auto w = FindWindowLocked(hwnd);
      if (!w) return FALSE;
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::lock_guard<std::mutex> g(KernelLock());
      auto w = FindWindowLocked(hwnd);
      // Leaves room for the terminator: "Hello" with a limit of 4 copies "Hel" and returns 3. The
      // zero check above keeps the subtraction from wrapping.
      size_t n = w ? std::min(w->text.size(), static_cast<size_t>(wParam) - 1) : 0;
      if (w) wmemcpy(buffer, w->text.data(), n);
      buffer[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      auto w = LookupWindow(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command; for SC_SIZE they name the edge, so 0xF008
      // is a resize by the bottom right corner.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // Goes through WM_CLOSE and not straight to destruction, so the program can refuse to
          // close.
          SendMessageW(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          break;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
        case SC_SIZE:
          FrameDrag(hwnd, static_cast<UINT>(wParam & 0xF), lParam);
          break;
        default:
          break;
      }
      return 0;
    case WM_WINDOWPOSCHANGED:
      ReportPosChanged(hwnd, reinterpret_cast<const WINDOWPOS*>(lParam));
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_PAINT:
      // Marks the window as painted; a window left invalid would be sent WM_PAINT again and again.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_SETICON:
    case WM_GETICON:
      return WindowIconMessage(hwnd, msg, wParam, lParam);
    default:
      return 0;
  }
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return AccessLong(hwnd, index, sizeof(LONG_PTR), nullptr); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  return AccessLong(hwnd, index, sizeof(LONG_PTR), &value);
}

LONG GetWindowLongW(HWND hwnd, int index) {
  // Other values, user data among them, are cut to their low 32 bits.
  return NotALong(index) ? 0 : static_cast<LONG>(AccessLong(hwnd, index, sizeof(LONG), nullptr));
}
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  LONG_PTR wide = value;
  return NotALong(index) ? 0 : static_cast<LONG>(AccessLong(hwnd, index, sizeof(LONG), &wide));
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w || !w->cls || index != GCL_STYLE) return 0;
  return w->cls->wc.style;
}
ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w || !w->cls || index != GCL_STYLE) return 0;
  // The style belongs to the class, so the change reaches all its windows; the previous style is
  // returned.
  return std::exchange(w->cls->wc.style, static_cast<UINT>(value));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!CheckedWindow(hwnd)) return FALSE;
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// The own thread's windows answer through their procedure; another thread's
// text is read directly, as Windows does, so no one blocks on a busy thread.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  auto w = CheckedWindow(hwnd);
  if (!w) {
    // Leaves the caller with an empty string, not an untouched buffer, when the handle is bad.
    buffer[0] = L'\0';
    return 0;
  }
  if (w->tid == GetCurrentThreadId())
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, maxCount, reinterpret_cast<LPARAM>(buffer)));
  return static_cast<int>(DefWindowProcW(hwnd, WM_GETTEXT, maxCount, reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
  auto w = CheckedWindow(hwnd);
  if (!w) return 0;
  if (w->tid == GetCurrentThreadId()) return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
  return static_cast<int>(DefWindowProcW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  std::wstring cls, title;
  HWND best = nullptr;
  uint64_t bestOrder = 0;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    RegisterPredefinedLocked();
    // An atom has meaning only inside this process, so it is turned into a name before other
    // processes' windows are compared too.
    if (className && IsAtom(className)) {
      auto c = FindClassLocked(className);
      if (!c) return nullptr;
      cls = c->name;
    } else if (className) {
      cls = className;
    }
    if (windowName) title = windowName;
    if (auto w = TopLevelMatchLocked(className ? &cls : nullptr, windowName ? &title : nullptr)) {
      best = w->handle;
      bestOrder = w->order;
    }
  }
  // Hands over the local match with its creation order, so that both searches work on the same
  // pair of results. KernelLock is no longer held here.
  FindSharedWindow(className ? &cls : nullptr, windowName ? &title : nullptr, &best, &bestOrder);
  return best;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  std::wstring cls = FromNarrow(className);
  std::wstring name = FromNarrow(windowName);
  return FindWindowW(className ? cls.c_str() : nullptr, windowName ? name.c_str() : nullptr);
}

// Showing a hidden window sends WM_SHOWWINDOW and paints it; maximising,
// minimising and restoring change its rectangle and send WM_SIZE.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
  auto w = CheckedWindow(hwnd);
  if (!w) return FALSE;
  DWORD oldStyle = 0;
  RECT oldRect{}, normal{};
  bool restoreMax = false;
  {
    // Takes a copy to decide from, because the messages sent below must go out without the lock.
    // The result is merged into the window's current state further down.
    std::lock_guard<std::mutex> g(KernelLock());
    oldStyle = w->style;
    oldRect = w->rect;
    normal = w->normalRect;
    restoreMax = w->restoreMaximized;
  }
  const bool wasVisible = (oldStyle & WS_VISIBLE) != 0;
  const bool show = cmdShow != SW_HIDE;
  if (show != wasVisible) SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  const DWORD kState = WS_MINIMIZE | WS_MAXIMIZE;
  DWORD state = oldStyle & kState;
  RECT target = oldRect;
  switch (cmdShow) {
    case SW_HIDE:
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      // Remembers that the window was maximised, for a later SW_RESTORE. Minimising it a second
      // time must not overwrite that.
      if (!(oldStyle & WS_MINIMIZE)) restoreMax = (oldStyle & WS_MAXIMIZE) != 0;
      state = WS_MINIMIZE;
      break;
    case SW_SHOWMAXIMIZED:
      state = WS_MAXIMIZE;
      target = MaximizedRect(hwnd, (oldStyle & ~kState) | WS_MAXIMIZE);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      // Only SW_RESTORE returns a minimised window to its maximised state; the other two go to the
      // normal rectangle.
      if ((oldStyle & WS_MINIMIZE) && restoreMax && cmdShow == SW_RESTORE) {
        state = WS_MAXIMIZE;
        target = MaximizedRect(hwnd, (oldStyle & ~kState) | WS_MAXIMIZE);
      } else if (state) {
        state = 0;
        target = normal;
      }
      break;
    default:
      break;
  }
  const bool moves = !SameRect(oldRect, target);
  {
    std::lock_guard<std::mutex> g(KernelLock());
    if (!FindWindowLocked(hwnd)) return wasVisible;
    // Replaces just the state and visibility bits, so other style bits changed since the copy was
    // taken are kept.
    w->style = (w->style & ~(kState | WS_VISIBLE)) | state | (show ? WS_VISIBLE : 0);
    // A show or hide that keeps the place keeps the window's current one:
    // another thread may have moved it since it was read above.
    if (moves)
      w->rect = target;
    else
      target = w->rect;
    // Follows the window only in its normal state, so that maximising or minimising does not lose
    // the place to restore to.
    if (!state) w->normalRect = target;
    w->restoreMaximized = restoreMax;
    if (show && !wasVisible) InvalidateTreeLocked(*w);
  }
  const bool stateChanged = (oldStyle & kState) != state;
  if (stateChanged || moves)
    SendPosChanged(hwnd, nullptr, target, state == WS_MINIMIZE ? kMinimiseFlags : kStateChangeFlags);
  return wasVisible;
}

BOOL ShowWindowAsync(HWND hwnd, int cmdShow) {
  auto w = CheckedWindow(hwnd);
  if (!w) return FALSE;
  if (w->tid == GetCurrentThreadId()) {
    ShowWindow(hwnd, cmdShow);
    return TRUE;
  }
  // Does not wait for the other thread, unlike SendMessageW, so a busy window cannot hold up the
  // caller.
  return SendNotifyMessageW(hwnd, kShowRequest, static_cast<WPARAM>(cmdShow), 0);
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(hwnd);
  if (!w || w->messageOnly) return FALSE;
  // A window is visible only when each of its ancestors is too; its own bit stays set inside a
  // hidden parent.
  for (; w; w = FindWindowLocked(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
  }
  return TRUE;
}

BOOL IsIconic(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL IsZoomed(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  RECT before{}, after{};
  BOOL ok = WithWindow(hwnd, FALSE, [&](Window& w) {
    RECT& r = w.rect;
    before = r;
    if (!(flags & SWP_NOMOVE)) {
      // A move keeps the size: (0,0,100,50) moved to (10,20) becomes (10,20,110,70). The resize
      // below builds on the new left and top, so it has to come second.
      r = {x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
    }
    if (!(flags & SWP_NOSIZE)) {
      // Negative sizes are held to 0, so the rectangle never turns inside out.
      r.right = r.left + std::max(0, cx);
      r.bottom = r.top + std::max(0, cy);
    }
    if (!(flags & SWP_NOZORDER)) RestackLocked(w, insertAfter);
    const bool wasVisible = (w.style & WS_VISIBLE) != 0;
    if (flags & SWP_SHOWWINDOW) w.style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) w.style &= ~WS_VISIBLE;
    const bool resized =
        r.right - r.left != before.right - before.left || r.bottom - r.top != before.bottom - before.top;
    if ((!wasVisible && (w.style & WS_VISIBLE)) || (resized && !(flags & SWP_NOREDRAW))) InvalidateTreeLocked(w);
    if (!(w.style & (WS_MINIMIZE | WS_MAXIMIZE))) w.normalRect = r;
    after = r;
    return TRUE;
  });
  // Sent once the lock is released, and only when place or size changed; a pure change of z-order
  // or visibility sends nothing from here.
  if (ok && !SameRect(before, after)) SendPosChanged(hwnd, insertAfter, after, flags);
  return ok;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  return WithWindow(hwnd, FALSE, [&](Window& w) {
    if (!rect) return FALSE;
    POINT origin = ScreenOriginLocked(w);
    *rect = {origin.x, origin.y, origin.x + (w.rect.right - w.rect.left), origin.y + (w.rect.bottom - w.rect.top)};
    return TRUE;
  });
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  return WithWindow(hwnd, FALSE, [&](Window& w) {
    if (!rect) return FALSE;
    *rect = {0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    return TRUE;
  });
}

HWND GetParent(HWND hwnd) {
  return WithWindow(hwnd, HWND{}, [&](Window& w) {
    if (w.parent) return w.parent;
    // An owner is given as the parent for pop-up windows only; other top-level windows answer
    // null.
    return (w.style & WS_POPUP) ? w.owner : nullptr;
  });
}

HWND SetParent(HWND child, HWND newParent) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = FindWindowLocked(child);
  bool special = newParent == nullptr || newParent == HWND_MESSAGE;
  if (!w || (!special && !FindWindowLocked(newParent)) || newParent == child) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Climbs from the new parent towards the top: if A contains B, SetParent(A, B) meets A on the
  // way and is refused. Without this, loops over parents would never end.
  for (auto p = FindWindowLocked(newParent); p; p = FindWindowLocked(p->parent)) {
    if (p->handle == child) {  // would make a cycle
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  HWND old = w->parent;
  LeaveParentLocked(*w);
  w->messageOnly = newParent == HWND_MESSAGE;
  w->parent = special ? nullptr : newParent;
  JoinParentLocked(*w);
  RaiseLocked(*w);
  // Null is also a proper result, for a window that had no parent, so the cleared error lets the
  // caller tell it from a failure.
  SetLastError(0);
  return old;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto w = LookupWindow(hwnd);
  DWORD tid = 0;
  if (!w && !(IsSharedHandle(hwnd) && SharedWindowThread(hwnd, &tid))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A local window belongs to this process; for a shared one the process is looked up from the
  // handle.
  if (processId) *processId = w ? GetCurrentProcessId() : SharedWindowProcess(hwnd);
  return w ? w->tid : tid;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  return WithWindow(hwnd, FALSE, [&](Window& w) {
    // The return value tells whether the window was disabled before, not whether the call worked.
    BOOL wasDisabled = (w.style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
      w.style &= ~WS_DISABLED;
    else
      w.style |= WS_DISABLED;
    return wasDisabled;
  });
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = LookupWindow(hwnd);
  // The window must be checked first, because a bad handle reads as style 0, which would look
  // enabled.
  return w && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_DISABLED) ? TRUE : FALSE;
}

// Focus belongs to a thread; a window of another thread cannot take it here.
HWND SetFocus(HWND hwnd) {
  auto queue = CurrentQueue();
  if (hwnd) {
    auto w = LookupWindow(hwnd);
    if (!w || w->tid != queue->tid) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> g(queue->lock);
    // The swap happens under the queue lock and the messages follow after it, so when WM_KILLFOCUS
    // arrives GetFocus already reports the new window.
    old = std::exchange(queue->focus, hwnd);  // a window gone clears it
  }
  // The window losing the focus hears of it first, then the one getting it.
  if (old != hwnd) {
    if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() {
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> g(queue->lock);
  return queue->focus;
}

BOOL SetForegroundWindow(HWND hwnd) {
  // Another program's window comes to the front: this process sees it there.
  if (!LookupWindow(hwnd) && IsSharedHandle(hwnd) && SharedWindowThread(hwnd, nullptr)) {
    std::lock_guard<std::mutex> g(KernelLock());
    Reg().foreground = hwnd;
    return TRUE;
  }
  return WithWindow(hwnd, FALSE, [&](Window& w) {
    HWND top = w.handle;
    // Foreground is kept as a top-level window, so a child is replaced by its outermost ancestor,
    // which is also the one raised.
    for (auto p = FindWindowLocked(w.parent); p; p = FindWindowLocked(p->parent)) top = p->handle;
    Reg().foreground = top;
    RaiseTopLevelLocked(w);
    return TRUE;
  });
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(KernelLock());
  return Reg().foreground;
}
