// Low-level hooks: a process-wide chain per kind, newest first. Each hook runs
// on the thread that installed it, reached like a sent message, so it is
// called only while that thread waits for messages.
#include <win32/test/hook.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "window_internal.h"

using namespace win32::detail;

namespace {

// The queue is held weakly: once its thread's queue is gone the pointer expires, and LiveChain
// drops the hook. The thread id decides whether the procedure is called directly or through that
// queue.
struct Hook {
  HHOOK handle;
  int kind;
  HOOKPROC proc;
  DWORD tid;
  std::weak_ptr<ThreadQueue> queue;
};
using Chain = std::vector<Hook>;

struct Hooks {
  std::mutex lock;
  Chain all;  // newest first
  // Starts at 1 so that no hook gets a null handle, which Install uses for failure.
  std::atomic<uintptr_t> next{1};
};
Hooks& H() {
  static auto* h = new Hooks;
  return *h;
}

// One call of one hook of a chain, made on the hook's thread.
struct Call {
  std::shared_ptr<const Chain> chain;
  size_t index;
  int code;
  WPARAM wParam;
  LPARAM lParam;
};
// The call this thread is running, for CallNextHookEx.
thread_local const Call* t_current = nullptr;

// Drops hooks of ended threads, then copies those of the kind asked for. The copy is a snapshot:
// installing or removing hooks during a run does not shift its indexes, and a hook removed
// meanwhile may still be called in that run.
std::shared_ptr<const Chain> LiveChain(int kind) {
  auto chain = std::make_shared<Chain>();
  std::lock_guard<std::mutex> g(H().lock);
  auto& all = H().all;
  all.erase(std::remove_if(all.begin(), all.end(), [](const Hook& h) { return h.queue.expired(); }), all.end());
  for (auto& h : all) {
    if (h.kind == kind) chain->push_back(h);
  }
  return chain;
}

LRESULT RunHere(const Call& call) {
  // Calls nest when a hook passes the event on to another hook of the same thread. Restoring the
  // outer call keeps CallNextHookEx at the right place and leaves no pointer to a finished call.
  const Call* saved = t_current;
  t_current = &call;
  LRESULT r = (*call.chain)[call.index].proc(call.code, call.wParam, call.lParam);
  t_current = saved;
  return r;
}

// Asks the hook's thread to run the call; false when it did not start in time
// or its thread is gone. A call that started is waited for to its end.
bool RunOnOwner(const Call& call, DWORD timeoutMs, LRESULT* result) {
  auto target = (*call.chain)[call.index].queue.lock();
  if (!target) return false;
  auto me = CurrentQueue();
  auto s = std::make_shared<SentMessage>();
  s->message = kHookRequest;
  // The request carries the address of a call on the sender's stack. That is why this function may
  // return only when the call is done or its message has been taken back.
  s->lParam = reinterpret_cast<LPARAM>(&call);
  s->sender = me;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  {
    std::lock_guard<std::mutex> g(target->lock);
    if (!target->alive) return false;
    target->sent.push_back(s);
    ++target->arrivals;
    target->cv.notify_one();
  }
  // The target's lock is released by now, and the two queue locks are not held together at any
  // point here, so two threads sending to each other cannot block on them.
  std::unique_lock<std::mutex> lk(me->lock);
  while (!s->done) {
    if (std::chrono::steady_clock::now() >= deadline) {
      lk.unlock();
      {
        std::lock_guard<std::mutex> g(target->lock);
        // Past the deadline, a call that has not started is withdrawn under the target's lock and
        // reported as not run. One that has started is still using the caller's data, so the loop
        // goes on waiting.
        if (!s->started) {
          auto& pending = target->sent;
          pending.erase(std::remove(pending.begin(), pending.end(), s), pending.end());
          return false;
        }
      }
      lk.lock();
    }
    // Waits at most 1 ms at a time, so the deadline is noticed even when nothing signals this
    // queue.
    me->cv.wait_for(lk, std::chrono::milliseconds(1));
  }
  *result = s->result;
  return true;
}

// The first hook that can be run decides the result; later ones run only if it calls
// CallNextHookEx. Hooks that did not start are skipped, and the timeout applies to each anew:
// three silent threads at 200 ms cost about 600 ms. Zero at the end of the chain means that no
// hook handled the event.
LRESULT RunFrom(std::shared_ptr<const Chain> chain, size_t index, int code, WPARAM wParam, LPARAM lParam,
                DWORD timeoutMs) {
  for (; index < chain->size(); ++index) {
    Call call{chain, index, code, wParam, lParam};
    if ((*chain)[index].tid == GetCurrentThreadId()) return RunHere(call);
    LRESULT r = 0;
    if (RunOnOwner(call, timeoutMs, &r)) return r;
  }
  return 0;
}

HHOOK Install(int idHook, HOOKPROC proc, DWORD threadId) {
  if (idHook != WH_KEYBOARD_LL && idHook != WH_MOUSE_LL) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if (!proc) {
    SetLastError(ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  if (threadId != 0) {  // low-level hooks are global only
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto queue = CurrentQueue();
  HHOOK h = reinterpret_cast<HHOOK>(H().next.fetch_add(1));
  std::lock_guard<std::mutex> g(H().lock);
  H().all.insert(H().all.begin(), Hook{h, idHook, proc, GetCurrentThreadId(), queue});
  return h;
}

}  // namespace

namespace win32::detail {
// The payload is the address put into lParam by RunOnOwner, valid because the sender is still
// waiting.
LRESULT RunHookRequest(LPARAM payload) { return RunHere(*reinterpret_cast<const Call*>(payload)); }
}  // namespace win32::detail

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  return Install(idHook, proc, threadId);
}
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  return Install(idHook, proc, threadId);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> g(H().lock);
  auto& all = H().all;
  auto it = std::find_if(all.begin(), all.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == all.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  all.erase(it);
  return TRUE;
}

// The handle is ignored: the position comes from the call this thread is running, and outside a
// hook the result is 0. The 2000 ms limit applies to each further hook, whatever timeout the event
// was injected with.
LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
  const Call* cur = t_current;
  if (!cur) return 0;
  return RunFrom(cur->chain, cur->index + 1, code, wParam, lParam, 2000);
}

namespace win32test {
LRESULT InjectLowLevelKey(UINT message, DWORD vkCode, DWORD flags, DWORD timeoutMs) {
  KBDLLHOOKSTRUCT info{};
  info.vkCode = vkCode;
  // The key-up flag follows from the message, so callers need not pass it.
  info.flags = flags | ((message == WM_KEYUP || message == WM_SYSKEYUP) ? LLKHF_UP : 0);
  info.time = GetTickCount();
  // Hooks get a pointer to this local structure, which holds because RunFrom does not return while
  // a started call is still running.
  return RunFrom(LiveChain(WH_KEYBOARD_LL), 0, HC_ACTION, message, reinterpret_cast<LPARAM>(&info), timeoutMs);
}

LRESULT InjectLowLevelMouse(UINT message, POINT pt, DWORD mouseData, DWORD timeoutMs) {
  MSLLHOOKSTRUCT info{};
  info.pt = pt;
  info.mouseData = mouseData;
  info.time = GetTickCount();
  const LRESULT r =
      RunFrom(LiveChain(WH_MOUSE_LL), 0, HC_ACTION, message, reinterpret_cast<LPARAM>(&info), timeoutMs);
  // The cursor moves only if no hook swallowed the event with a nonzero result, so during the
  // calls GetCursorPos still gives the old position.
  if (r == 0) SetCursorPos(pt.x, pt.y);
  return r;
}

// Counts through LiveChain, so hooks of ended threads are not included.
int InstalledHookCount(int idHook) { return static_cast<int>(LiveChain(idHook)->size()); }
}  // namespace win32test
