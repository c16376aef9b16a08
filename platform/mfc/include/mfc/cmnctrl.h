// The common-control classes of the framework that the program uses: the
// tool tip (over the win32 layer's "tooltips_class32", which shows nothing).
#pragma once
#include <commctrl.h>

#include "mfc/wnd.h"

class CToolTipCtrl : public CWnd {
  DECLARE_DYNAMIC(CToolTipCtrl)
 public:
  CToolTipCtrl() = default;
  // A top-most pop-up owned by parent's window.
  BOOL Create(CWnd* parent, DWORD style = 0);
  void Activate(BOOL activate) { ::SendMessageW(m_hWnd, TTM_ACTIVATE, activate, 0); }
  void SetTipTextColor(COLORREF color) { ::SendMessageW(m_hWnd, TTM_SETTIPTEXTCOLOR, color, 0); }
  COLORREF GetTipTextColor() const { return static_cast<COLORREF>(::SendMessageW(m_hWnd, TTM_GETTIPTEXTCOLOR, 0, 0)); }
  void SetDelayTime(UINT delayMs) { ::SendMessageW(m_hWnd, TTM_SETDELAYTIME, TTDT_AUTOMATIC, MAKELPARAM(delayMs, 0)); }
  int GetDelayTime(DWORD duration) const {
    return static_cast<int>(::SendMessageW(m_hWnd, TTM_GETDELAYTIME, duration, 0));
  }
  void RelayEvent(LPMSG msg) { ::SendMessageW(m_hWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg)); }
  // A tool for the window (its parent owns it), with its text.
  BOOL AddTool(CWnd* wnd, LPCTSTR text) {
    if (!wnd || !wnd->m_hWnd) return FALSE;
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = ::GetParent(wnd->m_hWnd);
    ti.uId = reinterpret_cast<UINT_PTR>(wnd->m_hWnd);
    ti.lpszText = const_cast<LPWSTR>(text);
    return static_cast<BOOL>(::SendMessageW(m_hWnd, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  }
  int GetToolCount() const { return static_cast<int>(::SendMessageW(m_hWnd, TTM_GETTOOLCOUNT, 0, 0)); }
  void GetText(CString& text, CWnd* wnd) const {
    wchar_t buffer[80] = {};
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND;
    ti.uId = wnd ? reinterpret_cast<UINT_PTR>(wnd->m_hWnd) : 0;
    ti.lpszText = buffer;
    ::SendMessageW(m_hWnd, TTM_GETTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    text = buffer;
  }
};
