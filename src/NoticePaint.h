// Small drawing and cursor helpers shared by the message box and the
// announcement window.
#pragma once
#include <windows.h>

inline void FillSolid(HDC dc, int l, int t, int r, int b, COLORREF color) {
  RECT rc{l, t, r, b};
  HBRUSH brush = ::CreateSolidBrush(color);
  ::FillRect(dc, &rc, brush);
  ::DeleteObject(brush);
}

inline void HandCursor() { ::SetCursor(::LoadCursorW(nullptr, IDC_HAND)); }
