// Internal: windows, thread message queues and timers. All of it is guarded by
// KernelLock, so a message wait can also wait on kernel objects; no window
// procedure is ever called with that lock held.
#pragma once
#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kobject.h"

namespace win32::detail {

struct ThreadQueue;

// A message sent to a window of another thread; the sender waits on its own
// queue's condition until done (no sender for SendNotifyMessage).
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<ThreadQueue> sender;
  bool started = false;
  bool done = false;
  LRESULT result = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  uint64_t due = 0;
  TIMERPROC proc = nullptr;
};

struct ThreadQueue {
  DWORD tid = 0;
  bool alive = true;
  std::condition_variable cv;  // the owner thread is the only one that waits on it
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;  // of this thread's windows and its thread timers
  bool quit = false;
  int quitCode = 0;
  HWND focus = nullptr;
  int paintPending = 0;  // windows of this thread whose needsPaint is set
};

struct WindowClass {
  std::wstring name;
  ATOM atom = 0;
  WNDCLASSEXW wc{};
  int windows = 0;
};

enum class WindowState { Creating, Alive, Destroying };

struct Window {
  HWND handle = nullptr;
  DWORD tid = 0;
  std::shared_ptr<ThreadQueue> queue;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  WindowState state = WindowState::Creating;
  uint64_t order = 0;  // creation order: newest is on top
  std::wstring text;
  RECT rect{};  // parent's client coordinates for a child, screen otherwise
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // null for a top-level window
  HWND owner = nullptr;
  bool messageOnly = false;
  HINSTANCE instance = nullptr;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  std::vector<unsigned char> extra;
  bool needsPaint = false;        // invalidated; WM_PAINT comes once it is visible
  RECT normalRect{};              // the rectangle to restore from maximised or minimised
  bool restoreMaximized = false;  // minimised from maximised: SW_RESTORE maximises again
  RECT reported{};                // the place and size WM_MOVE and WM_SIZE last told
  WPARAM reportedSizeType = SIZE_RESTORED;
};

// All below: KernelLock held.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd);
std::vector<std::shared_ptr<Window>> WindowsLocked();  // every live window
void ForgetWindowLocked(Window& w);                    // the window is gone: timers, posted messages, table
std::shared_ptr<ThreadQueue> QueueOfLocked(DWORD tid);

// Lock not held.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<Window> LookupWindow(HWND hwnd);
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Destroys a window of the calling thread, or asks its thread to.
void DestroyAnyThreadWindow(HWND hwnd);
// Sent to a window's thread to have it destroy the window there.
constexpr UINT kDestroyRequest = 0xFFFF0001u;

// Repaint state (paint.cpp). Lock held.
void SetNeedsPaintLocked(Window& w, bool needs);
bool VisibleLocked(const Window& w);
// The oldest window of the queue that is due a WM_PAINT and matches the filter.
std::shared_ptr<Window> PaintDueLocked(ThreadQueue& q, HWND filter);

// The predefined control classes besides "STATIC", and "STATIC" itself (controls.cpp).
std::vector<WNDCLASSEXW> PredefinedControlClasses();
// The cursor position; under KernelLock.
POINT CursorPosLocked();
WNDCLASSEXW StaticControlClass();
// WM_SETICON and WM_GETICON of DefWindowProc (resources.cpp).
LRESULT WindowIconMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the calling thread's creation hook, if one is set (windowext.cpp).
void RunCreateHook(HWND hwnd);
// Where a scripted frame drag ends (win32/test/window.h ScriptFrameDrag);
// false when none is scripted. Takes the script.
bool TakeFrameDragScript(POINT* to);
// Asks a window's thread to show it without waiting (ShowWindowAsync).
constexpr UINT kShowRequest = 0xFFFF0002u;
// Has the receiving thread run one call of a low-level hook (hook.cpp).
constexpr UINT kHookRequest = 0xFFFF0003u;
LRESULT RunHookRequest(LPARAM payload);

// The newest live top-level window (not message-only) whose class name and
// title match without case; a null filter matches every window. Lock held.
std::shared_ptr<Window> TopLevelMatchLocked(const std::wstring* className, const std::wstring* title);

// Windows shared with the user's other processes (window_share.cpp); lock
// not held. Real monotonic nanoseconds, for ordering windows across processes.
uint64_t MonotonicNs();
// Makes this process's top-level windows reachable from the others through
// the objects folder in use now.
void ShareTopLevelWindows();
// A handle that names a window of another process.
bool IsSharedHandle(HWND hwnd);
DWORD SharedWindowProcess(HWND hwnd);
// Whether the other process still has the window, and its thread.
bool SharedWindowThread(HWND hwnd, DWORD* tid);
// Replaces *best when another process has a newer match than *bestOrder.
void FindSharedWindow(const std::wstring* className, const std::wstring* title, HWND* best, uint64_t* bestOrder);
// Queues a plain message for the other process's window; sets the last error.
BOOL PostToSharedWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Messages that carry a pointer the receiver uses during the call only.
bool SyncOnlyMessage(UINT msg);

// Test side hooks.
BOOL PostWithoutChecks(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool TakeInjectedPostFailure(DWORD* error);
bool TakeInjectedTimerFailure();
enum class JournalKind { Post, PostThread, Send, SendNotify };
void Journal(JournalKind kind, HWND hwnd, DWORD toThread, UINT msg, WPARAM wParam, LPARAM lParam, BOOL ok);
HWND& ForegroundLocked();

// Waits on the calling thread's queue for at most realMs milliseconds of real
// time or until something arrives for it.
void WaitOnQueueRealMs(DWORD realMs);

}  // namespace win32::detail
