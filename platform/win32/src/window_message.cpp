// Thread message queues: posted, sent and quit messages, timers, message
// waits and modal loops.
#include <algorithm>
#include <chrono>

#include "window_internal.h"

using namespace win32::detail;

namespace {

// PostLocked tests this before it adds, so a queue with 9999 entries takes one more and the next
// post fails. Sent messages, the quit flag and timers do not count towards it.
constexpr size_t kPostQuota = 10000;  // posted messages one queue holds, as on Windows
// Used as a filter, this value lets through posted messages without a window and the quit flag,
// and holds back WM_PAINT and WM_TIMER.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

struct Queues {
  std::mutex lock;  // the table alone; taken with no other lock
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
  // Shared by all threads and atomic, since SetTimer bumps it while holding just one queue's lock.
  // The ids it gives do not repeat between threads, so a thread timer can be looked up in every
  // queue by id.
  std::atomic<UINT_PTR> nextThreadTimer{0x10000};
};
Queues& AllQueues() {
  // Allocated once and not freed, so a QueueHolder destructor that runs late still finds the
  // table.
  static Queues* q = new Queues;
  return *q;
}

// Copies the pointers so that callers can lock each queue after the table's lock is released. A
// queue in the copy may belong to a thread that has ended since; its timers are then already
// cleared.
std::vector<std::shared_ptr<ThreadQueue>> EveryQueue() {
  auto& all = AllQueues();
  std::lock_guard<std::mutex> g(all.lock);
  std::vector<std::shared_ptr<ThreadQueue>> out;
  out.reserve(all.byThread.size());
  for (auto& [tid, q] : all.byThread) out.push_back(q);
  return out;
}

// A thread that ends takes its windows, timers and queue with it; senders
// still waiting on it get 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  // The queue leaves the table first, so QueueOf stops handing it out. Code that already holds a
  // pointer to it finds alive false under the queue's lock and queues nothing more.
  ~QueueHolder() {
    if (!queue) return;
    {
      auto& all = AllQueues();
      std::lock_guard<std::mutex> g(all.lock);
      all.byThread.erase(queue->tid);
    }
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
      std::lock_guard<std::mutex> k(KernelLock());
      for (auto& w : WindowsWhereLocked([this](const Window& w) { return w.queue == queue; })) ForgetWindowLocked(*w);
      std::lock_guard<std::mutex> g(queue->lock);
      queue->alive = false;
      unanswered.swap(queue->sent);
      queue->posted.clear();
      queue->timers.clear();
    }
    // Answered only after both locks are released, because CompleteSent takes each sender's queue
    // lock and two queues' locks are not held together.
    for (auto& s : unanswered) CompleteSent(*s, 0);
  }
};
thread_local QueueHolder t_queue;

// Only 0 and 0 together mean no filter; 0 to 0x100 is an ordinary range, and a min above a nonzero
// max matches nothing.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// A window filter compares handles exactly: messages of its child windows and those without a
// window are passed over. A null filter takes both kinds.
bool Matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (filter == kThreadOnly) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  return InRange(m.message, min, max);
}

MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  // The clock is cut to 32 bits, so this value wraps after about 49.7 days of clock time.
  m.time = static_cast<DWORD>(ClockNowMs());
  m.pt = CursorPos();  // where the cursor was when the message was queued
  return m;
}

// The queue's lock held; the caller wakes the owner once it let go of it, so
// the owner does not wake into a lock still held.
BOOL PostLocked(ThreadQueue& q, const MSG& m) {
  if (!q.alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (q.posted.size() >= kPostQuota) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  q.posted.push_back(m);
  ++q.arrivals;
  return TRUE;
}

// A window leaves its queue under the queue's lock, so one destroyed
// meanwhile gets nothing.
BOOL PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MSG m = MakeMsg(hwnd, msg, wParam, lParam);
  auto w = hwnd ? LookupWindow(hwnd) : nullptr;
  if (hwnd && !w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Without a window the message goes to the calling thread itself.
  auto q = w ? w->queue : CurrentQueue();
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (w && w->gone)
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    else
      ok = PostLocked(*q, m);
  }
  if (ok) q->cv.notify_one();
  return ok;
}

// Called with no lock held. The private requests are tested before IsWindow since a hook request
// needs no window. Each path must reach CompleteSent, or the sender would go on waiting; a window
// that is gone answers 0.
void DeliverSent(const std::shared_ptr<SentMessage>& s) {
  LRESULT r = 0;
  if (s->message == kDestroyRequest) {
    DestroyWindow(s->hwnd);
  } else if (s->message == kShowRequest) {
    ShowWindow(s->hwnd, static_cast<int>(s->wParam));
  } else if (s->message == kHookRequest) {
    r = RunHookRequest(s->lParam);
  } else if (IsWindow(s->hwnd)) {
    r = CallWindowProcedure(s->hwnd, s->message, s->wParam, s->lParam);
  }
  CompleteSent(*s, r);
}

// Runs the sent messages waiting for this thread. The queue's lock held on
// entry and exit.
void DeliverAllSent(ThreadQueue& q, std::unique_lock<std::mutex>& lk) {
  // The front is read afresh on each turn, because a window procedure may run its own message loop
  // and drain this same deque. Taking the entry out before running it keeps such a nested loop
  // from delivering it twice.
  while (!q.sent.empty()) {
    auto s = q.sent.front();
    q.sent.pop_front();
    // Set before the lock is released: from here on AwaitReply can no longer withdraw the message.
    s->started = true;
    lk.unlock();
    DeliverSent(s);
    lk.lock();
  }
}

// Picks the expired timer with the earliest due time: with timers due at 100 and 90 and now 120,
// the second wins. The pointer leads into q.timers, so it holds only until the lock is released or
// a timer is added or removed.
Timer* DueTimer(ThreadQueue& q, HWND filter, UINT min, UINT max, uint64_t now) {
  if (filter == kThreadOnly || !InRange(WM_TIMER, min, max)) return nullptr;
  Timer* best = nullptr;
  for (auto& t : q.timers) {
    if (filter && t.hwnd != filter) continue;
    if (t.due <= now && (!best || t.due < best->due)) best = &t;
  }
  return best;
}

// How long a queue wait may sleep before a timer falls due (real ms); the
// virtual clock is polled since advancing it wakes no one.
std::chrono::milliseconds TimerSlack(const ThreadQueue& q, uint64_t now) {
  // The maximum stands for no timer at all; the message waits compare with it and then sleep
  // without a limit.
  if (q.timers.empty()) return std::chrono::milliseconds::max();
  if (ClockIsVirtual()) return std::chrono::milliseconds(1);
  uint64_t next = UINT64_MAX;
  for (auto& t : q.timers) next = std::min(next, t.due);
  // For example, next 1500 and now 1200 give 300 ms. A timer already due gives 0, which also keeps
  // the unsigned subtraction from wrapping.
  return std::chrono::milliseconds(next > now ? next - now : 0);
}

enum class Got { Message, Quit, Nothing };

// One look at the queue in the order Windows keeps: sent messages, posted
// messages, quit, timers.
Got LookOnce(ThreadQueue& q, std::unique_lock<std::mutex>& lk, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  // This runs even for a peek that removes nothing, and it releases the lock while procedures run,
  // so the queue is examined only afterwards.
  DeliverAllSent(q, lk);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, filter, min, max)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    // A WM_QUIT that was posted as a message ends a GetMessageW loop just as the quit flag does.
    return out->message == WM_QUIT ? Got::Quit : Got::Message;
  }
  // The message range is not applied to quit, but a window filter hides it. It is reached only
  // when no posted message matches, so matching ones queued before or after PostQuitMessage come
  // out first.
  if (q.quit && (!filter || filter == kThreadOnly)) {
    *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
    if (remove) q.quit = false;
    return Got::Quit;
  }
  if (q.paintPending > 0 && filter != kThreadOnly && InRange(WM_PAINT, min, max)) {
    // Visibility is window state: its lock comes before the queue's.
    const uint64_t seen = q.arrivals;
    // Both locks are needed, and KernelLock has to be taken first, so the queue's lock is given up
    // and its contents may change. The arrivals count saved above reveals that.
    lk.unlock();
    std::shared_ptr<Window> due;
    {
      std::lock_guard<std::mutex> k(KernelLock());
      due = PaintDueLocked(q, filter);
      if (due && remove) SetNeedsPaintLocked(*due, false);  // no display to validate it: one WM_PAINT per invalidation
    }
    lk.lock();
    if (due) {
      *out = MakeMsg(due->handle, WM_PAINT, 0, 0);
      return Got::Message;
    }
    // What came meanwhile woke no one: look again.
    if (q.arrivals != seen) return LookOnce(q, lk, out, filter, min, max, remove);
  }
  uint64_t now = ClockNowMs();
  if (Timer* t = DueTimer(q, filter, min, max, now)) {
    *out = MakeMsg(t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc));
    // The next expiry counts from now, not from the old due time: a 100 ms timer due at 1000 and
    // fetched at 1250 is next due at 1350. A peek leaves due alone, so the timer is found again.
    if (remove) t->due = now + t->elapse;  // later expiries while it waited are coalesced
    return Got::Message;
  }
  return Got::Nothing;
}

// A window filter must name a window of the calling thread, since only that thread's queue is
// searched.
bool ValidFilter(HWND filter, DWORD tid) {
  if (!filter || filter == kThreadOnly) return true;
  auto w = LookupWindow(filter);
  return w && w->tid == tid;
}

// KernelLock and the queue's lock held.
bool MessageReady(ThreadQueue& q, DWORD wakeMask) {
  if ((wakeMask & QS_SENDMESSAGE) && !q.sent.empty()) return true;
  // The quit flag counts as a posted message here, although it is not in the deque.
  if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q.posted.empty() || q.quit)) return true;
  if ((wakeMask & QS_PAINT) && q.paintPending > 0 && PaintDueLocked(q, nullptr)) return true;
  return (wakeMask & QS_TIMER) && DueTimer(q, nullptr, 0, 0, ClockNowMs());
}

// A timer is identified by window and id together, so two windows may use the same id. The pointer
// is good only while the lock is held and the vector is unchanged.
Timer* FindTimerLocked(ThreadQueue& q, HWND hwnd, UINT_PTR id) {
  for (auto& t : q.timers) {
    if (t.hwnd == hwnd && t.id == id) return &t;
  }
  return nullptr;
}

// Waits on the sender's own queue for the reply, answering what other threads
// send to this one meanwhile (unless SMTO_BLOCK). false on time-out.
bool AwaitReply(const std::shared_ptr<SentMessage>& s, const std::shared_ptr<ThreadQueue>& target, bool block,
                DWORD timeoutMs) {
  // CompleteSent signals this queue's condition, and so does a new message, so one wait covers
  // both the reply and sends from other threads.
  auto& me = *s->sender;
  const bool timed = timeoutMs != INFINITE;
  // The deadline is on the program's clock, which may be virtual, while the condition sleeps in
  // real time; in that case the loop below polls every millisecond.
  const uint64_t deadline = timed ? ClockNowMs() + timeoutMs : 0;
  std::unique_lock<std::mutex> lk(me.lock);
  for (;;) {
    if (s->done) return true;
    // Without this, two threads sending to each other would both wait for ever. The loop then
    // tests done again, as the reply may have come while the lock was released.
    if (!block && !me.sent.empty()) {
      DeliverAllSent(me, lk);
      continue;
    }
    if (timed && ClockNowMs() >= deadline) {
      // This queue's lock is released before the target's is taken, as two queues' locks are never
      // held at once.
      lk.unlock();
      std::lock_guard<std::mutex> g(target->lock);
      if (s->started) return false;  // the receiver runs it to its end; the result is lost
      auto& pending = target->sent;
      // Not started yet, so it is withdrawn and the receiver will not run it after the sender has
      // given up. Nothing is found if the receiving thread has ended and emptied its queue.
      pending.erase(std::remove(pending.begin(), pending.end(), s), pending.end());
      return false;
    }
    if (!timed)
      me.cv.wait(lk);
    else if (ClockIsVirtual())
      me.cv.wait_for(lk, std::chrono::milliseconds(1));
    else
      me.cv.wait_for(lk, std::chrono::milliseconds(deadline - ClockNowMs()));
  }
}

// Returns false when the window is gone or the reply did not come in time.
bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool wait, bool block, DWORD timeoutMs, LRESULT* result) {
  *result = 0;
  auto w = LookupWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto me = CurrentQueue();
  // Within one thread the procedure is called directly: nothing is queued, no lock is held and the
  // time-out plays no part. The shared pointer w keeps the Window object alive even if the
  // procedure destroys the window.
  if (w->queue == me) {
    *result = w->proc.load()(hwnd, msg, wParam, lParam);
    return true;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->message = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  if (wait) s->sender = me;
  {
    std::lock_guard<std::mutex> g(w->queue->lock);
    // The window or its thread may have gone since the lookup. Both flags change under this lock,
    // so a message queued here will either be run or be answered with 0 when the thread ends.
    if (!w->queue->alive || w->gone) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    w->queue->sent.push_back(s);
    ++w->queue->arrivals;
  }
  w->queue->cv.notify_one();
  // A notify succeeds once it is queued; whether the procedure runs later is not reported.
  if (!wait) return true;
  if (!AwaitReply(s, w->queue, block, timeoutMs)) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  *result = s->result;
  return true;
}

}  // namespace

namespace win32::detail {

// Goes past the tests and the journal of PostMessageW: no synchronous-only check, no injected
// failure and no lookup of other processes' windows.
BOOL PostWithoutChecks(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(hwnd, msg, wParam, lParam);
}

bool SyncOnlyMessage(UINT msg) { return msg == WM_COPYDATA || msg == WM_SETTEXT || msg == WM_GETTEXT; }

std::shared_ptr<ThreadQueue> CurrentQueue() {
  // A thread gets its queue on its first call here. Until then QueueOf returns null for it and
  // PostThreadMessageW fails. Only the thread itself touches t_queue, so no lock is needed.
  if (t_queue.queue) return t_queue.queue;
  auto q = std::make_shared<ThreadQueue>();
  q->tid = GetCurrentThreadId();
  {
    auto& all = AllQueues();
    std::lock_guard<std::mutex> g(all.lock);
    all.byThread[q->tid] = q;
  }
  t_queue.queue = q;
  return q;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD tid) {
  auto& all = AllQueues();
  std::lock_guard<std::mutex> g(all.lock);
  auto it = all.byThread.find(tid);
  return it == all.byThread.end() ? nullptr : it->second;
}

void CompleteSent(SentMessage& s, LRESULT result) {
  if (!s.sender) return;  // SendNotifyMessage: no one waits
  {
    // With the sender's lock held, the change cannot fall between its test of done and its wait,
    // where the wake-up would be lost.
    std::lock_guard<std::mutex> g(s.sender->lock);
    s.result = result;
    s.done = true;
  }
  s.sender->cv.notify_all();
}

void WaitOnQueueRealMs(DWORD realMs) {
  auto q = CurrentQueue();
  std::unique_lock<std::mutex> k(KernelLock());
  // MessageReady needs both locks. The queue's is then kept until the wait begins, so no arrival
  // is missed, while KernelLock is released to let other threads work.
  std::unique_lock<std::mutex> lk(q->lock);
  if (MessageReady(*q, QS_ALLINPUT)) return;
  k.unlock();
  // With realMs 50 and a timer due in 20 ms this sleeps at most 20 ms; with a virtual clock and
  // any timer set, at most 1 ms. It waits only once, so callers must test their condition again.
  auto slice = std::min(std::chrono::milliseconds(realMs), TimerSlack(*q, ClockNowMs()));
  q->cv.wait_for(lk, slice);
}

}  // namespace win32::detail

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  auto q = CurrentQueue();
  if (!msg || !ValidFilter(hwnd, q->tid)) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::unique_lock<std::mutex> lk(q->lock);
  for (;;) {
    Got got = LookOnce(*q, lk, msg, hwnd, filterMin, filterMax, true);
    if (got == Got::Message) return TRUE;
    if (got == Got::Quit) return FALSE;
    // LookOnce returns with the lock held and it stays held up to the wait, so a message cannot
    // slip in unseen between the two.
    auto slack = TimerSlack(*q, ClockNowMs());
    if (slack == std::chrono::milliseconds::max())
      q->cv.wait(lk);
    else
      q->cv.wait_for(lk, slack);
  }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  auto q = CurrentQueue();
  if (!msg || !ValidFilter(hwnd, q->tid)) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_lock<std::mutex> lk(q->lock);
  // Quit counts as a message found. Without PM_REMOVE the message stays for the next look, but
  // waiting sent messages have been run all the same.
  return LookOnce(*q, lk, msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) != Got::Nothing;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard layouts here

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a procedure of a timer that still exists is called.
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    bool live = false;
    auto w = msg->hwnd ? LookupWindow(msg->hwnd) : nullptr;
    // A thread timer may have been fetched with no hint of which thread set it, so without a
    // window every queue is searched, one lock at a time.
    for (auto& q : w ? std::vector<std::shared_ptr<ThreadQueue>>{w->queue} : EveryQueue()) {
      std::lock_guard<std::mutex> g(q->lock);
      Timer* t = FindTimerLocked(*q, msg->hwnd, msg->wParam);
      live = live || (t && t->proc == proc);
    }
    // Called after the loop, with no lock held, so the procedure may itself call SetTimer or
    // KillTimer. A WM_TIMER fetched before its timer was killed is dropped.
    if (live) proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(ClockNowMs()));
    return 0;
  }
  // Thread messages have no procedure; the loop that fetched them has to handle them before
  // dispatch.
  if (!msg->hwnd) return 0;
  return CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD error = 0;
  BOOL ok = FALSE;
  if (SyncOnlyMessage(msg)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
  } else if (TakeInjectedPostFailure(&error)) {
    SetLastError(error);
  } else if (IsSharedHandle(hwnd) && !LookupWindow(hwnd)) {
    // Reached only when the handle is not in this process's own table; a window found there is
    // posted to directly.
    ok = PostToSharedWindow(hwnd, msg, wParam, lParam);
  } else {
    ok = PostToWindow(hwnd, msg, wParam, lParam);
  }
  // Refused posts are recorded too, with ok false.
  Journal(JournalKind::Post, hwnd, 0, msg, wParam, lParam, ok);
  return ok;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return PostMessageW(hwnd, msg, wParam, lParam); }

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD error = 0;
  BOOL ok = FALSE;
  std::shared_ptr<ThreadQueue> q = QueueOf(threadId);
  if (SyncOnlyMessage(msg)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
  } else if (TakeInjectedPostFailure(&error)) {
    SetLastError(error);
  } else if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
  } else {
    // If the thread has ended since QueueOf, the pointer still keeps the queue valid and
    // PostLocked refuses because alive is false.
    const MSG m = MakeMsg(nullptr, msg, wParam, lParam);
    {
      std::lock_guard<std::mutex> g(q->lock);
      ok = PostLocked(*q, m);
    }
    if (ok) q->cv.notify_one();
  }
  Journal(JournalKind::PostThread, nullptr, threadId, msg, wParam, lParam, ok);
  return ok;
}

void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->lock);
  // A flag rather than a message, so the post quota cannot refuse it. A second call before it is
  // fetched only replaces the exit code.
  q->quit = true;
  q->quitCode = exitCode;
  ++q->arrivals;
  q->cv.notify_one();
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  bool ok = Send(hwnd, msg, wParam, lParam, true, false, INFINITE, &r);
  Journal(JournalKind::Send, hwnd, 0, msg, wParam, lParam, ok);
  // A failed send returns 0, the same as a procedure that answers 0.
  return r;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(hwnd, msg, wParam, lParam);
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result) {
  LRESULT r = 0;
  // SMTO_BLOCK keeps this thread from running other threads' sent messages while it waits. A
  // time-out equal to INFINITE means no limit.
  bool ok = Send(hwnd, msg, wParam, lParam, true, (flags & SMTO_BLOCK) != 0, timeoutMs, &r);
  Journal(JournalKind::Send, hwnd, 0, msg, wParam, lParam, ok);
  if (result) *result = static_cast<DWORD_PTR>(r);
  return ok ? 1 : 0;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  bool ok = false;
  auto w = LookupWindow(hwnd);
  // Within one thread these messages are allowed, since Send calls the procedure before returning
  // and the caller's pointers still hold. An unknown window goes on to Send, which sets the error.
  if (SyncOnlyMessage(msg) && w && w->tid != GetCurrentThreadId())
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
  else
    ok = Send(hwnd, msg, wParam, lParam, false, false, INFINITE, &r);
  Journal(JournalKind::SendNotify, hwnd, 0, msg, wParam, lParam, ok);
  return ok ? TRUE : FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  // One place fewer than MAXIMUM_WAIT_OBJECTS, because the result WAIT_OBJECT_0 + count is kept
  // for messages.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KObject>> objs;
  bool polled = false;
  if (!LookupWaitables(handles, count, objs, polled)) return WAIT_FAILED;
  auto q = CurrentQueue();
  const DWORD tid = q->tid;
  const bool timed = milliseconds != INFINITE;
  const uint64_t deadline = timed ? ClockNowMs() + milliseconds : 0;
  std::unique_lock<std::mutex> k(KernelLock());
  // Each object is given this queue's own condition and lock, so a signalled object and a new
  // message end the same wait.
  const KWaiter waiter{&q->cv, &q->lock};
  for (auto& o : objs) o->waiters.push_back(waiter);
  // Every return from here on must pass through this with KernelLock held; otherwise the objects
  // would keep pointers into the queue. A handle listed twice was registered twice, and each turn
  // removes one entry.
  auto finish = [&](DWORD r) {
    for (auto& o : objs) {
      auto& w = o->waiters;
      w.erase(std::find(w.begin(), w.end(), waiter));
    }
    return r;
  };
  for (;;) {
    bool abandoned = false;
    if (count && waitAll) {
      // All are tested before one is acquired, with KernelLock held throughout, so nothing is
      // taken unless everything can be.
      if (std::all_of(objs.begin(), objs.end(), [&](auto& o) { return o->IsSignalled(tid); })) {
        for (auto& o : objs) o->TryAcquire(tid, &abandoned);
        return finish(abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
      }
    } else {
      // The lowest index wins. With three handles of which only the last is signalled, the result
      // is WAIT_OBJECT_0 + 2; a message gives WAIT_OBJECT_0 + 3.
      for (DWORD i = 0; i < count; ++i) {
        if (objs[i]->TryAcquire(tid, &abandoned)) return finish((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
      }
    }
    // Signalled objects wake the wait under the queue's lock too, taken
    // here before KernelLock is let go: neither wake-up is lost.
    std::unique_lock<std::mutex> lk(q->lock);
    // A message ends the wait even when waitAll is set and the objects are not all signalled.
    if (MessageReady(*q, wakeMask)) {
      lk.unlock();
      return finish(WAIT_OBJECT_0 + count);
    }
    uint64_t now = ClockNowMs();
    if (timed && now >= deadline) {
      lk.unlock();
      return finish(WAIT_TIMEOUT);
    }
    auto slice = TimerSlack(*q, now);
    if (polled || (timed && ClockIsVirtual())) slice = std::min(slice, std::chrono::milliseconds(1));
    // For example, with now 1000, a deadline of 1500 and a timer due at 1200 on the real clock,
    // the sleep is 200 ms, after which everything is tested again.
    if (timed) slice = std::min(slice, std::chrono::milliseconds(deadline - now));
    k.unlock();
    if (slice == std::chrono::milliseconds::max())
      q->cv.wait(lk);
    else
      q->cv.wait_for(lk, slice);
    // Released before KernelLock is taken again, because KernelLock comes first in the lock order.
    lk.unlock();
    k.lock();
  }
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  if (TakeInjectedTimerFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  auto w = hwnd ? LookupWindow(hwnd) : nullptr;
  if (hwnd && !w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window's timer lives in the queue of the window's thread, whichever thread sets it.
  std::shared_ptr<ThreadQueue> q = w ? w->queue : CurrentQueue();
  std::lock_guard<std::mutex> g(q->lock);
  if (w && w->gone) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // An elapse of 0 is raised to USER_TIMER_MINIMUM, 10 ms.
  elapseMs = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  Timer* t = FindTimerLocked(*q, hwnd, id);
  if (!t) {
    // For a new thread timer the caller's id is replaced, so KillTimer has to be given the
    // returned one.
    if (!hwnd) id = AllQueues().nextThreadTimer.fetch_add(1);
    q->timers.push_back(Timer{hwnd, id, 0, 0, nullptr});
    t = &q->timers.back();
  }
  // An existing timer with the same window and id is restarted with the new interval and procedure
  // instead of being added twice.
  t->elapse = elapseMs;
  t->proc = proc;
  t->due = ClockNowMs() + elapseMs;
  q->cv.notify_one();  // its wait may need to end sooner now
  // A window timer with id 0 returns 1 so that success differs from failure; it is still stored,
  // and has to be killed, as 0.
  return hwnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto w = hwnd ? LookupWindow(hwnd) : nullptr;
  if (hwnd && !w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  for (auto& q : w ? std::vector<std::shared_ptr<ThreadQueue>>{w->queue} : EveryQueue()) {
    std::lock_guard<std::mutex> g(q->lock);
    if (Timer* t = FindTimerLocked(*q, hwnd, id)) {
      // The pointer is turned into an index to get the iterator that erase needs.
      q->timers.erase(q->timers.begin() + (t - q->timers.data()));
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

namespace win32 {
ModalEnd RunModalLoop(HWND hwnd, const std::function<bool()>& keepRunning,
                      const std::function<bool(MSG&)>& preTranslate) {
  MSG msg{};
  // Asked once before each message is fetched; GetMessageW blocks in between, so a changed answer
  // is seen only after it returns.
  while (keepRunning()) {
    if (hwnd && !IsWindow(hwnd)) return ModalEnd::WindowGone;
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0) {
      // GetMessageW has used up the quit flag, so it is set again with the same exit code for the
      // loop outside this one to end as well.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return ModalEnd::Quit;
    }
    if (r < 0) return ModalEnd::WindowGone;
    // A true result means the message has been dealt with and is not dispatched.
    if (preTranslate && preTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return ModalEnd::Ended;
}
}  // namespace win32
