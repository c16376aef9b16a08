#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/window.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ui/UiThreadDispatcher.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/UiThreadDispatcherTestPeer.h"

namespace {

// What happened to the tasks of a test, in order.
struct Log {
  std::mutex lock;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
  }
  int Count(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
};

// A task that logs "<name> run", "<name> ran" around its body and
// "<name> released" when it is destroyed, and the thread it ran on.
class ProbeTask : public Runable {
 public:
  ProbeTask(Log& log, std::string name, std::function<void()> body = {})
      : m_log(log), m_name(std::move(name)), m_body(std::move(body)) {}
  ~ProbeTask() override { m_log.Add(m_name + " released"); }
  void Run() override {
    m_log.Add(m_name + " run");
    ranOn = GetCurrentThreadId();
    if (m_body) m_body();
    m_log.Add(m_name + " ran");
  }
  DWORD ranOn = 0;

 private:
  Log& m_log;
  std::string m_name;
  std::function<void()> m_body;
};

// A thread that creates the dispatcher and runs its message loop: the UI thread.
class UiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] {
      m_tid = GetCurrentThreadId();
      m_dispatcher = new UiThreadDispatcher;
      ready.set_value();
      MSG msg{};
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      delete m_dispatcher;
    });
    ready.get_future().wait();
  }
  void TearDown() override {
    PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
    m_thread.join();
    win32test::UseRealClock();
  }
  // Runs f on the UI thread through the dispatcher and waits for it.
  void OnUi(std::function<void()> f) {
    std::promise<void> done;
    UiTaskOwner owner;
    ASSERT_TRUE(D().Post(owner.Key(), new FunctionRunable([&] {
                           f();
                           done.set_value();
                         })));
    done.get_future().wait();
  }
  UiThreadDispatcher& D() { return *m_dispatcher; }

  Log log;
  DWORD m_tid = 0;

 private:
  std::thread m_thread;
  UiThreadDispatcher* m_dispatcher = nullptr;
};

TEST_F(UiThreadTest, PostedTasksRunInOrderOnTheUiThreadAndNeverInsidePost) {
  UiTaskOwner owner;
  auto* a = new ProbeTask(log, "a");
  auto* b = new ProbeTask(log, "b");
  ASSERT_TRUE(D().Post(owner.Key(), a));
  ASSERT_TRUE(D().Post(owner.Key(), b));
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("b released") == 1; }));
  EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"a run", "a ran", "a released", "b run", "b ran", "b released"}));

  // Posted from the UI thread itself: runs later, from the loop.
  bool ranInsidePost = true;
  OnUi([&] {
    D().Post(owner.Key(), new ProbeTask(log, "inner"));
    ranInsidePost = log.Count("inner run") > 0;
  });
  EXPECT_FALSE(ranInsidePost);
  EXPECT_TRUE(tavro_test::Eventually([&] { return log.Count("inner released") == 1; }));
  EXPECT_EQ(log.Count("inner run"), 1);
  EXPECT_EQ(g_uiThreadDispatcher, &D());
}

TEST_F(UiThreadTest, CancelledOwnerHasItsQueuedTasksReleasedUnrun) {
  UiTaskOwner window;
  UiTaskOwner other;
  ASSERT_TRUE(D().Post(window.Key(), new ProbeTask(log, "early")));
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("early released") == 1; }));

  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_TRUE(D().Post(other.Key(), new ProbeTask(log, "blocker", [open] { open.wait(); })));
  ASSERT_TRUE(D().Post(window.Key(), new ProbeTask(log, "t1")));
  ASSERT_TRUE(D().Post(window.Key(), new ProbeTask(log, "t2")));
  ASSERT_TRUE(D().Post(other.Key(), new ProbeTask(log, "unrelated")));
  D().CancelOwner(window.Key());
  gate.set_value();
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("unrelated released") == 1; }));
  EXPECT_EQ(log.Count("early ran"), 1);  // delivered before the cancel: ran normally
  EXPECT_EQ(log.Count("t1 run") + log.Count("t2 run"), 0);
  EXPECT_EQ(log.Count("t1 released") + log.Count("t2 released"), 2);
  EXPECT_EQ(log.Count("unrelated ran"), 1);
  // Owner keys are never handed out twice.
  UiTaskOwner later;
  EXPECT_NE(later.Key(), window.Key());
  EXPECT_NE(later.Key(), other.Key());
}

// A window's owner key is kept only while its tasks are queued, or while it
// is cancelled and still there: windows that come and go leave nothing, and
// the tasks of one that went are released unrun.
TEST_F(UiThreadTest, AnOwnersEntryGoesWithItsTasksAndWithTheOwner) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  UiTaskOwner blocker;
  ASSERT_TRUE(D().Post(blocker.Key(), new ProbeTask(log, "blocker", [open] { open.wait(); })));
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("blocker run") == 1; }));  // its entry went as it began
  {
    std::vector<std::unique_ptr<UiTaskOwner>> windows;
    for (int i = 0; i < 20; ++i) {
      windows.push_back(std::make_unique<UiTaskOwner>());
      ASSERT_TRUE(D().Post(windows.back()->Key(), new ProbeTask(log, "gone")));
    }
    D().CancelOwner(windows.front()->Key());  // as a window's destructor does first
    EXPECT_EQ(UiThreadDispatcherTestPeer::OwnerCount(D()), 20u);
  }
  UiTaskOwner live;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(D().Post(live.Key(), new ProbeTask(log, "live")));
  gate.set_value();
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("live released") == 20; }));
  EXPECT_EQ(log.Count("gone released"), 20);
  EXPECT_EQ(log.Count("gone run"), 0);
  EXPECT_EQ(log.Count("live ran"), 20);
  EXPECT_EQ(UiThreadDispatcherTestPeer::OwnerCount(D()), 0u);

  // A cancelled owner that is still there stays cancelled, and goes with its owner.
  {
    UiTaskOwner cancelled;
    D().CancelOwner(cancelled.Key());
    ASSERT_TRUE(D().Post(cancelled.Key(), new ProbeTask(log, "late")));
    ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("late released") == 1; }));
    EXPECT_EQ(log.Count("late run"), 0);
    EXPECT_EQ(UiThreadDispatcherTestPeer::OwnerCount(D()), 1u);
  }
  EXPECT_EQ(UiThreadDispatcherTestPeer::OwnerCount(D()), 0u);
}

TEST_F(UiThreadTest, FailedPostReleasesTheTaskAndLeavesTheOwnerUsable) {
  UiTaskOwner owner;
  win32test::FailNextPosts(1, ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(D().Post(owner.Key(), new ProbeTask(log, "lost")));
  EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"lost released"}));
  ASSERT_TRUE(D().Post(owner.Key(), new ProbeTask(log, "next")));
  EXPECT_TRUE(tavro_test::Eventually([&] { return log.Count("next released") == 1; }));
  EXPECT_EQ(log.Count("next ran"), 1);

  UINT_PTR id = 99;
  win32test::FailNextTimers(1);
  D().SetTimer(&id, 100, new ProbeTask(log, "timer"));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(log.Count("timer released"), 1);
}

// Any program of the user can post to the dispatcher's window: a task
// message carries a key, and one that names no queued task is dropped.
TEST_F(UiThreadTest, ATaskMessageWithoutAQueuedTaskIsDroppedAndLogged) {
  tavro_test::LogCapture logged;
  UiTaskOwner owner;
  for (LPARAM stray : {LPARAM{0}, LPARAM{0x41414141}})
    ASSERT_TRUE(PostMessageW(D().Window(), WM_UI_TASK, owner.Key(), stray));
  ASSERT_TRUE(D().Post(owner.Key(), new ProbeTask(log, "next")));
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("next released") == 1; }));
  EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"next run", "next ran", "next released"}));
  EXPECT_EQ(logged.Count("LV_ERR] ui task message with an unknown key 0 dropped"), 1);
  EXPECT_EQ(logged.Count("LV_ERR] ui task message with an unknown key 1094795585 dropped"), 1);
}

TEST_F(UiThreadTest, ExceptionOfATaskStaysInsideTheTaskAndIsLogged) {
  tavro_test::LogCapture logged;
  UiTaskOwner owner;
  ASSERT_TRUE(D().Post(owner.Key(), new ProbeTask(log, "thrower", [] { throw std::runtime_error("boom"); })));
  ASSERT_TRUE(D().Post(owner.Key(), new ProbeTask(log, "after")));
  EXPECT_TRUE(tavro_test::Eventually([&] { return log.Count("after released") == 1; }));
  EXPECT_EQ(log.Count("thrower released"), 1);
  EXPECT_EQ(log.Count("after ran"), 1);
  EXPECT_EQ(logged.Count("LV_ERR] ui task fail, except:boom"), 1);
}

TEST_F(UiThreadTest, TimerIdsStartAtOneAndKillingIsIdempotent) {
  win32test::UseVirtualClock(1700000000);
  UINT_PTR first = 0, second = 0;
  D().SetTimer(&first, 1000, new ProbeTask(log, "first"));
  D().SetTimer(&second, 1000, new ProbeTask(log, "second"));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  UINT_PTR none = 0;
  D().KillTimer(&none);
  EXPECT_EQ(none, 0u);
  UINT_PTR copy = first;
  D().KillTimer(&first);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(log.Count("first released"), 1);
  D().KillTimer(&copy);  // no longer registered: only zeroes the variable
  EXPECT_EQ(copy, 0u);
  EXPECT_EQ(log.Count("first released"), 1);
  D().KillTimer(&second);
}

TEST_F(UiThreadTest, ThousandMillisecondTimerRunsEverySecondUntilKilled) {
  win32test::UseVirtualClock(1700000000);
  UINT_PTR id = 0;
  auto* task = new ProbeTask(log, "tick");
  D().SetTimer(&id, 1000, task);
  ASSERT_NE(id, 0u);
  for (int second = 1; second <= 5; ++second) {
    win32test::AdvanceClock(999);
    EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20),
                                                [&] { return log.Count("tick ran") != second - 1; }));
    win32test::AdvanceClock(1);
    ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("tick ran") == second; }));
  }
  EXPECT_EQ(task->ranOn, m_tid);
  D().KillTimer(&id);
  win32test::AdvanceClock(3000);
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return log.Count("tick ran") != 5; }));
  EXPECT_EQ(log.Count("tick released"), 1);
}

// A task for later runs once, on the UI thread, when its time is due.
TEST_F(UiThreadTest, TaskForLaterRunsOnceWhenDue) {
  win32test::UseVirtualClock(1700000000);
  std::atomic<DWORD> ranOn{0};
  D().PostLater(100, new ProbeTask(log, "later", [&] { ranOn = GetCurrentThreadId(); }));
  win32test::AdvanceClock(99);
  EXPECT_TRUE(
      tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return log.Count("later run") != 0; }));
  win32test::AdvanceClock(1);
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("later released") == 1; }));
  EXPECT_EQ(ranOn, m_tid);
  win32test::AdvanceClock(500);
  EXPECT_TRUE(
      tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return log.Snapshot().size() != 3; }));
  EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"later run", "later ran", "later released"}));
}

// A one-shot timer: the task kills its own timer and runs to its end first.
TEST_F(UiThreadTest, TimerTaskThatKillsItsOwnTimerIsReleasedAfterItsRun) {
  win32test::UseVirtualClock(1700000000);
  UINT_PTR id = 0;
  UiThreadDispatcher* d = &D();
  D().SetTimer(&id, 100, new ProbeTask(log, "once", [&] {
    d->KillTimer(&id);
    log.Add("after kill");
  }));
  win32test::AdvanceClock(100);
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("once released") == 1; }));
  for (int i = 0; i < 2; ++i) {
    win32test::AdvanceClock(100);
    EXPECT_TRUE(
        tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return log.Count("once run") != 1; }));
  }
  EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"once run", "after kill", "once ran", "once released"}));
  EXPECT_EQ(id, 0u);
}

TEST_F(UiThreadTest, TimerKilledFromAnotherThreadWhileRunningIsReleasedAfterItsRun) {
  win32test::UseVirtualClock(1700000000);
  std::promise<void> started, proceed;
  auto go = proceed.get_future().share();
  bool once = false;
  UINT_PTR id = 0;
  D().SetTimer(&id, 100, new ProbeTask(log, "slow", [&, go] {
    if (std::exchange(once, true)) return;
    started.set_value();
    go.wait();
  }));
  win32test::AdvanceClock(100);
  started.get_future().wait();
  D().KillTimer(&id);  // from this thread, while Run is under way
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(log.Count("slow released"), 0);
  proceed.set_value();
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("slow released") == 1; }));
  EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"slow run", "slow ran", "slow released"}));
  win32test::AdvanceClock(1000);
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return log.Count("slow run") != 1; }));
}

// A worker arms a timer into a variable that the UI thread kills at the same
// moment, as a window's load watchdog is armed by a pool thread and killed by
// the window. Either the kill finds the timer or it finds nothing yet; the
// variable ends up telling which, and every task is released once.
TEST_F(UiThreadTest, TimerArmedOnOneThreadWhileAnotherKillsItsVariable) {
  win32test::UseVirtualClock(1700000000);
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    UINT_PTR id = 0;
    std::atomic<bool> go{false};
    std::thread worker([&] {
      while (!go) std::this_thread::yield();
      D().SetTimer(&id, 10000, new ProbeTask(log, "armed"));
    });
    OnUi([&] {
      go = true;
      D().KillTimer(&id);
    });
    worker.join();
    D().KillTimer(&id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(log.Count("armed released"), round + 1);
  }
  EXPECT_EQ(log.Count("armed run"), 0);
}

}  // namespace
