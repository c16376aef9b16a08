// The check every window makes before it reaches a window another thread may
// have destroyed.
#pragma once
#include <windows.h>

// Whether the handle is set and still names a window.
inline bool IsLiveWindow(HWND hwnd) { return hwnd && ::IsWindow(hwnd); }
