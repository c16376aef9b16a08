// Test side of the tray: the icons as they stand, every call made, and the
// user's clicks on an icon.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace win32test {
struct TrayIcon {
  HWND hwnd;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::wstring tip;
  DWORD state;
  UINT version;
  std::wstring infoTitle;
  std::wstring info;
};
// In the order they were added.
std::vector<TrayIcon> TrayIcons();

struct TrayCall {
  DWORD message;  // NIM_*
  HWND hwnd;
  UINT id;
  UINT flags;
  DWORD cbSize;
  BOOL ok;
};
std::vector<TrayCall> TrayCalls();

// Posts the icon's callback message as the shell does when the user acts on
// it: wParam uID and lParam the mouse message (WM_LBUTTONDOWN, ...); from
// NOTIFYICON_VERSION_4 on, wParam the point and lParam the message and uID.
// FALSE when there is no such icon, it has no callback message or its window
// is gone.
BOOL ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage, POINT at = {0, 0});

// Removes every icon and forgets the calls.
void ResetTray();
}  // namespace win32test
