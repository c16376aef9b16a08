// What the main window and its title bar take from the drawing layer: the
// skinned controls, the drawing library's start and end, and the display
// scale. The framework's plain controls stand in until the skinned ones exist.
#pragma once
#include <afxwin.h>
#include <windows.h>

#include <string>

using LoadingPictureCtrl = CStatic;  // the animated loading picture
using SkinButtonCtrl = CButton;      // the picture buttons

// Loads the picture file into the control and starts it on the background
// colour; false when the picture is missing or does not load.
bool PlayLoadingPicture(LoadingPictureCtrl& picture, const std::wstring& path, COLORREF background);
// Sets the button's normal and active pictures from the folder.
void SetSkinButtonPictures(SkinButtonCtrl& button, const std::wstring& dir, const wchar_t* normal,
                           const wchar_t* active);

void StartDrawing(ULONG_PTR* token);
void StopDrawing(ULONG_PTR token);

// The window's DPI scale, at least 1.0.
double WindowScreenScale(HWND hwnd);
// The work area (or the whole rectangle) of the monitor nearest the window;
// false for a missing window.
bool WindowMonitorRect(HWND hwnd, RECT* out, bool workArea);

constexpr COLORREF SkinRgb(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
// The system colour of button faces, the dialogs' own background.
COLORREF ButtonFaceColor();
