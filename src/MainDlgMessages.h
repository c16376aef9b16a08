// The window messages the main window receives, one value each; senders
// include this rather than the window's class.
#pragma once
#include <windows.h>

// Sent by a preview: wParam a key of PreviewNoticeTexts().
inline constexpr UINT WM_PREW_NOTIFY = WM_USER + 1000;
// The tray icon's callback: lParam the mouse message.
inline constexpr UINT WM_TRAY_NOTIFY = WM_USER + 1003;
// Posted by the title bar: wParam a TitleBarCommand.
inline constexpr UINT WM_TITLEBAR_CMD = WM_USER + 1007;
// Posted by a capture graph that ended by itself (lParam: its
// LocalMediaKind).
inline constexpr UINT WM_MEDIA_GRAPH_EVENT = WM_USER + 1020;
// Posted by other threads, wParam a CMainDlg::TitleBarRequest: the title bar
// is the window thread's only.
inline constexpr UINT kTitleBarRequestMessage = WM_USER + 1040;
// Posted by a second instance of the program: show yourself.
inline constexpr UINT WM_SHOW_MAIN_WINDOW = WM_USER + 130;

// The title bar's buttons, as WM_TITLEBAR_CMD's wParam.
enum TitleBarCommand : WPARAM { kTitleBarBack = 1, kTitleBarClose = 2 };
