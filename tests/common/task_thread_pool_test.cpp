#include "common/task/TaskThreadPool.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TaskPool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;  // waits for work that must finish
constexpr auto kBrief = 200ms;   // waits for work that must not happen

template <class T>
bool Ready(std::future<T>& f, std::chrono::milliseconds wait = kGenerous) {
  return f.wait_for(wait) == std::future_status::ready;
}

// The ids of the threads that ran `tasks` tasks on the pool.
std::set<std::thread::id> ThreadsUsed(TaskThreadPool& pool, int tasks) {
  std::mutex lock;
  std::set<std::thread::id> ids;
  std::vector<std::future<void>> done;
  for (int i = 0; i < tasks; ++i) {
    done.push_back(pool.Enqueue([&] {
      std::this_thread::sleep_for(1ms);  // long enough that one worker cannot take them all
      std::lock_guard<std::mutex> g(lock);
      ids.insert(std::this_thread::get_id());
    }));
  }
  for (auto& f : done) EXPECT_TRUE(Ready(f));
  return ids;
}

TEST(TaskThreadPoolTest, ZeroOrNegativeCountStartsOneWorker) {
  for (int count : {0, -3}) {
    TaskThreadPool pool;
    pool.Init(count);
    const auto ids = ThreadsUsed(pool, 8);
    EXPECT_EQ(ids.size(), 1u) << count;
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    pool.Shutdown();
  }
}

TEST(TaskThreadPoolTest, SeveralWorkersRunTasksAtTheSameTime) {
  TaskThreadPool pool;
  pool.Init(3);
  // Three tasks that each wait for the other two can only finish side by side.
  std::atomic<int> arrived{0};
  std::vector<std::future<bool>> done;
  for (int i = 0; i < 3; ++i) {
    done.push_back(pool.Enqueue([&] {
      ++arrived;
      const auto until = std::chrono::steady_clock::now() + kGenerous;
      while (arrived < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      return arrived == 3;
    }));
  }
  for (auto& f : done) {
    ASSERT_TRUE(Ready(f));
    EXPECT_TRUE(f.get());
  }
}

TEST(TaskThreadPoolTest, TaskQueuedBeforeInitRunsOnceWorkersStart) {
  TaskThreadPool pool;
  auto result = pool.Enqueue([](int a, const std::string& b) { return b + std::to_string(a); }, 7, std::string("x"));
  EXPECT_FALSE(Ready(result, kBrief));
  pool.Init(2);
  ASSERT_TRUE(Ready(result));
  EXPECT_EQ(result.get(), "x7");
}

TEST(TaskThreadPoolTest, ArgumentsAreMovedIntoTheTask) {
  TaskThreadPool pool;
  pool.Init(1);
  auto owned = std::make_unique<int>(41);
  auto result = pool.Enqueue([](std::unique_ptr<int> p) { return *p + 1; }, std::move(owned));
  EXPECT_EQ(owned, nullptr);
  ASSERT_TRUE(Ready(result));
  EXPECT_EQ(result.get(), 42);
}

TEST(TaskThreadPoolTest, ThrowingTaskDoesNotEndItsWorker) {
  TaskThreadPool pool;
  pool.Init(1);
  auto failing = pool.Enqueue([]() -> int { throw std::runtime_error("boom"); });
  auto other = pool.Enqueue([] { throw 5; });
  auto next = pool.Enqueue([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(Ready(failing));
  EXPECT_THROW(failing.get(), std::runtime_error);
  ASSERT_TRUE(Ready(next));
  EXPECT_NE(next.get(), std::this_thread::get_id());
  EXPECT_TRUE(Ready(other));
}

// A task posted without waiting has no reader of its future: what it throws
// is logged, and the pool goes on.
TEST(TaskThreadPoolTest, WhatAPostedTaskThrowsIsLogged) {
  tavro_test::LogCapture log;
  tavro_test::UseTaskPool(1);
  PostAsyncTask([] { throw std::runtime_error("posted refused"); });
  PostAsyncTask([](int code) { throw code; }, 5);
  ASSERT_TRUE(tavro_test::Eventually(tavro_test::MarkPoolWork()));
  EXPECT_EQ(log.Count("pool task fail, except:posted refused"), 1);
  EXPECT_EQ(log.Count("pool task fail, except:Unknown exception"), 1);
}

TEST(TaskThreadPoolTest, TaskThatQueuesATaskDoesNotDeadlock) {
  TaskThreadPool pool;
  pool.Init(1);
  auto outer = pool.Enqueue([&pool] { return pool.Enqueue([] { return 3; }); });
  ASSERT_TRUE(Ready(outer));
  auto inner = outer.get();
  ASSERT_TRUE(Ready(inner));
  EXPECT_EQ(inner.get(), 3);
}

TEST(TaskThreadPoolTest, ManyProducersLoseNoTask) {
  TaskThreadPool pool;
  pool.Init(4);
  constexpr int kProducers = 4, kTasksEach = 2000;
  std::atomic<int> ran{0};
  std::promise<void> allRan;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kTasksEach; ++i) {
        pool.Enqueue([&] {
          if (++ran == kProducers * kTasksEach) allRan.set_value();
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  auto all = allRan.get_future();
  ASSERT_TRUE(Ready(all));
  EXPECT_EQ(ran, kProducers * kTasksEach);
}

TEST(TaskThreadPoolTest, ShutdownWhileIdleJoinsAllWorkers) {
  TaskThreadPool pool;
  pool.Init(6);
  auto warm = pool.Enqueue([] {});
  ASSERT_TRUE(Ready(warm));
  auto stopped = std::async(std::launch::async, [&] { pool.Shutdown(); });
  EXPECT_TRUE(Ready(stopped));
}

TEST(TaskThreadPoolTest, ShutdownWaitsForTheRunningTask) {
  TaskThreadPool pool;
  pool.Init(2);
  std::promise<void> started, release;
  std::atomic<bool> finished{false};
  auto releaseFuture = release.get_future();
  pool.Enqueue([&] {
    started.set_value();
    releaseFuture.wait();
    finished = true;
  });
  started.get_future().wait();

  auto stopped = std::async(std::launch::async, [&] { pool.Shutdown(); });
  EXPECT_FALSE(Ready(stopped, kBrief));
  release.set_value();
  ASSERT_TRUE(Ready(stopped));
  EXPECT_TRUE(finished);
}

// A worker may be sending to a window of the thread that shuts the pool down
// (a task's last reference to such a window goes on the worker): the
// shut-down answers it while it waits. Unanswered, the send would give up
// only at its time-out, the shut-down waiting that long.
TEST(TaskThreadPoolTest, ShutdownAnswersWhatAWorkerSendsToTheCallingThread) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = L"PoolShutdownProbe";
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    return msg == WM_APP ? 7 : DefWindowProcW(hwnd, msg, wp, lp);
  };
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  std::atomic<DWORD_PTR> reply{0};
  TaskThreadPool pool;
  pool.Init(1);
  pool.Enqueue([&] {
    DWORD_PTR answer = 0;
    const auto limit = static_cast<UINT>(std::chrono::milliseconds(kGenerous).count());
    if (SendMessageTimeoutW(window, WM_APP, 0, 0, SMTO_BLOCK, limit, &answer)) reply = answer;
  });
  // The send waits for this thread, which has not looked at its messages.
  const auto limit = static_cast<DWORD>(std::chrono::milliseconds(kGenerous).count());
  ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, limit, QS_SENDMESSAGE), WAIT_OBJECT_0);
  pool.Shutdown();
  EXPECT_EQ(reply, 7u);
  DestroyWindow(window);
}

TEST(TaskThreadPoolTest, TasksQueuedAfterShutdownNeverRun) {
  TaskThreadPool pool;
  pool.Init(3);
  pool.Shutdown();
  std::atomic<bool> ran{false};
  auto late = pool.Enqueue([&] { ran = true; });
  EXPECT_FALSE(Ready(late, kBrief));
  EXPECT_FALSE(ran);
  pool.Shutdown();  // a second shut-down is harmless
}

TEST(TaskThreadPoolTest, InitAgainStartsTheNewCountAndRunsWhatWasQueued) {
  TaskThreadPool pool;
  pool.Init(3);
  pool.Init(1);  // joins the three, keeps one
  EXPECT_EQ(ThreadsUsed(pool, 8).size(), 1u);
  pool.Shutdown();
  std::atomic<bool> ran{false};
  auto queued = pool.Enqueue([&] { ran = true; });
  EXPECT_FALSE(Ready(queued, kBrief));
  pool.Init(2);  // a start after a shut-down runs the task left queued
  ASSERT_TRUE(Ready(queued));
  EXPECT_TRUE(ran);
  // Two tasks that wait for each other finish only side by side.
  auto both = std::make_shared<std::latch>(2);
  auto first = pool.Enqueue([both] { both->arrive_and_wait(); });
  auto second = pool.Enqueue([both] { both->arrive_and_wait(); });
  EXPECT_TRUE(Ready(first) && Ready(second));
  EXPECT_LE(ThreadsUsed(pool, 8).size(), 2u);
  pool.Shutdown();
}

TEST(TaskThreadPoolTest, PostAsyncTaskRunsOnTheGlobalPool) {
  std::promise<std::thread::id> ran;
  auto result = ran.get_future();
  PostAsyncTask([](std::promise<std::thread::id>& p) { p.set_value(std::this_thread::get_id()); }, std::ref(ran));
  // Started after the task was queued, unless an earlier case of the process
  // started it; its destructor joins the workers at exit.
  tavro_test::UseTaskPool(2);
  ASSERT_TRUE(Ready(result));
  EXPECT_NE(result.get(), std::this_thread::get_id());
}

}  // namespace
