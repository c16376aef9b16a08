#include "common/ui/UiThreadDispatcher.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

UiThreadDispatcher* g_uiThreadDispatcher = nullptr;

namespace {

std::atomic<UINT_PTR> g_nextOwnerKey{1};

// A task's exception must not unwind through the message loop.
void RunTaskGuarded(Runable* task) {
  RunGuarded(L"ui task", [task] { task->Run(); });
}

}  // namespace

UiTaskOwner::UiTaskOwner() : m_key(g_nextOwnerKey.fetch_add(1)) {}

UiTaskOwner::~UiTaskOwner() {
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->EndOwner(m_key);
}

UiThreadDispatcher::UiThreadDispatcher() {
  m_hwnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (m_hwnd) {
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiThreadDispatcher::WndProc));
  }
  g_uiThreadDispatcher = this;
}

UiThreadDispatcher::~UiThreadDispatcher() {
  if (g_uiThreadDispatcher == this) g_uiThreadDispatcher = nullptr;
  if (m_hwnd) {
    MSG msg{};
    while (PeekMessageW(&msg, m_hwnd, WM_UI_TASK, WM_UI_TASK, PM_REMOVE)) {
      // Only keys: their tasks are released below, with any whose post was lost.
    }
    for (const QueuedTask& queued : m_queued.TakeAll()) queued.task->Release();
    for (auto& [id, task] : m_timers) {
      ::KillTimer(m_hwnd, id);
      task->Release();
    }
    m_timers.clear();
    DestroyWindow(m_hwnd);
  }
}

BOOL UiThreadDispatcher::Post(UINT_PTR owner, Runable* task) {
  if (!task) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<CheckedSection> g(m_lock);
    ++m_owners[owner].queued;  // a cancelled owner stays cancelled
  }

  BOOL ok = FALSE;
  if (!m_hwnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // a null window would make it a thread message no one runs
  } else {
    const UINT_PTR key = m_queued.Put({owner, task});
    ok = PostMessageW(m_hwnd, WM_UI_TASK, 0, static_cast<LPARAM>(key));
    if (!ok) {
      const DWORD error = GetLastError();
      m_queued.Take(key);
      SetLastError(error);
    }
  }
  if (!ok) {
    // It never arrives: take it off the owner's count and free it here.
    DWORD error = GetLastError();
    {
      std::lock_guard<CheckedSection> g(m_lock);
      TaskDoneLocked(m_owners.find(owner));
    }
    task->Release();
    SetLastError(error);
  }
  return ok;
}

void UiThreadDispatcher::CancelOwner(UINT_PTR owner) {
  std::lock_guard<CheckedSection> g(m_lock);
  m_owners[owner].cancelled = true;
}

void UiThreadDispatcher::EndOwner(UINT_PTR owner) {
  std::lock_guard<CheckedSection> g(m_lock);
  auto it = m_owners.find(owner);
  if (it == m_owners.end()) return;
  it->second.cancelled = it->second.ended = true;
  if (it->second.queued == 0) m_owners.erase(it);
}

void UiThreadDispatcher::TaskDoneLocked(std::map<UINT_PTR, OwnerTasks>::iterator owner) {
  m_lock.AssertHeld();
  if (owner == m_owners.end()) return;
  OwnerTasks& tasks = owner->second;
  if (tasks.queued > 0) --tasks.queued;
  // A cancelled owner that has not ended keeps its entry: it stays cancelled.
  if (tasks.queued == 0 && (!tasks.cancelled || tasks.ended)) m_owners.erase(owner);
}

// The caller's timer variable is read and written only under m_lock: a pool
// thread may arm a timer into it while the UI thread kills it.
bool UiThreadDispatcher::SetTimer(UINT_PTR* timerId, UINT elapseMs, Runable* task) {
  if (!timerId || !task) {
    if (timerId) {
      std::lock_guard<CheckedSection> g(m_lock);
      *timerId = 0;
    }
    if (task) task->Release();
    return false;
  }
  {
    // Registered and armed in one step, so that a kill never misses a timer
    // that then runs; the first run can already find (and kill) its own timer.
    std::lock_guard<CheckedSection> g(m_lock);
    const UINT_PTR id = ++m_timerCounter;
    m_timers[id] = task;
    *timerId = id;
    if (m_hwnd && ::SetTimer(m_hwnd, id, elapseMs, nullptr)) return true;
    m_timers.erase(id);
    *timerId = 0;
  }
  task->Release();
  return false;
}

bool UiThreadDispatcher::PostLater(UINT elapseMs, Runable* task) {
  if (!task) return false;
  {
    std::lock_guard<CheckedSection> g(m_lock);
    const UINT_PTR id = ++m_timerCounter;
    m_timers[id] = task;
    m_once.insert(id);
    if (m_hwnd && ::SetTimer(m_hwnd, id, elapseMs, nullptr)) return true;
    m_timers.erase(id);
    m_once.erase(id);
  }
  task->Release();
  return false;
}

bool UiThreadDispatcher::IsTimerSet(const UINT_PTR* timerId) {
  std::lock_guard<CheckedSection> g(m_lock);
  return timerId && *timerId != 0;
}

void UiThreadDispatcher::KillTimer(UINT_PTR* timerId) {
  if (!timerId) return;
  Runable* release = nullptr;
  {
    std::lock_guard<CheckedSection> g(m_lock);
    const UINT_PTR id = std::exchange(*timerId, 0);
    auto it = id ? m_timers.find(id) : m_timers.end();
    if (it != m_timers.end()) {
      Runable* task = it->second;
      m_timers.erase(it);
      ::KillTimer(m_hwnd, id);
      bool running = false;
      for (RunningTimer* r = m_running; r; r = r->next) {
        if (r->task == task) {
          r->killed = true;
          running = true;
        }
      }
      if (!running) release = task;  // else the run under way releases it when it returns
    }
  }
  if (release) release->Release();
}

bool UiThreadDispatcher::IsRunningLocked(Runable* task) const {
  m_lock.AssertHeld();
  for (RunningTimer* r = m_running; r; r = r->next) {
    if (r->task == task) return true;
  }
  return false;
}

void UiThreadDispatcher::RunTask(UINT_PTR owner, Runable* task) {
  if (!task) return;
  bool run = false;
  {
    std::lock_guard<CheckedSection> g(m_lock);
    auto it = m_owners.find(owner);
    run = it != m_owners.end() && !it->second.cancelled;
    TaskDoneLocked(it);
  }
  if (run) RunTaskGuarded(task);
  task->Release();
}

void UiThreadDispatcher::RunTimer(UINT_PTR id) {
  Runable* once = nullptr;
  {
    std::lock_guard<CheckedSection> g(m_lock);
    if (m_once.erase(id)) {
      // Nobody else knows its id: it ends here, before it runs.
      once = m_timers[id];
      m_timers.erase(id);
      ::KillTimer(m_hwnd, id);
    }
  }
  if (once) {
    RunTaskGuarded(once);
    once->Release();
    return;
  }
  RunningTimer me{nullptr, false, nullptr};
  {
    std::lock_guard<CheckedSection> g(m_lock);
    auto it = m_timers.find(id);
    if (it != m_timers.end()) {
      me.task = it->second;
      me.next = m_running;
      m_running = &me;
    }
  }
  if (!me.task) return;

  RunTaskGuarded(me.task);

  bool release = false;
  {
    std::lock_guard<CheckedSection> g(m_lock);
    for (RunningTimer** p = &m_running; *p; p = &(*p)->next) {
      if (*p == &me) {
        *p = me.next;
        break;
      }
    }
    release = me.killed && !IsRunningLocked(me.task);
  }
  if (release) me.task->Release();
}

LRESULT CALLBACK UiThreadDispatcher::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<UiThreadDispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_UI_TASK) {
    if (const std::optional<QueuedTask> queued = self->m_queued.Take(static_cast<UINT_PTR>(lParam)))
      self->RunTask(queued->owner, queued->task);
    else
      XLOG(LV_ERR, L"ui task message with an unknown key {0} dropped").Arg(static_cast<long long>(lParam));
    return 0;
  }
  if (self && msg == WM_TIMER) {
    self->RunTimer(wParam);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
