// The close sequence: previews go, this instance's phones leave the shared
// list, a pending update starts only when its signature is trusted, and the
// process ends the way the Windows version and the page decide.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <win32/test/clock.h>
#include <win32/test/procctl.h>
#include <win32/test/shellexec.h>
#include <win32/test/window.h>
#include <win32/test/wintrust.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AppWindowsHost.h"
#include "MainDlg.h"
#include "MainDlgTestPeer.h"
#include "NoticeScene.h"
#include "PreviewTavroDlg.h"
#include "LoadSettings.h"
#include "common/ProcessLifetime.h"
#include "common/cef/NoticeWindows.h"
#include "common/commonfun/NamedObjects.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/UiThreadDispatcher.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TaskPool.h"
#include "support/TempDir.h"

extern char** environ;
namespace fs = std::filesystem;
using win32test::ProcessEnd;

namespace {

// A child process of the client, as the browser's sub-processes are.
pid_t StartChild() {
  pid_t pid = -1;
  char sleepArg0[] = "sleep", sleepArg1[] = "30";
  char* argv[] = {sleepArg0, sleepArg1, nullptr};
  posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
  return pid;
}
// True when the child ends (it was terminated); else it is ended here.
bool ChildWasTerminated(pid_t pid) { return tavro_test::WaitChildStatus(pid, tavro_test::kEventuallyLimit) != -1; }

// True when the child is still running a while later (it was left alone);
// it is ended here either way.
bool ChildWasLeftRunning(pid_t pid) {
  int status = 0;
  const bool running = tavro_test::ExpectNothingWithin(std::chrono::milliseconds(100),
                                                       [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (running) {
    tavro_test::SignalChild(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return running;
}

class CloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
    setenv("XDG_DATA_HOME", m_root.path().c_str(), 1);
    PathMgr::Instance()->CreateAppDirs();
    win32test::ResetShellExecute();
    win32test::InterceptProcessExit(true);
    g_bAppRunning = false;  // the close request cleared it
    g_appClosing = false;
    g_updatePending = false;
    g_osVersionCode = 100;
    m_dispatcher = std::make_unique<UiThreadDispatcher>();
    m_dlg = std::make_unique<CMainDlg>();
  }
  void TearDown() override {
    m_dlg.reset();
    m_dispatcher.reset();
    win32test::InterceptProcessExit(false);
    win32test::TakeProcessEnds();
    win32test::ResetShellExecute();
    win32test::SetTrustVerdict(TRUST_E_NOSIGNATURE);
    g_bAppRunning = true;
    g_appClosing = false;
    g_updatePending = false;
  }

  void SetSharedList(const char* text) {
    char* block = static_cast<char*>(OpenDeviceMapping());
    ASSERT_NE(block, nullptr);
    memset(block, 0, kSharedBlockSize);
    strcpy(block, text);
  }
  std::string SharedList() { return static_cast<const char*>(OpenDeviceMapping()); }

  // Runs the sequence on a worker, as the pool does, then the UI thread's
  // part here; the one recorded end of the process.
  ProcessEnd Close() {
    std::thread worker([this] { m_dlg->CloseApp(); });
    worker.join();
    EXPECT_TRUE(win32test::PumpMessagesUntil([] { return win32test::WaitForProcessEnd(0); }, 5000));
    auto ends = win32test::TakeProcessEnds();
    EXPECT_EQ(ends.size(), 1u);
    return ends.empty() ? ProcessEnd{} : ends[0];
  }

  tavro_test::TempDir m_root;
  tavro_test::LogCapture m_log;
  std::unique_ptr<UiThreadDispatcher> m_dispatcher;
  std::unique_ptr<CMainDlg> m_dlg;
};

TEST_F(CloseTest, WithNoPreviewsTheListIsNormalisedAndTheProcessEndsWithZero) {
  SetSharedList("56,12");
  MainDlgTestPeer::Sync(*m_dlg).StartReplayThread();
  const pid_t child = StartChild();
  ASSERT_GT(child, 0);

  const ProcessEnd end = Close();
  EXPECT_EQ(end.way, ProcessEnd::Way::TerminateProcess);
  EXPECT_EQ(end.exitCode, 0u);
  EXPECT_EQ(end.thread, GetCurrentThreadId());  // on the UI thread
  EXPECT_TRUE(ChildWasTerminated(child));

  EXPECT_EQ(SharedList(), "12,56,");
  EXPECT_FALSE(MainDlgTestPeer::Sync(*m_dlg).ReplayThreadJoinable());
  EXPECT_TRUE(g_appClosing);
  const std::vector<std::string> expected = {"] close app",         "stop h s end",        "start send close prev",
                                             "end send close prev", "start join delay th", "start wait close prev",
                                             "end wait close prev", "close app end"};
  std::vector<std::string> steps;
  for (const auto& line : m_log.Lines()) {
    for (const char* step :
         {"close app end", "] close app", "stop h s end", "start send close prev", "end send close prev",
          "start join delay th", "start wait close prev", "end wait close prev"}) {
      if (line.find(step) != std::string::npos) {
        steps.push_back(step);
        break;
      }
    }
  }
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(m_log.Count("prev wnd has"), 0);
  EXPECT_EQ(m_log.Count("TerminateProcess :" + std::to_string(child) + " succ"), 1);
  EXPECT_EQ(m_log.Count("TerminateProcess main:" + std::to_string(GetCurrentProcessId()) + " succ"), 1);
}

TEST_F(CloseTest, ThisInstancesPhonesLeaveTheListAndTheWaitEndsWhenThePreviewsAreGone) {
  SetSharedList("12,34,56,3,");
  PreviewRegistry& registry = MainDlgTestPeer::Previews(*m_dlg);
  auto preview = std::make_shared<CPreviewTavroDlg>();
  // Keyed before the close request cleared the flag: none is keyed after.
  g_bAppRunning = true;
  ASSERT_EQ(registry.KeyPrewWnd(3, preview).outcome, PreviewRegistry::Keying::kKeyed);  // no window: nothing to ask
  g_bAppRunning = false;
  // The preview's own thread takes it out of the map when it ends, here once
  // the close sequence has seen it and waits for it.
  std::thread previewThread([this, &registry, &preview] {
    tavro_test::Eventually([this] { return m_log.Count("prev wnd has 1") != 0; });
    registry.ForgetPrewWnd(3, preview, [] { return true; });
  });
  Close();
  previewThread.join();
  EXPECT_EQ(SharedList(), "12,34,56,");  // ids compared whole: 34 is not 3
  // The wait ended with the previews, long before its bound of 299 steps.
  EXPECT_GE(m_log.Count("prev wnd has 1"), 1);
  EXPECT_LT(m_log.Count("prev wnd has 1"), 299);
  EXPECT_EQ(m_log.Count("end wait close prev"), 1);
}

// The close ends the toasts: those showing go, those waiting and any asked
// for later never show.
TEST_F(CloseTest, TheCloseEndsTheToastsShowingAndDropsTheRest) {
  tavro_test::UseTaskPool(2);
  win32test::UseVirtualClock(1700000000);  // no toast ends by itself meanwhile
  notice_scene::Owner owner(RECT{0, 0, 800, 600});
  notice_scene::AppWindowsHost host(owner.m_hWnd);
  SetBridgeHost(&host);
  g_bAppRunning = true;
  for (int i = 0; i < 5; ++i) ShowNoticeAsync(L"toast " + std::to_wstring(i), owner.m_hWnd);
  ASSERT_TRUE(tavro_test::Eventually([&] { return notice_scene::OwnedWindows(owner.m_hWnd).size() == 2; }));
  g_bAppRunning = false;  // as the close request clears it

  // The sequence's pauses run on the virtual clock: each moved on once begun,
  // by far less than a toast's time.
  std::atomic<bool> closed{false};
  // Counted before the close starts: a pause begun before the clock's thread
  // first looked would otherwise never be moved on.
  uint64_t seen = win32test::SleepsBegun();
  std::thread clock([&closed, seen]() mutable {
    while (!closed) {
      if (!tavro_test::Eventually([&] { return closed || win32test::SleepsBegun() > seen; }) || closed) continue;
      seen = win32test::SleepsBegun();
      win32test::AdvanceClock(10);
    }
  });
  Close();
  closed = true;
  clock.join();
  EXPECT_EQ(host.boxesRunning.load(), 0);  // their threads were joined
  EXPECT_EQ(host.boxesEnded.load(), 2);
  EXPECT_EQ(host.Calls().size(), 2u);
  EXPECT_TRUE(notice_scene::OwnedWindows(owner.m_hWnd).empty());

  ShowNoticeAsync(L"late", owner.m_hWnd);
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(100), [&] { return host.Calls().size() > 2; }));
  SetBridgeHost(nullptr);
  win32test::UseRealClock();
}

TEST_F(CloseTest, AnUpdateStartsOnlyWhenItsSignatureIsTrusted) {
  const std::wstring root = PathMgr::Instance()->GetRootPath();
  {
    std::wstring native;
    for (wchar_t c : root.substr(2)) native += c == L'\\' ? L'/' : c;
    std::ofstream(fs::path(native) / "tavro_new.exe") << "MZ";
  }

  // Refused: nothing is started and the process ends as without an update.
  g_updatePending = true;
  ProcessEnd end = Close();
  EXPECT_TRUE(win32test::ShellExecutions().empty());
  EXPECT_EQ(m_log.Count("update not started"), 1);
  EXPECT_EQ(end.way, ProcessEnd::Way::TerminateProcess);
  EXPECT_EQ(end.exitCode, 0u);

  // Trusted: the installer starts and the browser's processes are left alone.
  win32test::SetTrustVerdict(0);
  g_updatePending = true;
  const pid_t child = StartChild();
  end = Close();
  auto runs = win32test::ShellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, L"open");
  EXPECT_EQ(runs[0].file, root + L"tavro_new.exe");
  EXPECT_EQ(runs[0].parameters, L"from=update");
  EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(end.way, ProcessEnd::Way::ExitProcess);
  EXPECT_EQ(end.exitCode, static_cast<UINT>(-1));
  EXPECT_TRUE(ChildWasLeftRunning(child));
  EXPECT_EQ(m_log.Count(" updata new version, path:"), 2);
}

TEST_F(CloseTest, TheWindowsVersionAndThePageDecideTheExit) {
  struct Case {
    int version;
    bool pageLoaded;
    ProcessEnd::Way way;
    UINT code;
  } cases[] = {
      {100, false, ProcessEnd::Way::TerminateProcess, 0},
      {100, true, ProcessEnd::Way::TerminateProcess, 0},
      {110, false, ProcessEnd::Way::TerminateProcess, 0},
      {110, true, ProcessEnd::Way::ExitProcess, static_cast<UINT>(-1)},
  };
  for (const auto& c : cases) {
    g_osVersionCode = c.version;
    MainDlgTestPeer::PageLoaded(*m_dlg) = c.pageLoaded;
    try {
      m_dlg->TerminateAndExit();
      ADD_FAILURE() << "returned";
    } catch (const win32test::ProcessExitIntercepted&) {
    }
    auto ends = win32test::TakeProcessEnds();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].way, c.way) << c.version << c.pageLoaded;
    EXPECT_EQ(ends[0].exitCode, c.code) << c.version << c.pageLoaded;
  }
}

}  // namespace
