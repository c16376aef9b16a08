// Test side of the low-level hooks: keyboard and mouse events as the system
// delivers them, to each installed hook on its own thread.
#pragma once
#include <windows.h>

namespace win32test {
// Runs the newest low-level keyboard hook with HC_ACTION, the message
// (WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP) and a KBDLLHOOKSTRUCT of
// vkCode and flags; the hook's thread must be in a message wait. A hook that
// does not answer within timeoutMs of real time is skipped, as the system
// does. Returns the chain's result, or 0 without a hook.
LRESULT InjectLowLevelKey(UINT message, DWORD vkCode, DWORD flags = 0, DWORD timeoutMs = 2000);
// The same for the low-level mouse hooks: the message (WM_MOUSEMOVE,
// WM_LBUTTONUP, ...) and a MSLLHOOKSTRUCT of pt (screen) and mouseData. When
// no hook swallows the event (the chain returns 0), the cursor then stands at
// pt, as after the system moved it.
LRESULT InjectLowLevelMouse(UINT message, POINT pt, DWORD mouseData = 0, DWORD timeoutMs = 2000);
// How many hooks of that kind are installed (threads that ended take theirs).
int InstalledHookCount(int idHook);
}  // namespace win32test
