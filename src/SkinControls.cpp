/*
 * Handles window messages on behalf of skinned dialogs and buttons, in free functions that keep no
 * state between calls. A dialog passes its creation and key messages through here, and a button
 * its painting and mouse tracking. Each function works on the window or message it is given and
 * leaves further action to the caller.
 */
#include "SkinControls.h"

#include <dwmapi.h>

#include "LoadSettings.h"
#include "common/commonfun/SystemFacts.h"

int OnCreateRoundCorners(CWnd* wnd, LPCREATESTRUCTW createStruct) {
  if (wnd->CWnd::OnCreate(createStruct) == -1) return -1;
  if (g_osVersionCode >= kOsVersionWindows11 && ::IsWindow(wnd->GetSafeHwnd())) {
    DWORD preference = DWMWCP_ROUND;
    DwmSetWindowAttribute(wnd->GetSafeHwnd(), DWMWA_WINDOW_CORNER_PREFERENCE, &preference, sizeof(preference));
  }
  return 0;
}

BOOL IsFilteredDialogKey(const MSG* msg) {
  return msg && msg->message == WM_KEYDOWN &&
         (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_SPACE);
}

void PaintOwnerDrawButton(CButton* button) {
  HWND hwnd = button->GetSafeHwnd();
  PAINTSTRUCT ps;
  // BeginPaint also validates the update region; without it Windows would keep sending WM_PAINT.
  HDC dc = ::BeginPaint(hwnd, &ps);
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(::GetDlgCtrlID(hwnd));
  item.itemAction = ODA_DRAWENTIRE;
  const UINT state = button->GetState();
  item.itemState = ((state & BST_PUSHED) ? ODS_SELECTED : 0) | ((state & BST_FOCUS) ? ODS_FOCUS : 0);
  item.hwndItem = hwnd;
  item.hDC = dc;
  ::GetClientRect(hwnd, &item.rcItem);
  HWND parent = ::GetParent(hwnd);
  if (!parent || !::SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item)))
    button->DrawItem(&item);
  ::EndPaint(hwnd, &ps);
}

bool TrackHoverAndLeave(HWND hwnd, DWORD hoverTime) {
  TRACKMOUSEEVENT tme{};
  tme.cbSize = sizeof(tme);
  // Tracking ends once the requested message has been delivered, so the caller has to ask again
  // for the next hover or leave.
  tme.dwFlags = TME_HOVER | TME_LEAVE;
  tme.hwndTrack = hwnd;
  tme.dwHoverTime = hoverTime;
  return TrackMouseEvent(&tme) != FALSE;
}

void InvalidateParentArea(CWnd* control) {
  HWND parent = ::GetParent(control->GetSafeHwnd());
  if (!parent) return;
  RECT r{};
  ::GetWindowRect(control->GetSafeHwnd(), &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&r), 2);
  ::InvalidateRect(parent, &r, TRUE);
}

LRESULT FrameHitTest(const RECT& r, POINT p, int edge, int corner) {
  if (p.x <= r.left + edge) return HTLEFT;
  // Stops short of the bottom edge, as the bottom test stops short of the right one, so their
  // shared square reaches the last test. In a window from 0,0 to 100,100 with edge 4 and corner
  // 10, point 98,98 gives HTBOTTOMRIGHT, 6,6 HTTOPLEFT and 2,2 HTLEFT.
  if (p.x >= r.right - edge && p.y < r.bottom - edge) return HTRIGHT;
  if (p.y <= r.top + edge) return HTTOP;
  if (p.y >= r.bottom - edge && p.x < r.right - edge) return HTBOTTOM;
  if (p.x <= r.left + corner && p.y <= r.top + corner) return HTTOPLEFT;
  if (p.x >= r.right - corner && p.y <= r.top + corner) return HTTOPRIGHT;
  if (p.x <= r.left + corner && p.y >= r.bottom - corner) return HTBOTTOMLEFT;
  if (p.x >= r.right - edge && p.y >= r.bottom - edge) return HTBOTTOMRIGHT;
  return HTNOWHERE;
}
