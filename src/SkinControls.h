// Behaviour shared by the skinned controls and dialogs.
#pragma once
#include <afxwin.h>

// Asks the desktop window manager for rounded corners from Windows 11 on,
// after the default creation; -1 when that fails. Dialogs call it from their
// OnCreate.
int OnCreateRoundCorners(CWnd* wnd, LPCREATESTRUCTW createStruct);
// The key filter of the skinned dialogs: TRUE (swallow) for a key-down of
// Enter, Esc or Space, so none of them closes the dialog or presses a button.
BOOL IsFilteredDialogKey(const MSG* msg);

// An owner-drawn button's paint: its parent gets WM_DRAWITEM with a DC on
// the button (drawn by the button itself when the parent does not answer).
void PaintOwnerDrawButton(CButton* button);
// Asks for WM_MOUSEHOVER after hoverTime milliseconds and for WM_MOUSELEAVE;
// true when the window is tracked.
bool TrackHoverAndLeave(HWND hwnd, DWORD hoverTime);
// Has the parent repaint (with erasing) the area under the control.
void InvalidateParentArea(CWnd* control);
// The sizing zone of a borderless frame under a screen point: the edges
// (edge pixels thick) first, then the corners (corner pixels), HTNOWHERE
// elsewhere.
LRESULT FrameHitTest(const RECT& window, POINT point, int edge, int corner);
