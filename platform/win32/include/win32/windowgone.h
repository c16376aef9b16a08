// Between the window system and the drawing layer, which keeps pixels per
// window.
#pragma once
#include <windows.h>

namespace win32 {
// The drawing layer lets go of a window's pixels through this, set once; it
// is called on the destroying thread once the window is gone.
void SetWindowGoneHandler(void (*gone)(HWND));
}  // namespace win32
