#include "common/task/ThreadStarter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/LogCapture.h"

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
  tavro_test::LogCapture logs;
  std::thread thread = StartThread(L"throws", [] { throw std::runtime_error("refused"); });
  thread.join();
  std::promise<void> after;
  ASSERT_TRUE(StartDetachedThread(L"throws too", [] { throw 42; }));
  ASSERT_TRUE(StartDetachedThread(L"after", [&after] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(kStartLimit), std::future_status::ready);
  RunGuarded(L"guarded", [] { throw std::logic_error("caught"); });
  // The detached thread's line is written before this case ends, so that no
  // later case of the program reads it as its own.
  EXPECT_TRUE(tavro_test::Eventually([&] { return logs.Count("throws too fail, except:") == 1; }));
}

// A step that throws is logged with the line for what it threw, the
// caller's arguments and the exception's words in their places, and the
// caller goes on with those words.
TEST(ThreadStarter, LogCaughtLogsTheLineForWhatWasThrownAndGoesOn) {
  struct Case {
    const char* what;
    std::function<void()> step;
    ThrowLog log;
    std::string line;   // the text the line ends with
    std::string words;  // what LogCaught gives
  };
  const ThrowLog plain{LV_INFO, L"step {0} fail:{1}", L"step {0} fail"};
  const ThrowLog first{LV_ERR, L"fail:{0} step {1}", L"step {0} fail", nullptr, 0};
  const ThrowLog regex{LV_INFO, L"step {0} exception:{1}", L"step {0} unknown", L"step {0} regex:{1},code:{2}"};
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("refused"); }, plain, "step 7 fail:refused", "refused"},
      {"one without words", [] { throw std::runtime_error(""); }, plain, "step 7 fail:Unknown exception",
       "Unknown exception"},
      {"anything else", [] { throw 42; }, plain, "step 7 fail", "Unknown exception"},
      {"its words first", [] { throw std::logic_error("bad"); }, first, "fail:bad step 7", "bad"},
      {"a regex error", [] { std::regex("("); }, regex, "step 7 regex:", ""},
      {"a regex error with no line of its own", [] { std::regex("("); }, plain, "step 7 fail:", ""},
      {"a standard one beside a regex line", [] { throw std::out_of_range("far"); }, regex, "step 7 exception:far",
       "far"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavro_test::LogCapture logs;
    std::string words;
    try {
      c.step();
    } catch (...) {
      words = LogCaught(c.log, 7LL);
    }
    const std::vector<std::string> lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("thread_starter_test.cpp"), std::string::npos) << lines[0];  // where the texts are
    if (!c.words.empty()) {
      EXPECT_EQ(words, c.words);
    }
  }
  // A regex error's line carries its code after its words.
  tavro_test::LogCapture logs;
  try {
    std::regex("(");
  } catch (...) {
    LogCaught(regex, 7LL);
  }
  const std::string code = ",code:" + std::to_string(static_cast<long long>(std::regex_constants::error_paren));
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_NE(logs.Lines()[0].find(code), std::string::npos) << logs.Lines()[0];
}

// A caught exception's line names the statement that logged it, also where
// steps share their texts (the settings store's Open and Close do).
TEST(ThreadStarter, LogCaughtNamesTheLineOfItsOwnCall) {
  const ThrowLog shared{LV_INFO, L"step fail:{0}", L"step fail"};
  tavro_test::LogCapture logs;
  std::vector<int> calls;
  try {
    throw std::runtime_error("first");
  } catch (...) {
    calls.push_back(__LINE__), LogCaught(shared);
  }
  try {
    throw 42;
  } catch (...) {
    calls.push_back(__LINE__), LogCaught(shared);
  }
  try {
    throw std::runtime_error("own texts");
  } catch (...) {
    calls.push_back(__LINE__), LogCaught({LV_INFO, L"inline fail:{0}", L"inline fail"});
  }
  const std::vector<std::string> lines = logs.Lines();
  ASSERT_EQ(lines.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_NE(lines[i].find("thread_starter_test.cpp:" + std::to_string(calls[i]) + " ("), std::string::npos)
        << lines[i];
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
