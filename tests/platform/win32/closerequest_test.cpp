// SIGINT, SIGTERM and SIGHUP become one close request, handled on a thread of its
// own; each case runs in a child process that the test signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace {

std::atomic<int> g_requests{0};

// Tells the parent through a file that it is ready, then counts requests
// from the first one for a while and exits with their number. The while
// begins at the first request, not at the file: a loaded parent may take
// longer than it to see the file and signal.
int CountRequests(const std::string& readyFile) {
  win32::SetCloseRequestHandler([] { ++g_requests; });
  if (FILE* f = fopen(readyFile.c_str(), "w")) fclose(f);
  tavro_test::Eventually([] { return g_requests > 0; }, std::chrono::milliseconds(30000));
  tavro_test::ExpectNothingWithin(std::chrono::milliseconds(1500), [] { return g_requests >= 2; });  // a second call, if one came
  return g_requests;
}

TAVRO_CHILD_ROLE(count_close_requests) { return CountRequests(args[0]); }

TAVRO_CHILD_ROLE(close_handler_removed) {
  win32::SetCloseRequestHandler([] { ++g_requests; });
  win32::SetCloseRequestHandler(nullptr);
  if (FILE* f = fopen(args[0].c_str(), "w")) fclose(f);
  Sleep(5000);  // alive while the parent's request comes; the request ends it
  return 0;
}

// A close request that came while the signals were held, as the program's
// entry holds them from its first instruction: pending when the handler (or
// none, args[0] "none") is set.
TAVRO_CHILD_ROLE(close_request_held_at_start) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, nullptr);
  raise(SIGTERM);
  if (args[0] == "none") {
    win32::SetCloseRequestHandler(nullptr);
    return 0;
  }
  win32::SetCloseRequestHandler([] { ++g_requests; });
  tavro_test::Eventually([] { return g_requests > 0; }, std::chrono::milliseconds(5000));
  return g_requests;
}

bool WaitForFile(const std::string& path) {
  return tavro_test::Eventually([&] { return access(path.c_str(), F_OK) == 0; });
}

TEST(CloseRequest, SignalsRunTheHandlerExactlyOnce) {
  for (int first : {SIGTERM, SIGINT, SIGHUP}) {
    tavro_test::TempDir dir;
    const std::string ready = (dir.path() / "ready").string();
    pid_t child = tavro_test::StartChild("count_close_requests", {ready});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForFile(ready));
    tavro_test::SignalChild(child, first);
    usleep(50000);  // the later requests come once the first was taken; nothing in the child shows when
    tavro_test::SignalChild(child, SIGTERM);  // later requests are ignored, and do not end the process either
    tavro_test::SignalChild(child, SIGINT);
    EXPECT_EQ(tavro_test::WaitChild(child), 1) << first;
  }
}

TEST(CloseRequest, ARequestHeldBeforeTheHandlerIsSetActsWhenItIsSet) {
  for (const auto& [handler, code] : {std::pair<std::string, int>{"handler", 1}, {"none", 128 + SIGTERM}}) {
    pid_t child = tavro_test::StartChild("close_request_held_at_start", {handler});
    ASSERT_GT(child, 0);
    EXPECT_EQ(tavro_test::WaitChild(child), code) << handler;
  }
}

TEST(CloseRequest, WithoutAHandlerTheSignalEndsTheProcess) {
  tavro_test::TempDir dir;
  const std::string ready = (dir.path() / "ready").string();
  pid_t child = tavro_test::StartChild("close_handler_removed", {ready});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitForFile(ready));
  tavro_test::SignalChild(child, SIGTERM);
  EXPECT_EQ(tavro_test::WaitChild(child), 128 + SIGTERM);
}

}  // namespace
