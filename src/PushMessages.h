// The core library's push messages: the render windows' procedure queues
// them, one consumer thread dispatches them.
#pragma once
#include <windows.h>

class CMainDlg;

// The consumer thread's body; returns once g_bAppRunning is clear.
void ConsumePushMessages(CMainDlg* dlg);
// Window procedure of the "PrewndClass" render windows.
LRESULT CALLBACK PrewndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
