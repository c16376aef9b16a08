// Repainting and the look of a window without a display. An invalidated
// window gets one WM_PAINT from its thread's loop once it is visible (after
// posted messages, before timers); showing or resizing a window invalidates
// it. Layered-window attributes and window icons are kept and reported.
// BeginPaint (GDI side) validates the window through ValidateRect.
#pragma once
#include "win32/base.h"
#include "win32/window.h"

struct HRGN__;
typedef HRGN__* HRGN;
typedef DWORD COLORREF;

#define WM_GETICON 0x007F
#define ICON_SMALL 0
#define ICON_BIG 1
#define ICON_SMALL2 2

#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
#define RDW_NOFRAME 0x0800

// The whole window is invalidated or validated whatever the rectangle; a
// null window does nothing.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT now when the window is invalid and visible.
BOOL UpdateWindow(HWND hwnd);
// RDW_INVALIDATE, RDW_VALIDATE (RDW_ALLCHILDREN for the children too) and
// RDW_UPDATENOW; the region is not looked at.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
// Whether the window is invalid; the rectangle is then its client area.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);

#define LWA_COLORKEY 0x00000001
#define LWA_ALPHA 0x00000002
// Needs WS_EX_LAYERED (ERROR_INVALID_PARAMETER otherwise); kept per window.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);

typedef struct tagMINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
} MINMAXINFO, *PMINMAXINFO, *LPMINMAXINFO;
