// <dwmapi.h>: window attributes of the desktop window manager, kept per
// window. Attributes that Windows 11 introduced fail with E_INVALIDARG while
// the configured Windows version is older (build below 22000).
#pragma once
#include <windows.h>

enum DWMWINDOWATTRIBUTE {
  DWMWA_NCRENDERING_ENABLED = 1,
  DWMWA_NCRENDERING_POLICY = 2,
  DWMWA_TRANSITIONS_FORCEDISABLED = 3,
  DWMWA_USE_IMMERSIVE_DARK_MODE = 20,
  DWMWA_WINDOW_CORNER_PREFERENCE = 33,
  DWMWA_BORDER_COLOR = 34,
  DWMWA_CAPTION_COLOR = 35,
  DWMWA_TEXT_COLOR = 36,
  DWMWA_SYSTEMBACKDROP_TYPE = 38,
};

enum DWM_WINDOW_CORNER_PREFERENCE {
  DWMWCP_DEFAULT = 0,
  DWMWCP_DONOTROUND = 1,
  DWMWCP_ROUND = 2,
  DWMWCP_ROUNDSMALL = 3,
};

#define E_HANDLE ((HRESULT)0x80070006L)

// At most 16 bytes of value; E_HANDLE for no window.
HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size);
// What was set (zeros when nothing was).
HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, PVOID value, DWORD size);
