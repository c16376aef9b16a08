// <shellapi.h>: the shell and COM subset.
#pragma once
#include <windows.h>

// Marks the window as a drop target (WS_EX_ACCEPTFILES); nothing is ever
// dropped here.
inline void DragAcceptFiles(HWND hwnd, BOOL accept) {
  const LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
  SetWindowLongW(hwnd, GWL_EXSTYLE, accept ? ex | WS_EX_ACCEPTFILES : ex & ~WS_EX_ACCEPTFILES);
}
