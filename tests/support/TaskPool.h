// The process-wide task pool as a case needs it. Cases of one program share a
// process, and some count on a given number of workers (a drain waits on all
// of them, one worker keeps tasks in order).
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "common/task/TaskThreadPool.h"
#include "support/Eventually.h"

// The pool's queue as a test empties it.
struct TaskThreadPoolTestPeer {
  static void DropQueued(TaskThreadPool& pool) {
    LockedTaskQueue::Task task;
    while (pool.m_queue.TryPop(task)) task = nullptr;
  }
};

namespace tavro_test {

// Workers of the pool as the cases of this process last started it.
inline int& PoolWorkers() {
  static int running = 0;
  return running;
}

// Runs the pool with exactly `workers` workers: started on first use,
// restarted when an earlier case of the process asked for another number.
inline void UseTaskPool(int workers) {
  if (PoolWorkers() == workers) return;
  g_taskThreadPool.Init(workers);
  PoolWorkers() = workers;
}

// Whether every task queued on the pool before the call has ended: each
// worker takes one of the marks queued here and waits for the others, so
// once all have met none can still be in an earlier task. The positive
// signal that queued work was done, where a test shows that the work changed
// nothing. A thread whose windows that work may reach pumps while it waits
// for the answer. Marks that never meet (a worker held elsewhere) give up
// after the Eventually limit, so the pool still ends. `heldElsewhere`
// workers a case holds on purpose are left out of the meeting.
inline std::function<bool()> MarkPoolWork(int heldElsewhere = 0) {
  struct Meeting {
    std::mutex lock;
    std::condition_variable arrived;
    int workers = 0;
    int present = 0;
    std::atomic<bool> met{false};
  };
  auto meeting = std::make_shared<Meeting>();
  meeting->workers = std::max(PoolWorkers() - heldElsewhere, 1);
  for (int i = 0; i < meeting->workers; ++i)
    PostAsyncTask([meeting] {
      std::unique_lock<std::mutex> hold(meeting->lock);
      if (++meeting->present == meeting->workers) {
        meeting->met = true;
        meeting->arrived.notify_all();
        return;
      }
      meeting->arrived.wait_for(hold, kEventuallyLimit, [&] { return meeting->met.load(); });
    });
  return [meeting] { return meeting->met.load(); };
}

// Holds every worker of the pool until it goes: the pool takes tasks in
// order, so whatever is queued after it waits, whatever the workers are doing
// now.
class BusyPool {
 public:
  explicit BusyPool(int workers) {
    for (int i = 0; i < workers; ++i) PostAsyncTask([released = m_released] { released.wait(); });
  }
  ~BusyPool() { m_release.set_value(); }

 private:
  std::promise<void> m_release;
  std::shared_future<void> m_released = m_release.get_future().share();
};

// A case that leaves work queued (a close does not wait for it) drops it:
// the workers end their current tasks, what is queued never runs, and the
// pool starts again with as many workers.
inline void DiscardPoolWork() {
  g_taskThreadPool.Shutdown();
  TaskThreadPoolTestPeer::DropQueued(g_taskThreadPool);
  if (PoolWorkers() > 0) g_taskThreadPool.Init(PoolWorkers());
}

}  // namespace tavro_test
