// Test side of windows and messages: pump the calling thread's queue, inject
// messages as the system would, fail posts and timers on demand, and keep a
// journal of what was posted and sent.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

namespace win32test {

// Dispatches the calling thread's messages until pred() holds or timeoutMs of
// real time passed (the virtual clock does not count). Returns pred()'s last value.
bool PumpMessagesUntil(const std::function<bool()>& pred, DWORD timeoutMs);
// Dispatches what is ready for the calling thread now; returns how many.
int PumpPendingMessages();

// Posts a message to a window as the system does (hot keys, power
// broadcasts): neither journalled nor subject to FailNextPosts.
BOOL InjectMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A left-button press at a screen point of a top-level window, as the system
// delivers it: the cursor moves there, WM_NCHITTEST decides, and the window
// gets WM_NCLBUTTONDOWN (the hit code, the screen point) or, on the client
// area, WM_LBUTTONDOWN (the client point). Returns the hit code.
LRESULT PressMouseAt(HWND hwnd, POINT screen);
// The next frame drag (WM_SYSCOMMAND SC_SIZE reaching DefWindowProc) moves
// the cursor from the press point to `to` and releases the button there.
// Without a script the drag ends at once, as for a button already released.
void ScriptFrameDrag(POINT to);

// The next count PostMessage/PostThreadMessage calls fail with error.
void FailNextPosts(int count, DWORD error = ERROR_NOT_ENOUGH_QUOTA);
// The next count SetTimer calls made on thread threadId (the calling one
// unless named) fail; other threads' timers are set meanwhile.
void FailNextTimers(int count, DWORD threadId = GetCurrentThreadId());

// Makes any handle the foreground window, also one that is no window of
// this process (another program in front).
void SetForegroundWindowRaw(HWND hwnd);

enum class MessageKind { Post, PostThread, Send, SendNotify };
struct MessageRecord {
  MessageKind kind;
  HWND hwnd;       // null for thread messages
  DWORD toThread;  // for thread messages
  DWORD fromThread;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  BOOL ok;
};
// Journal of PostMessage, PostThreadMessage, SendMessage(Timeout) and
// SendNotifyMessage calls while it is on.
void StartMessageJournal();
void StopMessageJournal();
std::vector<MessageRecord> TakeMessageJournal();

}  // namespace win32test
