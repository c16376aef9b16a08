#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"

#include <algorithm>

TaskThreadPool g_taskThreadPool;

void LockedTaskQueue::Push(Task&& task) {
  std::lock_guard<CheckedMutex> lock(m_mutex);
  m_tasks.push_back(std::move(task));
}

bool LockedTaskQueue::TryPop(Task& out) {
  std::lock_guard<CheckedMutex> lock(m_mutex);
  if (m_tasks.empty()) return false;
  out = std::move(m_tasks.front());
  m_tasks.pop_front();
  return true;
}

bool LockedTaskQueue::Empty() {
  std::lock_guard<CheckedMutex> lock(m_mutex);
  return m_tasks.empty();
}

TaskThreadPool::~TaskThreadPool() { StopAndJoin(false); }

void TaskThreadPool::Init(int count) {
  // A second start replaces the workers of the first.
  Shutdown();
  m_stop = false;
  const size_t n = static_cast<size_t>(std::max(count, 1));
  m_threads = std::vector<std::thread>(n);
  for (size_t i = 0; i < n; ++i) m_ended.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (size_t i = 0; i < n; ++i) {
    m_threads[i] = StartThread(L"task pool", [this, ended = m_ended[i]] {
      struct EndedOnExit {
        HANDLE ended;
        ~EndedOnExit() { SetEvent(ended); }
      } mark{ended};
      WorkerMain();
    });
    m_workers = static_cast<int>(i) + 1;
  }
}

void TaskThreadPool::WakeOne() {
  // A worker between its emptiness test and its wait holds m_waitMutex; taking
  // it here means the notification cannot fall into that gap.
  { std::lock_guard<CheckedMutex> gate(m_waitMutex); }
  m_wakeUp.notify_one();
}

void TaskThreadPool::Shutdown() { StopAndJoin(true); }

void TaskThreadPool::StopAndJoin(bool answerSends) {
  {
    std::lock_guard<CheckedMutex> lock(m_waitMutex);
    m_stop = true;
  }
  m_workers = 0;
  m_wakeUp.notify_all();
  for (size_t i = 0; i < m_threads.size(); ++i) {
    if (!m_threads[i].joinable()) continue;
    if (answerSends) WaitAnsweringSends(1, &m_ended[i]);
    m_threads[i].join();
  }
  for (HANDLE ended : m_ended) CloseHandle(ended);
  m_ended.clear();
}

void TaskThreadPool::WorkerMain() {
  // A task's own exception is already kept by its packaged task; one of the
  // pool's own steps ends a pass, never the worker.
  while (!m_stop) RunGuarded(L"task pool", [this] { RunNext(); });
}

void TaskThreadPool::RunNext() {
  LockedTaskQueue::Task task;
  {
    std::unique_lock<CheckedMutex> lock(m_waitMutex);
    if (m_queue.Empty() && !m_stop) m_wakeUp.wait(lock);
    m_queue.TryPop(task);
  }
  if (task) task();
}
