// <shellapi.h>: the shell and COM subset.
#pragma once
#include <windows.h>

// Marks the window as a drop target (WS_EX_ACCEPTFILES); nothing is ever
// dropped here.
inline void DragAcceptFiles(HWND hwnd, BOOL accept) {
  const LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
  SetWindowLongW(hwnd, GWL_EXSTYLE, accept ? ex | WS_EX_ACCEPTFILES : ex & ~WS_EX_ACCEPTFILES);
}

// Files dropped on a window: WM_DROPFILES carries the HDROP in wParam.
// Index 0xFFFFFFFF gives the count; a null buffer the length of the path
// (without its terminator); otherwise the path is copied, cut to size - 1
// characters, and the copied length returned. 0 for an unknown handle.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
// Releases the handle; it is unknown afterwards.
void DragFinish(HDROP drop);
