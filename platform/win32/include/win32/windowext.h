// More window functions: coordinates, relatives and activation; and two
// functions beyond Win32 that the window framework builds on.
#pragma once
#include <functional>
#include <string>

#include "win32/base.h"
#include "win32/window.h"

// A window has no frame here: its client area is its whole rectangle.
BOOL ClientToScreen(HWND hwnd, LPPOINT point);
BOOL ScreenToClient(HWND hwnd, LPPOINT point);
// Null stands for the screen. Returns the offset (low word x, high word y).
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
// Siblings in z-order, top first. New top-level windows come on top, new
// children below their older siblings.
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetTopWindow(HWND hwnd);

typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
// Every descendant, parents before their children, in creation order.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
BOOL IsChild(HWND parent, HWND hwnd);

#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3
HWND GetAncestor(HWND hwnd, UINT flags);

// The desktop: a hidden window over the primary monitor, made on first use
// and served by a thread of this layer.
HWND GetDesktopWindow();

// The active window of the calling thread: one of its top-level windows.
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL BringWindowToTop(HWND hwnd);
// ShowWindow carried out by the window's own thread; the caller does not wait.
BOOL ShowWindowAsync(HWND hwnd, int cmdShow);

namespace win32 {
// Called on the creating thread for every window it creates while the hook
// is set, after the window exists and before WM_NCCREATE (the window
// framework subclasses its windows here). An empty function removes it.
void SetThreadCreateHook(std::function<void(HWND)> hook);
// DestroyWindow that also works for a window of another thread: that thread
// destroys it while the caller waits.
BOOL DestroyWindowFromAnyThread(HWND hwnd);
// The drawing layer paints the text of the predefined "STATIC" control
// through this, set once; until then a static's WM_PAINT draws nothing.
void SetStaticControlPainter(void (*paint)(HWND));
// Windows of the class take no message from other processes: a framework's
// window whose codes are its own, as a predefined class keeps its own. The
// class name compares as class names do (case-insensitively).
void KeepClassFromOtherProcesses(const std::wstring& className);
}  // namespace win32
