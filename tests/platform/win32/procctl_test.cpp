// Ending processes: ExitProcess and TerminateProcess on this process are
// intercepted in tests and real in a child; other processes are ended
// through OpenProcess; the command line comes back in its Windows form.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <win32/test/procctl.h>
#include <win32/test/process.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

extern char** environ;

namespace {

class ProcessEndTest : public ::testing::Test {
 protected:
  void SetUp() override { win32test::InterceptProcessExit(true); }
  void TearDown() override {
    win32test::InterceptProcessExit(false);
    win32test::TakeProcessEnds();
  }
};

TEST_F(ProcessEndTest, InterceptedEndsAreRecordedAndNothingAfterThemRuns) {
  bool after = false;
  try {
    ExitProcess(static_cast<UINT>(-1));
    after = true;
  } catch (const win32test::ProcessExitIntercepted& e) {
    EXPECT_EQ(e.exitCode, static_cast<UINT>(-1));
  }
  EXPECT_THROW(TerminateProcess(GetCurrentProcess(), 0), win32test::ProcessExitIntercepted);
  HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_THROW(TerminateProcess(self, 3), win32test::ProcessExitIntercepted);
  CloseHandle(self);
  EXPECT_FALSE(after);
  auto ends = win32test::TakeProcessEnds();
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].way, win32test::ProcessEnd::Way::ExitProcess);
  EXPECT_EQ(ends[1].way, win32test::ProcessEnd::Way::TerminateProcess);
  EXPECT_EQ(ends[1].exitCode, 0u);
  EXPECT_EQ(ends[2].exitCode, 3u);
  EXPECT_TRUE(win32test::TakeProcessEnds().empty());
}

TEST_F(ProcessEndTest, AnEndOnAnotherThreadCanBeAwaited) {
  std::thread t([] {
    try {
      ExitProcess(7);
    } catch (const win32test::ProcessExitIntercepted&) {  // what a task runner's catch-all would do
    }
  });
  EXPECT_TRUE(win32test::WaitForProcessEnd(5000));
  t.join();
  auto ends = win32test::TakeProcessEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].exitCode, 7u);
  EXPECT_NE(ends[0].thread, GetCurrentThreadId());
}

// ExitProcess for real, from a thread while other threads keep running.
TAVRO_CHILD_ROLE(exit_from_thread) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) std::this_thread::yield();
  });
  std::thread([] { ExitProcess(static_cast<UINT>(-1)); }).join();
  stop = true;
  busy.join();
  return 0;
}

TAVRO_CHILD_ROLE(terminate_self) {
  TerminateProcess(GetCurrentProcess(), 9);
  return 0;
}

TEST(ProcessEnd, ExitCodesReachTheParent) {
  EXPECT_EQ(tavro_test::RunChild("exit_from_thread"), 255);  // -1: all bits, 8 of them reach a POSIX parent
  EXPECT_EQ(tavro_test::RunChild("terminate_self"), 9);
}

// Alive until the test ends it.
TAVRO_CHILD_ROLE(sleep_long) {
  Sleep(60000);
  return 0;
}

TEST(OpenProcess, EndsAnotherProcessByItsId) {
  pid_t child = tavro_test::StartChild("sleep_long");
  ASSERT_GT(child, 0);
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcessId(h), static_cast<DWORD>(child));
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(TerminateProcess(h, 0));
  EXPECT_EQ(tavro_test::WaitChild(child), 128 + SIGKILL);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(TerminateProcess(h, 0));  // it has ended; the handle never reaches a reused id
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);

  // Without PROCESS_TERMINATE the handle may not end it.
  child = tavro_test::StartChild("sleep_long");
  h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(TerminateProcess(h, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  tavro_test::SignalChild(child, SIGKILL);
  tavro_test::WaitChild(child);

  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child)), nullptr);  // reaped: no such process
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Prints its command line split the Windows way, one argument a line.
TAVRO_CHILD_ROLE(print_command_line) {
  printf("<args>\n");
  for (const auto& a : win32test::SplitCommandLine(GetCommandLineW())) {
    std::string bytes;
    for (wchar_t c : a) bytes += static_cast<char>(c < 0x80 ? c : '?');
    printf("%s\n", bytes.c_str());
  }
  return 0;
}

TEST(CommandLine, IsTheProgramsPathThenTheArgumentsQuotedTheWindowsWay) {
  std::wstring line = GetCommandLineW();
  auto args = win32test::SplitCommandLine(line);
  ASSERT_FALSE(args.empty());
  wchar_t exe[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  EXPECT_EQ(args[0], exe);
  EXPECT_EQ(std::string(GetCommandLineA()).size(), line.size());  // ASCII here

  // Arguments with blanks, quotes and backslashes survive the round trip.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("TAVRO_CHILD_ROLE=print_command_line");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv{"x", "--type=renderer", "a b", "q\"uote", "tail\\", ""};
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argp.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(tavro_test::WaitChild(pid), 0);
  const size_t marker = out.find("<args>\n");  // what the test runner printed comes before
  ASSERT_NE(marker, std::string::npos);
  out = out.substr(marker + 7);
  auto afterProgram = out.find('\n');
  ASSERT_NE(afterProgram, std::string::npos);
  EXPECT_EQ(out.substr(afterProgram + 1), "--type=renderer\na b\nq\"uote\ntail\\\n\n");
}

}  // namespace
