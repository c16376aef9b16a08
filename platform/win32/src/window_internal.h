// Internal: windows, thread message queues and timers. No window procedure is
// ever called with one of their locks held.
//
// Locks, in the order they are taken:
//   KernelLock   the state of every window (rect, style, text, relatives,
//                z-order, repaint) and of kernel objects, so a message wait
//                can also wait on kernel objects
//   ThreadQueue::lock  one thread's messages, timers and focus; never two
//                queues' locks at once
//   window table shard  the handle-to-window map, innermost
// The paths a window's messages take (post, send, get, dispatch) need only
// the queue's lock and a shard's, so threads do not wait on one another's.
#pragma once
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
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
  bool started = false;  // under the receiver's queue lock
  bool done = false;     // done and result: under the sender's queue lock
  LRESULT result = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  uint64_t due = 0;
  TIMERPROC proc = nullptr;
};

struct Window;

struct ThreadQueue {
  DWORD tid = 0;
  std::mutex lock;             // guards what follows but dirty
  std::condition_variable cv;  // the owner thread is the only one that waits on it
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;  // of this thread's windows and its thread timers
  bool quit = false;
  int quitCode = 0;
  HWND focus = nullptr;
  int paintPending = 0;  // the size of dirty; changed under both locks
  uint64_t arrivals = 0;  // messages and invalidations queued so far, so a look that let go of the lock sees news
  std::vector<Window*> dirty;  // KernelLock: windows of this thread whose needsPaint is set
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
  std::atomic<WNDPROC> proc{nullptr};  // read without a lock by every message
  bool gone = false;                   // under its queue's lock: out of the table, takes no more messages
  WindowState state = WindowState::Creating;
  uint64_t order = 0;  // creation order, also across processes
  int64_t z = 0;       // place among its siblings: the lowest is on top
  std::wstring text;
  RECT rect{};  // parent's client coordinates for a child, screen otherwise
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // null for a top-level window
  std::vector<Window*> children;  // live ones, in no order; a window leaves its parent's list when forgotten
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
// The live windows pred accepts; pred runs under a shard's lock and takes none.
std::vector<std::shared_ptr<Window>> WindowsWhereLocked(const std::function<bool(const Window&)>& pred);
void ForgetWindowLocked(Window& w);                    // the window is gone: timers, posted messages, table

// Z-order. The siblings under parent (null: the top-level windows), top
// first; top-most windows stay above the others.
std::vector<Window*> ZOrderLocked(HWND parent);
// The windows whose parent is parent (null: the top-level and message-only
// windows), in no order.
const std::vector<Window*>& ChildrenLocked(HWND parent);
void RaiseLocked(Window& w);            // to the top of its band
void RaiseTopLevelLocked(Window& w);    // its top-level window, as activation does

// Lock not held.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid);
std::shared_ptr<Window> LookupWindow(HWND hwnd);  // takes only the table's shard
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Marks a sent message done with its result and wakes its sender.
void CompleteSent(SentMessage& s, LRESULT result);
// Destroys a window of the calling thread, or asks its thread to.
void DestroyAnyThreadWindow(HWND hwnd);
// Sent to a window's thread to have it destroy the window there.
constexpr UINT kDestroyRequest = 0xFFFF0001u;

// Repaint state (paint.cpp). KernelLock held, the queue's not.
void SetNeedsPaintLocked(Window& w, bool needs);
bool VisibleLocked(const Window& w);
// The oldest window of the queue that is due a WM_PAINT and matches the
// filter; the queue's lock may be held too.
std::shared_ptr<Window> PaintDueLocked(ThreadQueue& q, HWND filter);

// The predefined control classes besides "STATIC", and "STATIC" itself (controls.cpp).
std::vector<WNDCLASSEXW> PredefinedControlClasses();
// Whether msg is one of the messages from WM_USER on that a predefined class
// defines for itself (a tool tip's, the dialog's DM_ codes): their
// parameters point into the caller's memory.
bool PredefinedClassMessage(const std::wstring& className, UINT msg);
// The cursor position; takes no lock.
POINT CursorPos();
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
