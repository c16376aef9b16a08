// Tasks that must run one after another in the order they were queued, on
// the task pool: one pool task at a time drains the queue. Hold the queue
// through a shared pointer; a drain keeps it alive until it is empty.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/task/HeldLock.h"
#include "common/task/TaskThreadPool.h"

class SerialTaskQueue : public std::enable_shared_from_this<SerialTaskQueue> {
 public:
  // Tasks must not throw.
  void Push(std::function<void()> task) {
    std::lock_guard<CheckedMutex> g(m_lock);
    m_tasks.push_back(std::move(task));
    if (m_draining) return;
    m_draining = true;
    PostAsyncTask([self = shared_from_this()] { self->Drain(); });
  }

 private:
  void Drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<CheckedMutex> g(m_lock);
        if (m_tasks.empty()) {
          m_draining = false;
          return;
        }
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
  }

  CheckedMutex m_lock;
  std::deque<std::function<void()>> m_tasks;
  bool m_draining = false;
};
