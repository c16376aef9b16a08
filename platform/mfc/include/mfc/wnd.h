// CWnd: a window object over a window handle. A window created through
// Create/CreateEx (or bound by SubclassWindow) has its messages go through
// WindowProc, which routes them through the message maps and sends what is
// not handled to DefWindowProc (the window class's own procedure). Messages
// are dispatched on the window's own thread; a window object lives on that
// thread too. Nothing is drawn.
#pragma once
#include <windows.h>

#include <atomic>

#include "mfc/object.h"

class CMenu;
class CDataExchange;
class CFont;

// Flags of RunModalLoop.
#define MLF_NOIDLEMSG 0x0001
#define MLF_NOKICKIDLE 0x0002
#define MLF_SHOWONIDLE 0x0004

#define AFX_IDW_PANE_FIRST 0xE900

#define WF_TOOLTIPS 0x0001  // the window shows tool tips for its controls

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  HWND m_hWnd = nullptr;
  UINT m_nFlags = 0;  // WF_ flags

  CWnd();
  explicit CWnd(HWND hwnd);  // a temporary wrapper; not bound to the window
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  operator HWND() const { return m_hWnd; }
  // Unlike Windows builds, calling it through a null pointer is not allowed.
  HWND GetSafeHwnd() const { return m_hWnd; }
  bool operator==(const CWnd& other) const { return m_hWnd == other.m_hWnd; }
  bool operator!=(const CWnd& other) const { return m_hWnd != other.m_hWnd; }

  // The object bound to the window, or else a temporary wrapper kept by the
  // calling thread. Null for no window.
  static CWnd* FromHandle(HWND hwnd);
  // The bound object only (any thread); null when none.
  static CWnd* FromHandlePermanent(HWND hwnd);

  // Creation. A null class name takes a plain framework class.
  virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      void* context = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                        int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();
  // Binding an existing window to this object.
  BOOL Attach(HWND hwnd);
  HWND Detach();
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  // State.
  BOOL ShowWindow(int cmdShow);
  BOOL EnableToolTips(BOOL enable = TRUE);
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE) {
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
  }
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(LPRECT r) const;
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(LPRECT r) const;
  // Centres on alternate, else on the owner (or parent), else on the work
  // area of the window's monitor, keeping the window inside that work area.
  void CenterWindow(CWnd* alternateOwner = nullptr);
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);

  void SetWindowText(LPCTSTR text) { ::SetWindowTextW(m_hWnd, text); }
  int GetWindowText(LPTSTR buffer, int maxCount) const { return ::GetWindowTextW(m_hWnd, buffer, maxCount); }
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  // WM_SETFONT / WM_GETFONT; the font class comes with the drawing layer.
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  HICON SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const;

  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
  void ValidateRect(LPCRECT rect) { ::ValidateRect(m_hWnd, rect); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(LPCRECT rect = nullptr, HRGN region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, rect, region, flags);
  }
  BOOL SetLayeredWindowAttributes(COLORREF key, BYTE alpha, DWORD flags) {
    return ::SetLayeredWindowAttributes(m_hWnd, key, alpha, flags);
  }

  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr) {
    return ::SetTimer(m_hWnd, id, elapseMs, proc);
  }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, msg, wParam, lParam);
  }
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(m_hWnd, msg, wParam, lParam);
  }

  // Relatives.
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  void SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
  int GetDlgItemText(int id, CString& text) const;
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
  CWnd* SetParent(CWnd* newParent) { return FromHandle(::SetParent(m_hWnd, newParent ? newParent->m_hWnd : nullptr)); }
  CWnd* GetTopLevelParent() const { return FromHandle(::GetAncestor(m_hWnd, GA_ROOT)); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  static CWnd* GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
  CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
  void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
  CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
  static CWnd* GetCapture() { return FromHandle(::GetCapture()); }

  // Menus: a temporary object for the window menu; the menu bar.
  CMenu* GetSystemMenu(BOOL revert) const;
  CMenu* GetMenu() const;
  BOOL SetMenu(CMenu* menu);

  // Dialog data exchange (DoDataExchange).
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  // Message handling, overridable.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Sees each message of this window (and its children) before it is
  // dispatched, on the window's thread; TRUE swallows it.
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A notification from the parent about this control (WM_COMMAND,
  // WM_DRAWITEM, WM_CTLCOLOR...); the default reflects it into this
  // control's message map as WM_REFLECT_BASE + message.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
  // The window is bound to this object but its procedure not yet replaced.
  virtual void PreSubclassWindow();
  // After the window is gone and the object unbound: the last call.
  virtual void PostNcDestroy();
  virtual void DoDataExchange(CDataExchange* dx);

  // Runs a modal loop on this thread until EndModalLoop, a quit message or
  // the window's end; returns the modal result. Loops nest, and each
  // dispatches every message of the thread.
  int RunModalLoop(DWORD flags = 0);
  // Callable from any thread.
  virtual void EndModalLoop(int result);
  virtual BOOL ContinueModal();

  // The handlers of the standard message-map entries: the default handling
  // of the message being dispatched.
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnDestroy();
  afx_msg void OnClose();
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnMove(int x, int y);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnRButtonDown(UINT flags, CPoint point);
  afx_msg void OnRButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnGetMinMaxInfo(MINMAXINFO* info);
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnKeyUp(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnChar(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);
  afx_msg BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data);
  afx_msg void OnHotKey(UINT id, UINT modifiers, UINT vk);
  afx_msg void OnSizing(UINT edge, LPRECT rect);
  afx_msg void OnNcLButtonUp(UINT hitTest, CPoint point);
  afx_msg void OnWindowPosChanged(WINDOWPOS* pos);
  afx_msg void OnDropFiles(HDROP drop);
  // WM_CTLCOLOR*: the control's own (reflected) colours, else the default ones.
  afx_msg HBRUSH OnCtlColor(class CDC* dc, CWnd* wnd, UINT ctlColor);

 protected:
  // Default handling of the message now being dispatched to this window.
  LRESULT Default();
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

  WNDPROC m_pfnSuper = nullptr;  // the procedure DefWindowProc calls

 private:
  friend struct AfxWndAccess;
  bool m_temporary = false;
  bool m_inModalLoop = false;
  std::atomic<bool> m_continueModal{false};  // EndModalLoop may run on any thread
  std::atomic<int> m_modalResult{-1};
  std::atomic<DWORD> m_loopThread{0};  // the thread running the modal loop, woken by EndModalLoop

 protected:
  // The loop of RunModalLoop without arming it (DoModal arms it before the
  // window exists, so an EndDialog in OnInitDialog is not lost).
  int RunArmedModalLoop(DWORD flags);
  void ArmModalLoop() { m_continueModal = true, m_modalResult = -1; }
  int ModalResult() const { return m_modalResult; }
};

// Looks up the window object for a message and lets the chain of windows
// from its target upwards (this thread's) pre-translate it.
BOOL AfxPreTranslateMessage(MSG* msg);
// The window procedure of every bound window.
LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
