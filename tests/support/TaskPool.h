// The process-wide task pool as a case needs it. Cases of one program share a
// process, and some count on a given number of workers (a drain waits on all
// of them, one worker keeps tasks in order).
#pragma once
#include "common/task/TaskThreadPool.h"

namespace tavro_test {

// Runs the pool with exactly `workers` workers: started on first use,
// restarted when an earlier case of the process asked for another number.
inline void UseTaskPool(int workers) {
  static int running = 0;
  if (running == workers) return;
  g_taskThreadPool.Init(workers);
  running = workers;
}

}  // namespace tavro_test
