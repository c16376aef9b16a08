// CWnd: binding window handles to objects, the window procedure that routes
// messages through the message maps, creation, pre-translation and the
// modal loop.
#include <afxwin.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Window objects bound to handles, for every thread.
struct Permanent {
  // Held just for a lookup or change of the table and released before a window procedure or
  // virtual method runs, so handlers are free to bind and unbind windows themselves.
  std::mutex lock;
  std::unordered_map<HWND, CWnd*> map;
};
// The table is allocated on first use and not freed, so a window message or destructor that runs
// during static destruction at process exit still finds it.
Permanent& Bound() {
  static auto* p = new Permanent;
  return *p;
}

// Wrappers of this thread for windows that have no object.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> t_temporaries;

// The message being dispatched on this thread (for Default()).
struct CurrentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
thread_local CurrentMessage t_current;

// Handlers send messages of their own, and those re-enter AfxWndProc on the same thread. Saving
// and restoring makes this a stack: after a WM_SIZE handler has sent WM_SETTEXT, Default() in the
// WM_SIZE handler replays WM_SIZE again.
struct CurrentMessageScope {
  CurrentMessage saved;
  CurrentMessageScope(HWND h, UINT m, WPARAM w, LPARAM l) : saved(t_current) { t_current = {h, m, w, l}; }
  ~CurrentMessageScope() { t_current = saved; }
};

// The static initialiser registers the class once, whichever thread comes first. Its procedure is
// plain DefWindowProcW because BindNew puts AfxWndProc on each window as it is created.
LPCWSTR DefaultClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Without CS_DBLCLKS the system sends a second button-down instead of a double-click message,
    // and OnLButtonDblClk would not be reached.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"AfxWnd";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return L"AfxWnd";
}

// A handle that is no longer a window yields thread id 0, which matches no running thread, so dead
// handles are turned down as well.
bool OwnThread(HWND hwnd) { return GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId(); }

}  // namespace

// Framework steps that reach the private state of a window object.
struct AfxWndAccess {
  // After WM_NCDESTROY: the main window's end quits its thread's loop, a
  // modal loop on the window wakes up, the object is unbound.
  static void AfterNcDestroy(CWnd* wnd) {
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == wnd) {
      app->m_pMainWnd = nullptr;
      // PostQuitMessage acts on the calling thread's queue, so it must run on the application's
      // own thread.
      if (app->m_nThreadID == GetCurrentThreadId()) PostQuitMessage(0);
    }
    // The loop may be waiting in GetMessageW; an empty message makes it return and test its
    // conditions again.
    if (wnd->m_inModalLoop) PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    // Unbinding comes before PostNcDestroy, so a destructor run from there finds a null m_hWnd and
    // returns at once. PostNcDestroy stays last, because the object may not exist after it.
    wnd->Detach();
    wnd->m_pfnSuper = nullptr;
    wnd->PostNcDestroy();  // may delete the object
  }
  // Binds a window being created to its object before its first message.
  static void BindNew(CWnd* wnd, HWND hwnd) {
    if (!wnd->Attach(hwnd)) return;
    wnd->PreSubclassWindow();
    // The procedure found here becomes m_pfnSuper, and DefWindowProc passes on to it what the
    // message maps leave over. That keeps a window of a system class, such as a button, behaving
    // like one.
    wnd->m_pfnSuper =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  }
};

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  // Reached for a window that still has this procedure but no bound object, for example after a
  // plain Detach().
  if (!wnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  {
    // The scope closes before AfterNcDestroy, so t_current is already back to the outer message
    // when the object may be deleted.
    CurrentMessageScope scope(hwnd, message, wParam, lParam);
    result = wnd->WindowProc(message, wParam, lParam);
  }
  // Unbinding waits until WindowProc has returned, since handlers of WM_NCDESTROY still need the
  // object and its handle. The result sits in a local variable because wnd must not be used after
  // this.
  if (message == WM_NCDESTROY) AfxWndAccess::AfterNcDestroy(wnd);
  return result;
}

BOOL AfxPreTranslateMessage(MSG* msg) {
  const DWORD tid = GetCurrentThreadId();
  // The walk starts at the target window and climbs, so the innermost window gets the first say.
  // GetParent also gives the owner of a popup, which lets an owner filter the keys of its dialogs.
  for (HWND h = msg->hwnd; h; h = GetParent(h)) {
    CWnd* wnd = CWnd::FromHandlePermanent(h);
    // Objects of windows on other threads are passed over, as their methods belong to those
    // threads.
    if (wnd && OwnThread(h) && wnd->PreTranslateMessage(msg)) return TRUE;
  }
  CWinApp* app = AfxGetApp();
  return app && app->m_nThreadID == tid && app->PreTranslateMessage(msg);
}

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  // The single zero entry ends the table: CWnd handles no message through its own map, and the map
  // names CCmdTarget's as its base.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::CWnd() = default;
// Builds the wrapper that FromHandle hands out. It is not entered in the Bound() table, and
// m_temporary keeps its destructor from destroying a window it does not own.
CWnd::CWnd(HWND hwnd) : m_hWnd(hwnd), m_temporary(true) {}

// An object that goes before its window takes the window with it, on
// whichever thread the window lives.
CWnd::~CWnd() {
  if (m_temporary || !m_hWnd) return;
  HWND h = m_hWnd;
  if (FromHandlePermanent(h) != this) return;
  // The earlier procedure goes back only while AfxWndProc is still the installed one. If other
  // code has subclassed the window since, overwriting its procedure would cut it out of the chain.
  if (GetWindowLongPtrW(h, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&AfxWndProc))
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper ? m_pfnSuper : &DefWindowProcW));
  // Unbinding precedes the destruction, so the closing messages do not reach an object whose
  // derived part is already gone.
  Detach();
  if (IsWindow(h)) win32::DestroyWindowFromAnyThread(h);
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& b = Bound();
  std::lock_guard<std::mutex> g(b.lock);
  auto it = b.map.find(hwnd);
  return it == b.map.end() ? nullptr : it->second;
}

// A bound object wins over a wrapper. The wrapper belongs to this thread's table, so the caller
// must not delete it, and it lasts until a sweep finds its window gone or the thread ends.
CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* wnd = FromHandlePermanent(hwnd)) return wnd;
  auto& temps = t_temporaries;
  // Once more than 64 wrappers exist, those of destroyed windows are dropped. Wrappers of living
  // windows stay, so pointers to them remain valid.
  if (temps.size() > 64) {
    for (auto it = temps.begin(); it != temps.end();) it = IsWindow(it->first) ? std::next(it) : temps.erase(it);
  }
  auto& slot = temps[hwnd];
  if (!slot) slot = std::make_unique<CWnd>(hwnd);
  return slot.get();
}

// Keeps handles and objects paired one to one: an object that already has a handle and a handle
// that already has an object are both refused, and neither is changed.
BOOL CWnd::Attach(HWND hwnd) {
  if (!hwnd || m_hWnd) return FALSE;
  auto& b = Bound();
  std::lock_guard<std::mutex> g(b.lock);
  if (!b.map.emplace(hwnd, this).second) return FALSE;
  m_hWnd = hwnd;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (!h) return nullptr;
  auto& b = Bound();
  std::lock_guard<std::mutex> g(b.lock);
  auto it = b.map.find(h);
  // The entry goes only if it names this object; a wrapper's handle may be bound to a different
  // object, which must keep its binding.
  if (it != b.map.end() && it->second == this) b.map.erase(it);
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  // Binding comes before the procedure is swapped, so the first message that arrives at AfxWndProc
  // already finds its object.
  if (!IsWindow(hwnd) || !Attach(hwnd)) return FALSE;
  PreSubclassWindow();
  auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  if (!old) {
    Detach();
    return FALSE;
  }
  // If the window already ran AfxWndProc, storing that as the super procedure would make
  // DefWindowProc call back into AfxWndProc without end.
  if (old != &AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND h = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return h ? SubclassWindow(h) : FALSE;
}

// Gives the window back alive: its earlier procedure is restored first, then the binding is
// dropped and the handle returned to the caller.
HWND CWnd::UnsubclassWindow() {
  if (m_hWnd && m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) { return TRUE; }
void CWnd::PostNcDestroy() {}
void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param) {
  if (m_hWnd) return FALSE;
  // The initialiser follows the field order of CREATESTRUCTW, in which height comes before width
  // and y before x.
  CREATESTRUCTW cs{param, AfxGetInstanceHandle(),   idOrMenu,   parent,    height, width, y,
                   x,     static_cast<LONG>(style), windowName, className, exStyle};
  // An override may rewrite the fields of cs, and the creation below uses the rewritten values. On
  // refusal PostNcDestroy runs as it would after a destroyed window, so an object that deletes
  // itself there is freed and must not be used by the caller.
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  if (!cs.lpszClass) cs.lpszClass = DefaultClass();
  bool bound = false;
  // The hook binds the object while CreateWindowExW is still running, so creation messages such as
  // WM_CREATE already reach its handlers. A WM_CREATE handler may create child windows under the
  // same hook; the flag keeps those from being bound to this object.
  win32::SetThreadCreateHook([this, &bound](HWND hwnd) {
    if (bound) return;  // only the first window: this one
    bound = true;
    AfxWndAccess::BindNew(this, hwnd);
  });
  HWND hwnd = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                              cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // The lambda refers to a local variable, so the hook must be gone before this function returns.
  win32::SetThreadCreateHook(nullptr);
  // Success is judged by the handle, not by members: if WM_CREATE refuses, the window is destroyed
  // again and PostNcDestroy may have deleted the object.
  return hwnd ? TRUE : FALSE;
}

// Turns the edges into a size, so left 10 and right 110 give a width of 100. The id travels in the
// menu parameter, which the system reads as the child identifier for WS_CHILD windows and as a
// menu handle for others.
BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID param) {
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
  HWND h = m_hWnd;
  if (!h) return FALSE;
  // The system lets a window be destroyed only by the thread that created it, so a call from
  // elsewhere takes the cross-thread route.
  BOOL ok = OwnThread(h) ? ::DestroyWindow(h) : win32::DestroyWindowFromAnyThread(h);
  if (m_hWnd == h && !IsWindow(h)) Detach();  // bound without subclassing: no WM_NCDESTROY came here
  return ok;
}

BOOL CWnd::ShowWindow(int cmdShow) { return ::ShowWindow(m_hWnd, cmdShow); }

BOOL CWnd::EnableToolTips(BOOL enable) {
  m_nFlags = enable ? (m_nFlags | WF_TOOLTIPS) : (m_nFlags & ~UINT(WF_TOOLTIPS));
  return TRUE;
}

// A null insertAfter is the same value as HWND_TOP, so it raises the window to the top unless
// flags contains SWP_NOZORDER.
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

// The rectangle is converted as two points, which works because RECT stores left, top, right and
// bottom in that order.
void CWnd::ClientToScreen(LPRECT r) const {
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::ScreenToClient(LPRECT r) const {
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  const DWORD style = GetStyle();
  HWND center = alternateOwner ? alternateOwner->m_hWnd : nullptr;
  // A child is centred in its parent; any other window is centred on its owner, which may be null.
  if (!center) center = (style & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
  CRect me;
  GetWindowRect(&me);
  CRect area, limit;
  if (style & WS_CHILD) {
    ::GetClientRect(center, &area);
    limit = area;
    ::GetWindowRect(m_hWnd, &me);
    ::ScreenToClient(center, reinterpret_cast<LPPOINT>(&me.left));
  } else {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // The monitor is picked by the owner when there is one, so the window opens on the owner's
    // screen.
    GetMonitorInfoW(MonitorFromWindow(center ? center : m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
    limit = mi.rcWork;
    // A hidden or minimised owner has no useful position on screen, so the work area takes its
    // place.
    if (center && ::IsWindowVisible(center) && !::IsIconic(center))
      ::GetWindowRect(center, &area);
    else
      area = limit;
  }
  int x = (area.left + area.right) / 2 - me.Width() / 2;
  int y = (area.top + area.bottom) / 2 - me.Height() / 2;
  if (!(style & WS_CHILD)) {  // stays inside the work area
    // With a work area from 0 to 1920 and a window 400 wide, a wanted x of 1700 becomes 1520. If
    // the window is wider than the area, the outer max wins and the left edge stays visible; the
    // same holds for the top edge and its caption.
    x = std::max<int>(limit.left, std::min<int>(x, limit.right - me.Width()));
    y = std::max<int>(limit.top, std::min<int>(y, limit.bottom - me.Height()));
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Bits are removed first and then added, so a bit named in both ends up set: 0x14 with 0x10
// removed and 0x01 added gives 0x05. FALSE means that nothing changed, not that the call failed.
static BOOL ModifyLong(HWND hwnd, int index, DWORD remove, DWORD add, UINT flags) {
  const DWORD old = static_cast<DWORD>(GetWindowLongW(hwnd, index));
  const DWORD now = (old & ~remove) | add;
  if (old == now) return FALSE;
  SetWindowLongW(hwnd, index, static_cast<LONG>(now));
  // Windows caches frame data, so a changed border or caption shows only after a SetWindowPos with
  // SWP_FRAMECHANGED. The caller passes that in flags; zero skips the call.
  if (flags) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  return ModifyLong(m_hWnd, GWL_STYLE, remove, add, flags);
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  return ModifyLong(m_hWnd, GWL_EXSTYLE, remove, add, flags);
}

void CWnd::GetWindowText(CString& text) const {
  // The length serves as a buffer size. ReleaseBuffer then measures the text that was really
  // copied, which may be shorter.
  const int n = GetWindowTextLength();
  ::GetWindowTextW(m_hWnd, text.GetBuffer(n), n + 1);
  text.ReleaseBuffer();
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND h = ::GetDlgItem(m_hWnd, id);
  if (!h) {
    text.Empty();
    return 0;
  }
  const int n = ::GetWindowTextLengthW(h);
  ::GetWindowTextW(h, text.GetBuffer(n), n + 1);
  text.ReleaseBuffer();
  return text.GetLength();
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(
      ::SendMessageW(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}
HICON CWnd::GetIcon(BOOL big) const {
  return reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }
CMenu* CWnd::GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
BOOL CWnd::SetMenu(CMenu* menu) { return ::SetMenu(m_hWnd, menu ? menu->m_hMenu : nullptr); }

// One DoDataExchange serves both directions: the CDataExchange carries the flag that says whether
// controls are read or filled.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

// The message maps come first; what they leave unhandled goes to the super procedure or to the
// system's default handling.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Replays the message as it arrived, not the decoded arguments of the handler, so changing an
// argument before calling the base handler has no effect on it. Outside a message for this window
// it does nothing and returns 0.
LRESULT CWnd::Default() {
  const CurrentMessage& m = t_current;
  if (!m_hWnd || m.hwnd != m_hWnd) return 0;
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::PreSubclassWindow() {}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 1;
    return TRUE;
  }
  // Notifications that the control may handle itself.
  HWND child = nullptr;
  // For an owner-drawn menu this field holds a menu handle instead of a window, and the OwnThread
  // test below filters it out.
  if (message == WM_DRAWITEM && lParam) child = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)->hwndItem;
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    // A parent with an OnCtlColor entry colours first; its default reflects.
    if (DispatchMapEntry(message, 0, 0, wParam, lParam, result)) return TRUE;
    // For the colour messages lParam holds the control's handle.
    child = reinterpret_cast<HWND>(lParam);
  }
  CWnd* control = child && OwnThread(child) ? FromHandlePermanent(child) : nullptr;
  if (control && control->OnChildNotify(message, wParam, lParam, result)) return TRUE;
  return DispatchMapEntry(message, 0, 0, wParam, lParam, result) ? TRUE : FALSE;
}

// lParam is the control's handle for a notification and zero for menus and accelerators. The
// control gets its own notification first; if it does not take it, the command goes through
// OnCmdMsg with id and code, so a wParam of 0x00030064 means id 100 with code 3.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  auto control = reinterpret_cast<HWND>(lParam);
  if (control && OwnThread(control)) {
    LRESULT ignored = 0;
    CWnd* wnd = FromHandlePermanent(control);
    if (wnd && wnd != this && wnd->OnChildNotify(WM_COMMAND, wParam, lParam, &ignored)) return TRUE;
  }
  return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

// The offset keeps reflected notifications apart from messages sent to the control itself, so a
// WM_COMMAND from its own children does not match a reflect entry.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
  return DispatchMapEntry(WM_REFLECT_BASE + message, code, 0, wParam, lParam, result) ? TRUE : FALSE;
}

// RunArmedModalLoop does not set m_continueModal itself. An EndModalLoop that comes after arming
// but before the loop therefore still counts and ends the loop at its first test.
int CWnd::RunModalLoop(DWORD flags) {
  ArmModalLoop();
  return RunArmedModalLoop(flags);
}

int CWnd::RunArmedModalLoop(DWORD flags) {
  // EndModalLoop needs this id to wake the loop, and AfterNcDestroy looks at m_inModalLoop for the
  // same purpose.
  m_loopThread = GetCurrentThreadId();
  m_inModalLoop = true;
  bool showOnIdle = (flags & MLF_SHOWONIDLE) && !(GetStyle() & WS_VISIBLE);
  MSG msg{};
  while (ContinueModal() && IsWindow(m_hWnd)) {
    // The window is shown once the queue is empty for the first time, so pending set-up messages
    // are handled before it appears.
    if (showOnIdle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      ShowWindow(SW_SHOWNORMAL);
      showOnIdle = false;
      continue;
    }
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW has taken WM_QUIT out of the queue; without posting it again an outer loop would
    // keep running.
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loops outside this one
      break;
    }
    if (got < 0) break;
    if (!AfxPreTranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // These members are written after the window may be gone, so an object that runs a modal loop
  // must not delete itself in PostNcDestroy.
  m_inModalLoop = false;
  m_loopThread = 0;
  return m_modalResult;
}

void CWnd::EndModalLoop(int result) {
  // The result is stored before the flag is cleared and the wake-up sent, so it is in place when
  // the loop ends.
  m_modalResult = result;
  m_continueModal = false;
  if (DWORD loop = m_loopThread) PostThreadMessageW(loop, WM_NULL, 0, 0);  // wakes a loop that waits
}

BOOL CWnd::ContinueModal() { return m_continueModal ? TRUE : FALSE; }

// This and the handlers below are what an override calls to get the standard behaviour. A result
// of -1 from here makes the creation fail.
int CWnd::OnCreate(LPCREATESTRUCTW) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
// The default handling validates the update region; a handler that neither calls it nor uses
// BeginPaint gets WM_PAINT over and over.
void CWnd::OnPaint() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
// Moving, sizing, minimising and closing from the caption all run through the default handling, so
// an override must pass on the commands it does not take.
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
void CWnd::OnNcLButtonDown(UINT, CPoint) { Default(); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnSizing(UINT, LPRECT) { Default(); }
void CWnd::OnNcLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnDropFiles(HDROP) { Default(); }
// Reached when an override calls the base. The control may then choose its own colours through a
// reflected message, and the system's brush is the last resort. The raw message comes from
// t_current, because the arguments here no longer carry it.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) {
  const CurrentMessage& m = t_current;
  auto child = reinterpret_cast<HWND>(m.lParam);
  CWnd* control = child && OwnThread(child) ? FromHandlePermanent(child) : nullptr;
  LRESULT result = 0;
  if (control && control->OnChildNotify(m.message, m.wParam, m.lParam, &result)) return reinterpret_cast<HBRUSH>(result);
  return reinterpret_cast<HBRUSH>(Default());
}
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
void CWnd::OnHotKey(UINT, UINT, UINT) { Default(); }
