// The process-wide task pool as a case needs it. Cases of one program share a
// process, and some count on a given number of workers (a drain waits on all
// of them, one worker keeps tasks in order).
#pragma once
#include "common/task/TaskThreadPool.h"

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

// A case that leaves work queued (a close does not wait for it) drops it:
// the workers end their current tasks, what is queued never runs, and the
// pool starts again with as many workers.
inline void DiscardPoolWork() {
  g_taskThreadPool.Shutdown();
  TaskThreadPoolTestPeer::DropQueued(g_taskThreadPool);
  if (PoolWorkers() > 0) g_taskThreadPool.Init(PoolWorkers());
}

}  // namespace tavro_test
