// Monitors and screen metrics without a display: the monitors are a setting
// of this layer (one 1920 x 1080 monitor at 96 dpi with a 40-pixel task bar at
// the bottom unless a test sets others, win32/test/monitor.h).
#pragma once
#include "win32/base.h"
#include "win32/window.h"

struct HMONITOR__;
typedef HMONITOR__* HMONITOR;
struct HDC__;
typedef HDC__* HDC;

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
#define CCHDEVICENAME 32
#define USER_DEFAULT_SCREEN_DPI 96

typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

typedef struct tagMONITORINFOEXW : public tagMONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
} MONITORINFOEXW, *LPMONITORINFOEXW;

typedef BOOL(CALLBACK* MONITORENUMPROC)(HMONITOR, HDC, LPRECT, LPARAM);

// The monitor with the largest share of the window (or rectangle), else the
// nearest one or none or the primary one, as the flags say. A minimised
// window is placed by its rectangle as it is.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
// cbSize must be that of MONITORINFO or MONITORINFOEXW.
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// Every monitor meeting the clip rectangle (all without one), in set-up
// order; a device context is not supported and fails.
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC proc, LPARAM data);
// The effective DPI of the window's monitor; 0 for no window.
UINT GetDpiForWindow(HWND hwnd);
UINT GetDpiForSystem();

#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFREQUENCY 0x00400000L
#define DM_POSITION 0x00000020L

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL;

// The display-mode fields the system reads.
typedef struct _devicemodeW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  POINTL dmPosition;
  DWORD dmDisplayOrientation;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

// The current mode of a monitor named by its device ("\\.\DISPLAY1" ...; null
// is the primary one). Only ENUM_CURRENT_SETTINGS and ENUM_REGISTRY_SETTINGS.
BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNum, LPDEVMODEW devMode);

#define SPI_GETWORKAREA 0x0030
// SPI_GETWORKAREA only: the primary monitor's work area into a RECT.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);

// Screen metrics of GetSystemMetrics (sysinfo.h), at 96 dpi.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80

#ifdef UNICODE
#define MONITORINFOEX MONITORINFOEXW
#define GetMonitorInfo GetMonitorInfoW
#define DEVMODE DEVMODEW
#define EnumDisplaySettings EnumDisplaySettingsW
#define SystemParametersInfo SystemParametersInfoW
#endif
