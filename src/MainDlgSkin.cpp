/*
 * Answers display questions for the main window, such as a window's DPI scale and the rectangle of
 * the monitor it is on.
 */
#include "MainDlgSkin.h"

bool PlayLoadingPicture(LoadingPictureCtrl&, const std::wstring&, COLORREF) { return false; }

void SetSkinButtonPictures(SkinButtonCtrl&, const std::wstring&, const wchar_t*, const wchar_t*) {}

void StartDrawing(ULONG_PTR* token) { *token = 0; }
void StopDrawing(ULONG_PTR) {}

double WindowScreenScale(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 96;
  // 96 DPI is scale 1.0, so 144 gives 1.5; a DPI of 0 from a failed query is raised to 1.0.
  double scale = dpi / 96.0;
  return scale < 1.0 ? 1.0 : scale;
}

bool WindowMonitorRect(HWND hwnd, RECT* out, bool workArea) {
  if (!hwnd || !IsWindow(hwnd)) return false;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return false;
  *out = workArea ? info.rcWork : info.rcMonitor;
  return true;
}

COLORREF ButtonFaceColor() { return SkinRgb(240, 240, 240); }
