#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/task/HeldLock.h"
#include "common/task/ThreadStarter.h"

// First-in first-out queue of tasks with a lock of its own.
class LockedTaskQueue {
 public:
  using Task = std::function<void()>;

  void Push(Task&& task);
  // Moves the front task into `out`; false when the queue is empty.
  bool TryPop(Task& out);
  bool Empty();

 private:
  std::deque<Task> m_tasks;
  CheckedMutex m_mutex;
};

// The process-wide pool of worker threads for background work. Tasks may be
// queued before Init; they start running once the workers exist.
class TaskThreadPool {
 public:
  TaskThreadPool() = default;
  // Joins the workers if the owner did not shut the pool down itself.
  ~TaskThreadPool();
  TaskThreadPool(const TaskThreadPool&) = delete;
  TaskThreadPool& operator=(const TaskThreadPool&) = delete;

  // Starts max(count, 1) workers, after joining any started before, so the
  // pool can be started afresh after Shutdown; tasks still queued then run.
  // Throws std::system_error when a thread cannot be started; workers
  // started before that keep running.
  void Init(int count);

  // Queues f(args...) and returns its future. The arguments are copied or
  // moved into the task; an exception of the task lands in the future.
  template <class F, class... Args>
  auto Enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

  // Stops the workers after their current task and joins them. Tasks still
  // queued, or queued later, never run. Messages sent to the calling thread
  // are answered while it waits: a task's last reference to a window of
  // that thread may go on a worker, whose destruction sends to it.
  void Shutdown();

  // The workers running now: 0 before Init and after Shutdown. Any thread.
  int WorkerCount() const { return m_workers.load(); }

 private:
  friend struct TaskThreadPoolTestPeer;

  // Shutdown's steps; the destructor's join answers nothing, for at a
  // process's exit the window layer may be gone before the pool.
  void StopAndJoin(bool answerSends);

  void WorkerMain();
  // One pass of a worker: waits for a task unless one is queued, and runs it.
  void RunNext();
  void WakeOne();

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_workers{0};
  LockedTaskQueue m_queue;
  std::vector<std::thread> m_threads;
  std::vector<HANDLE> m_ended;  // per worker, set once its loop has ended
  CheckedMutex m_waitMutex;
  std::condition_variable_any m_wakeUp;
};

extern TaskThreadPool g_taskThreadPool;

template <class F, class... Args>
auto TaskThreadPool::Enqueue(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
  using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
  // A task runs once, so the bound callable and arguments are moved into the call.
  auto call = [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable -> Result {
    return std::apply(std::move(fn), std::move(bound));
  };
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(call));
  std::future<Result> future = task->get_future();
  m_queue.Push([task = std::move(task)]() { (*task)(); });
  WakeOne();
  return future;
}

// Queues f(args...) on the process-wide pool without waiting for it. Nobody
// reads its future, so what it throws is logged here instead of kept there.
template <class F, class... Args>
void PostAsyncTask(F&& f, Args&&... args) {
  (void)g_taskThreadPool.Enqueue([fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
    RunGuarded(L"pool task", [&] { std::apply(std::move(fn), std::move(bound)); });
  });
}
