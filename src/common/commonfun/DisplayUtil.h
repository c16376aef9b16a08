// Screen geometry, the DPI scale of a window's monitor and painters that
// draw an image or text into a window through an off-screen bitmap, so the
// owner-drawn windows do not flicker.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Monitor (or work-area) rectangles sorted by their left edge; false when no
// monitor is found.
bool GetMonitorRects(std::vector<RECT>& rects, bool workArea);
// Work area of the monitor nearest the desktop window.
bool GetDesktopWorkArea(RECT& rect);
// The monitor nearest the window; false for a missing or invalid window.
bool GetWindowMonitorRect(HWND hwnd, RECT& rect, bool workArea);
// 1.0 at 96 dpi, never below 1.0.
double GetScreenScale(HWND hwnd);
// The browser zoom level matching the scale: ln(scale) / ln(1.2).
double GetDpiZoomLevel(HWND hwnd);

// rect is in client coordinates; colours are ARGB. The image is stretched
// over the whole rectangle; a missing file paints the background and a
// one-pixel outline of it.
bool DrawImageToWindow(HWND hwnd, const RECT& rect, const std::wstring& imagePath, DWORD backColor);
// Wrapped text in "微软雅黑" (size in pixels), lines font size + 2 apart.
bool DrawTextToWindow(HWND hwnd, const RECT& rect, const std::wstring& text, int fontSize, DWORD textColor,
                      DWORD backColor, int center);
// One line; ends in "..." when the text does not fit.
bool DrawTextEllipsisToWindow(HWND hwnd, const RECT& rect, const std::wstring& text, int fontSize, DWORD textColor,
                              DWORD backColor, int center);
