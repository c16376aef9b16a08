#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <win32/test/window.h>

#include "cef_fixture.h"
#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/test/page_driver.h"
#include "include/wrapper/cef_closure_task.h"
#include "support/Eventually.h"
#include "support/ThreadState.h"

using ceftestfx::CefTest;
using ceftestfx::Event;

namespace {

bool Contains(const std::vector<std::wstring>& v, const std::wstring& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Keeps the framework's UI thread in a task of its own until released, so
// that what is posted meanwhile piles up in its queues.
class UiThreadHold {
 public:
  UiThreadHold() {
    auto holding = m_holding;
    auto released = m_release.get_future().share();
    auto hold = [holding, released] {
      *holding = true;
      released.wait();
    };
    EXPECT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask(hold)));
    EXPECT_TRUE(tavro_test::Eventually([&] { return holding->load(); }));
  }
  ~UiThreadHold() { Release(); }
  UiThreadHold(const UiThreadHold&) = delete;
  UiThreadHold& operator=(const UiThreadHold&) = delete;
  void Release() {
    if (!m_released.exchange(true)) m_release.set_value();
  }

 private:
  std::shared_ptr<std::atomic<bool>> m_holding = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> m_release;
  std::atomic<bool> m_released{false};
};

// UI tasks that note whether each ran after the one posted before it. Shared
// with them: a task left queued may still run as the framework shuts down.
struct TaskOrder : std::enable_shared_from_this<TaskOrder> {
  std::atomic<int> next{0};
  std::atomic<bool> outOfOrder{false};
  bool Post(int index) {
    auto note = [self = shared_from_this(), index] {
      if (self->next.load() != index) self->outOfOrder = true;
      self->next = index + 1;
    };
    return CefPostTask(TID_UI, CefCreateClosureTask(note));
  }
};

// Fills the framework's UI thread's message queue (while it is held) with
// messages of no meaning until it refuses one; returns how many went in.
int FillUiQueue() {
  const HWND window = ceftest::UiTaskWindow();
  int accepted = 0;
  while (accepted <= 20000 && PostMessageW(window, WM_NULL, 0, 0)) ++accepted;
  return accepted;
}

struct RoleCase {
  std::wstring typeSwitch;
  std::string type;
  bool webKit;
};

class CefSubProcessRole : public ::testing::TestWithParam<RoleCase> {};

TEST_P(CefSubProcessRole, EndsItsWorkInsideExecuteProcess) {
  ceftest::ClearJournal();
  ceftest::SetProcessArguments({L"tavro.exe", GetParam().typeSwitch, L"--lang=en-US"});
  ceftestfx::EventLog log;
  CefRefPtr<ceftestfx::TestApp> app = new ceftestfx::TestApp(&log);

  EXPECT_GE(CefExecuteProcess(CefMainArgs(nullptr), app.get(), nullptr), 0);

  auto runs = ceftest::SubProcessRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].type, GetParam().type);
  EXPECT_TRUE(Contains(runs[0].argv, L"--from-app"));  // the application's switches went in
  std::vector<std::string> expected{"CommandLine '" + GetParam().type + "'"};
  if (GetParam().webKit) expected.push_back("WebKitInitialized");
  EXPECT_EQ(log.Texts(), expected);
  EXPECT_FALSE(ceftest::IsInitialized());
  EXPECT_EQ(ceftest::UiThreadId(), 0u);
  ceftest::SetProcessArguments({});
}

INSTANTIATE_TEST_SUITE_P(CefRoles, CefSubProcessRole,
                         ::testing::Values(RoleCase{L"--type=renderer", "renderer", true},
                                           RoleCase{L"--type=gpu-process", "gpu-process", false},
                                           RoleCase{L"--type=utility", "utility", false}));

TEST_F(CefTest, BrowserProcessGetsMinusOneThenStartsItsThreads) {
  ceftest::SetProcessArguments({L"tavro.exe", L"--lang=en-US"});
  EXPECT_EQ(CefExecuteProcess(CefMainArgs(nullptr), app.get(), nullptr), -1);
  EXPECT_TRUE(ceftest::SubProcessRuns().empty());
  EXPECT_TRUE(log.Texts().empty());

  CefSettings settings;
  settings.multi_threaded_message_loop = true;
  settings.remote_debugging_port = 8088;
  settings.log_severity = LOGSEVERITY_DISABLE;
  ASSERT_TRUE(CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr));
  EXPECT_FALSE(CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr));  // once per process
  ASSERT_TRUE(ceftest::Flush());

  EXPECT_EQ(ceftest::InitializedSettings().remote_debugging_port, 8088);
  EXPECT_EQ(ceftest::InitializedSettings().log_severity, LOGSEVERITY_DISABLE);
  DWORD ui = ceftest::UiThreadId(), renderer = ceftest::RendererThreadId(), io = ceftest::IoThreadId();
  ASSERT_NE(ui, 0u);
  ASSERT_NE(renderer, 0u);
  ASSERT_NE(io, 0u);
  EXPECT_NE(ui, GetCurrentThreadId());
  EXPECT_NE(ui, renderer);
  EXPECT_NE(io, ui);
  EXPECT_NE(io, renderer);

  Event e;
  ASSERT_TRUE(log.Find("CommandLine ''", &e));
  EXPECT_EQ(e.thread, GetCurrentThreadId());
  ASSERT_TRUE(log.Find("CommandLine 'renderer'", &e));
  EXPECT_EQ(e.thread, renderer);
  ASSERT_TRUE(log.Find("WebKitInitialized", &e));
  EXPECT_EQ(e.thread, renderer);
  ASSERT_TRUE(log.Find("ContextInitialized", &e));
  EXPECT_EQ(e.thread, ui);

  auto browserArgv = ceftest::ProcessArgv("");
  EXPECT_TRUE(Contains(browserArgv, L"--from-app"));
  EXPECT_TRUE(Contains(browserArgv, L"--lang=en-US"));
  auto rendererArgv = ceftest::ProcessArgv("renderer");
  EXPECT_TRUE(Contains(rendererArgv, L"--type=renderer"));
  EXPECT_TRUE(Contains(rendererArgv, L"--from-app"));
  // The global command line is the processed one, and read-only.
  auto global = CefCommandLine::GetGlobalCommandLine();
  EXPECT_TRUE(global->HasSwitch("from-app"));
  global->AppendSwitch("late");
  EXPECT_FALSE(global->HasSwitch("late"));
}

TEST_F(CefTest, OnlyTheMultiThreadedMessageLoopIsOffered) {
  CefSettings settings;
  EXPECT_FALSE(CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr));
  EXPECT_FALSE(ceftest::IsInitialized());
}

TEST_F(CefTest, TasksRunOnTheirThreadsAndShutdownEndsThem) {
  Start();
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  std::atomic<int> onUi{0}, onRenderer{0}, onIo{0};
  EXPECT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] { onUi = CefCurrentlyOn(TID_UI) ? 1 : 2; })));
  EXPECT_TRUE(
      CefPostTask(TID_RENDERER, CefCreateClosureTask([&] { onRenderer = CefCurrentlyOn(TID_RENDERER) ? 1 : 2; })));
  EXPECT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask([&] {
    onIo = CefCurrentlyOn(TID_IO) && !CefCurrentlyOn(TID_UI) ? 1 : 2;
  })));
  EXPECT_FALSE(CefPostTask(TID_FILE_BACKGROUND, CefCreateClosureTask([] {})));
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_EQ(onUi, 1);
  EXPECT_EQ(onRenderer, 1);
  EXPECT_TRUE(ceftest::WaitFor([&] { return onIo != 0; }));
  EXPECT_EQ(onIo, 1);

  // A task that throws does not end the UI thread.
  EXPECT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([] { throw std::runtime_error("task failed"); })));
  EXPECT_TRUE(ceftest::RunOnUiThread([] {}));

  CefShutdown();
  EXPECT_FALSE(ceftest::IsInitialized());
  EXPECT_EQ(ceftest::UiThreadId(), 0u);
  EXPECT_EQ(ceftest::RendererThreadId(), 0u);
  EXPECT_EQ(ceftest::IoThreadId(), 0u);
  EXPECT_FALSE(CefPostTask(TID_UI, CefCreateClosureTask([] {})));
  EXPECT_FALSE(CefPostTask(TID_IO, CefCreateClosureTask([] {})));
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "about:blank", CefBrowserSettings(),
                                             nullptr, nullptr));
  // The framework starts again in the same process.
  CefSettings settings;
  settings.multi_threaded_message_loop = true;
  EXPECT_TRUE(CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr));
}

// More tasks than the UI thread's message queue holds, posted while it is busy:
// none is lost, and one posted after them runs after them, not in place of one.
// (Eventually's bound is generous for a loaded machine; the order shows that
// the last one did not wait for a later post.)
TEST_F(CefTest, TasksPostedPastTheMessageQuotaAllRunInOrder) {
  Start();
  constexpr int kTasks = 12000;
  auto order = std::make_shared<TaskOrder>();
  {
    UiThreadHold hold;
    for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(order->Post(i));
  }
  ASSERT_TRUE(order->Post(kTasks));
  EXPECT_TRUE(tavro_test::Eventually([&] { return order->next.load() == kTasks + 1; })) << order->next.load();
  EXPECT_FALSE(order->outOfOrder.load());
  EXPECT_TRUE(ceftest::RunOnUiThread([] {}));
}

// The UI thread's queue full of other messages refuses the task's wake-up: the
// task still runs once they are handled, with no further post.
TEST_F(CefTest, ATaskPostedWhileTheUiQueueIsFullRunsOnceItDrains) {
  Start();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    UiThreadHold hold;
    EXPECT_EQ(FillUiQueue(), 10000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([ran] { *ran = true; })));
  }
  EXPECT_TRUE(tavro_test::Eventually([&] { return ran->load(); }));
}

// A task that runs a nested message loop (a modal dialog, say) lets the tasks
// queued behind it run inside that loop: here the one it waits for, queued
// with it while the thread was held, and nothing posted after them.
TEST_F(CefTest, TasksQueuedBehindANestedMessageLoopRunInsideIt) {
  Start();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto nested = [flag, ended] {
    MSG msg{};
    while (!flag->load()) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // the thread's own loop ends on it
        return;
      }
      DispatchMessageW(&msg);
    }
    *ended = true;
  };
  {
    UiThreadHold hold;
    ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask(nested)));
    ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([flag] { *flag = true; })));
  }
  EXPECT_TRUE(tavro_test::Eventually([&] { return ended->load(); }));
}

// A window of the framework's UI thread that runs the function its message
// points at: holds that thread outside any task while the function waits.
constexpr UINT kRunIt = WM_APP + 7;
LRESULT CALLBACK RunItsMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != kRunIt) return DefWindowProcW(hwnd, msg, wParam, lParam);
  (*reinterpret_cast<const std::function<void()>*>(lParam))();
  return 0;
}

// A task whose wake-up finds the UI thread's queue full and its timer refused
// still runs, with no further post: posted from another thread or from the UI
// thread itself, while that thread is busy with a message of another window.
TEST_F(CefTest, ATaskWhoseWakeUpAndTimerAreRefusedStillRuns) {
  Start();
  HWND holder = nullptr;
  ASSERT_TRUE(ceftest::RunOnUiThread([&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RunItsMessage;
    wc.lpszClassName = L"CefTestHolder";
    RegisterClassExW(&wc);
    holder = CreateWindowExW(0, L"CefTestHolder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }));
  ASSERT_NE(holder, nullptr);
  for (const bool fromUiThread : {false, true}) {
    SCOPED_TRACE(fromUiThread ? "posted on the UI thread" : "posted from another thread");
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto post = [ran] {
      win32test::FailNextTimers(1);  // this thread's
      EXPECT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([ran] { *ran = true; })));
    };
    std::promise<void> go;
    std::shared_future<void> posting = go.get_future().share();
    std::atomic<bool> holding{false}, held{false};
    const std::function<void()> hold = [&] {
      holding = true;
      posting.wait();
      if (fromUiThread) post();
      held = true;
    };
    ASSERT_TRUE(PostMessageW(holder, kRunIt, 0, reinterpret_cast<LPARAM>(&hold)));
    ASSERT_TRUE(tavro_test::Eventually([&] { return holding.load(); }));
    EXPECT_GT(FillUiQueue(), 0);
    if (!fromUiThread) post();
    go.set_value();
    EXPECT_TRUE(tavro_test::Eventually([&] { return ran->load(); }));
    ASSERT_TRUE(tavro_test::Eventually([&] { return held.load(); }));  // hold is this scope's
    win32test::FailNextTimers(0, ceftest::UiThreadId());
    win32test::FailNextTimers(0);
  }
  EXPECT_TRUE(ceftest::RunOnUiThread([holder] { DestroyWindow(holder); }));
}

// The shutdown's quit reaches a UI thread whose queue is full when it comes:
// CefShutdown returns. (The renderer, held, keeps the shutdown from its quit
// until the queue is full; the UI thread, held, keeps it full until then.)
TEST_F(CefTest, ShutdownEndsAUiThreadWhoseQueueIsFull) {
  Start();
  std::promise<void> renderer;
  std::shared_future<void> rendererGoesOn = renderer.get_future().share();
  ASSERT_TRUE(CefPostTask(TID_RENDERER, CefCreateClosureTask([rendererGoesOn] { rendererGoesOn.wait(); })));
  std::atomic<pid_t> shutdownTid{0};
  std::atomic<bool> shutDown{false};
  std::thread shutdown([&] {
    shutdownTid = tavro_test::CurrentThreadKernelId();
    CefShutdown();
    shutDown = true;
  });
  // Past the browsers' close: the renderer takes no more tasks.
  ASSERT_TRUE(tavro_test::Eventually([] { return !CefPostTask(TID_RENDERER, CefCreateClosureTask([] {})); }));
  {
    UiThreadHold hold;
    EXPECT_GT(FillUiQueue(), 0);
    renderer.set_value();
    // The UI thread is closed to tasks just before the quit, then the shutdown
    // waits for it to end.
    EXPECT_TRUE(tavro_test::Eventually(
        [&] { return ceftest::UiTaskWindow() == nullptr && tavro_test::ThreadAsleep(shutdownTid.load()); }));
  }
  EXPECT_TRUE(tavro_test::Eventually([&] { return shutDown.load(); }));
  if (!shutDown) PostThreadMessageW(ceftest::UiThreadId(), WM_QUIT, 0, 0);  // lets the test end
  shutdown.join();
  EXPECT_FALSE(ceftest::IsInitialized());
  EXPECT_EQ(ceftest::UiThreadId(), 0u);
}

TEST(CefCommandLine, KeepsSwitchesAsAppended) {
  auto cmd = CefCommandLine::CreateCommandLine();
  cmd->SetProgram("tavro.exe");
  cmd->AppendArgument("page.html");
  cmd->AppendSwitchWithValue("enable-system-flash", "1");
  cmd->AppendSwitch("--disable-web-security");
  cmd->AppendSwitchWithValue("--disable-web-security", "1");
  cmd->AppendSwitch("enable-decoder=aac,h264,mp3");
  cmd->AppendSwitch("-enable-webgl --no-sandbox --disable-dev-shm-usage");
  cmd->AppendSwitch("Disable-GPU");

  std::vector<CefString> argv;
  cmd->GetArgv(argv);
  std::vector<std::string> texts;
  for (auto& a : argv) texts.push_back(a.ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"tavro.exe", "--enable-system-flash=1", "--disable-web-security",
                                             "--disable-web-security=1", "--enable-decoder=aac,h264,mp3",
                                             "-enable-webgl --no-sandbox --disable-dev-shm-usage", "--disable-gpu",
                                             "page.html"}));
  // Names are looked up without their dashes; the newest value counts.
  EXPECT_TRUE(cmd->HasSwitch("disable-web-security"));
  EXPECT_FALSE(cmd->HasSwitch("--disable-web-security"));
  EXPECT_EQ(cmd->GetSwitchValue("disable-web-security").ToString(), "1");
  EXPECT_TRUE(cmd->HasSwitch("enable-webgl --no-sandbox --disable-dev-shm-usage"));
  EXPECT_TRUE(cmd->HasSwitch("DISABLE-gpu"));
  CefCommandLine::ArgumentList args;
  cmd->GetArguments(args);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].ToString(), "page.html");
  EXPECT_NE(cmd->GetCommandLineString().ToString().find(" \"-enable-webgl --no-sandbox --disable-dev-shm-usage\" "),
            std::string::npos);
}

TEST(CefCommandLine, ParsesAProcessArgumentVector) {
  ceftest::SetProcessArguments(
      {L"tavro.exe", L"--type=renderer", L"--js-flags=--max_old_space_size=2048", L"x", L"--", L"--not-a-switch"});
  auto cmd = CefCommandLine::GetGlobalCommandLine();
  ceftest::SetProcessArguments({});
  EXPECT_TRUE(cmd->IsReadOnly());
  EXPECT_EQ(cmd->GetSwitchValue("type").ToString(), "renderer");
  EXPECT_EQ(cmd->GetSwitchValue("js-flags").ToString(), "--max_old_space_size=2048");
  CefCommandLine::ArgumentList args;
  cmd->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1].ToString(), "--not-a-switch");
}

}  // namespace
