#include "common/task/ThreadStarter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kStartLimit = 30s;

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadStarter, JoinableThreadRunsNamed) {
  std::string seen;
  std::thread thread = StartThread(L"sync replay", [&] { seen = CurrentThreadName(); });
  thread.join();
  EXPECT_EQ(seen, "sync replay");
}

TEST(ThreadStarter, DetachedThreadRunsNamed) {
  std::promise<std::string> seen;
  std::future<std::string> name = seen.get_future();
  ASSERT_TRUE(StartDetachedThread(L"camera start", [&seen] { seen.set_value(CurrentThreadName()); }));
  ASSERT_EQ(name.wait_for(kStartLimit), std::future_status::ready);
  EXPECT_EQ(name.get(), "camera start");
}

// What a body throws ends its thread, not the process.
TEST(ThreadStarter, ThrownExceptionsStayInTheThread) {
  std::thread thread = StartThread(L"throws", [] { throw std::runtime_error("refused"); });
  thread.join();
  std::promise<void> after;
  ASSERT_TRUE(StartDetachedThread(L"throws too", [] { throw 42; }));
  ASSERT_TRUE(StartDetachedThread(L"after", [&after] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(kStartLimit), std::future_status::ready);
  RunGuarded(L"guarded", [] { throw std::logic_error("caught"); });
}

// The detached thread keeps its object until its body returns, after every
// other holder let it go.
TEST(ThreadStarter, DetachedThreadHoldsItsOwner) {
  struct Owner {
    std::promise<void> go;
    std::promise<void> done;
  };
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> weak = owner;
  std::future<void> go = owner->go.get_future();
  std::future<void> done = owner->done.get_future();
  ASSERT_TRUE(StartDetachedThread(L"owned", owner, [go = go.share()](Owner& o) {
    go.wait();
    o.done.set_value();
  }));
  owner->go.set_value();
  owner.reset();
  EXPECT_EQ(done.wait_for(kStartLimit), std::future_status::ready);
  EXPECT_TRUE(tavro_test::Eventually([&] { return weak.expired(); }, kStartLimit));
  EXPECT_FALSE(StartDetachedThread(L"no owner", std::shared_ptr<Owner>(), [](Owner&) {}));
}

// A waiting thread runs the body it is given once, named; the body's
// holds go with the body, not with the handoff.
TEST(ThreadStarter, WaitingThreadRunsTheBodyItIsGivenOnce) {
  auto handoff = std::make_shared<ThreadHandoff>();
  std::thread thread = StartWaitingThread(L"preview render", handoff);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> weak = held;
  std::string seen;
  ASSERT_TRUE(handoff->Give([&seen, held] { seen = CurrentThreadName(); }));
  held.reset();
  EXPECT_FALSE(handoff->Give([&seen] { seen = "second"; }));
  handoff->Drop();  // too late: the body runs
  thread.join();
  EXPECT_EQ(seen, "preview render");
  EXPECT_TRUE(weak.expired());
}

// Dropped before it has a body, the thread ends without one; a body given
// after that is refused.
TEST(ThreadStarter, WaitingThreadDroppedWithoutABodyEnds) {
  auto handoff = std::make_shared<ThreadHandoff>();
  std::thread thread = StartWaitingThread(L"never used", handoff);
  handoff->Drop();
  thread.join();
  bool ran = false;
  EXPECT_FALSE(handoff->Give([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
}

// Refused starts fail as when the system has no thread to give, only for the
// name refused and only while it is: the joinable kind throws what
// std::thread throws, the detached kind reports it and never runs its body.
TEST(ThreadStarter, RefusedStartsFailAsTheSystemsOwnFailures) {
  RefuseThreadStarts(L"refused");
  struct Allow {
    ~Allow() { RefuseThreadStarts(L""); }
  } allow;
  bool ran = false;
  try {
    StartThread(L"refused", [&ran] { ran = true; }).join();
    ADD_FAILURE() << "the start was not refused";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
  }
  EXPECT_FALSE(StartDetachedThread(L"refused", [&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  std::thread other = StartThread(L"other", [] {});
  other.join();
  RefuseThreadStarts(L"");
  std::promise<void> started;
  ASSERT_TRUE(StartDetachedThread(L"refused", [&started] { started.set_value(); }));
  EXPECT_EQ(started.get_future().wait_for(kStartLimit), std::future_status::ready);
}

}  // namespace
