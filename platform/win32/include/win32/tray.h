// Notification-area (tray) icons: kept per window and id, never shown. The
// test side (win32/test/tray.h) reads them and delivers the user's clicks as
// the icon's callback message.
#pragma once
#include "win32/base.h"
#include "win32/window.h"

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIF_GUID 0x00000020
#define NIF_REALTIME 0x00000040
#define NIF_SHOWTIP 0x00000080

#define NIS_HIDDEN 0x00000001
#define NIS_SHAREDICON 0x00000002

#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003
#define NIIF_USER 0x00000004

#define NOTIFYICON_VERSION 3
#define NOTIFYICON_VERSION_4 4
#define NIN_SELECT (WM_USER + 0)
#define NIN_KEYSELECT (WM_USER + 1)
#define NIN_BALLOONSHOW (WM_USER + 2)
#define NIN_BALLOONHIDE (WM_USER + 3)
#define NIN_BALLOONTIMEOUT (WM_USER + 4)
#define NIN_BALLOONUSERCLICK (WM_USER + 5)

typedef struct _NOTIFYICONDATAW {
  DWORD cbSize;  // any value is taken: callers set the 32-bit size (956) as well as sizeof
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

// An icon is known by its window and uID. NIM_ADD fails for an icon that
// exists; NIM_MODIFY, NIM_DELETE, NIM_SETVERSION and NIM_SETFOCUS for one that
// does not. The uFlags say which members are taken.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

#ifdef UNICODE
#define NOTIFYICONDATA NOTIFYICONDATAW
#define Shell_NotifyIcon Shell_NotifyIconW
#endif
