#include "runtime.h"

#include <win32/errhandling.h>
#include <win32/test/window.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "backend.h"
#include "browser_impl.h"
#include "command_line_impl.h"
#include "origin_whitelist.h"
#include "include/wrapper/cef_closure_task.h"
#include "renderer_process.h"

namespace cefimpl {
namespace {

constexpr UINT kRunTask = WM_APP + 0x3e1;
constexpr UINT kQuit = WM_APP + 0x3e2;
const wchar_t kTaskWindowClass[] = L"CefUiTaskWindow";

// A framework thread that runs the tasks queued for it in order; once
// stopped, it runs what is still queued and ends. Its members are under
// Runtime::mu.
struct QueueThread {
  std::thread thread;
  DWORD tid = 0;
  bool open = false;
  bool stop = false;
  std::deque<std::function<void()>> tasks;
  std::condition_variable cv;
};

struct Runtime {
  std::mutex mu;
  bool initialized = false;
  CefSettings settings;
  CefRefPtr<CefApp> app;
  CefRefPtr<CefCommandLine> browserCommandLine;
  CefRefPtr<CefCommandLine> rendererCommandLine;
  std::vector<std::wstring> argsOverride;
  std::vector<ceftest::SubProcessRun> subProcessRuns;

  std::thread ui;
  DWORD uiTid = 0;
  HWND uiWindow = nullptr;
  bool uiOpen = false;
  std::deque<std::function<void()>> uiTasks;
  // A kRunTask is in the task window's queue or sent to it: further tasks
  // need no other.
  bool uiWakeQueued = false;

  QueueThread renderer;
  // The framework's IO thread: where a page's resource requests meet their
  // handler, never behind what the UI thread waits for.
  QueueThread io;

  std::atomic<uint64_t> posted{0};
  int exitCode = CEF_RESULT_CODE_NORMAL_EXIT;  // of the last CefInitialize's start
  // The engine's start, which may go on after CefInitialize returned: until
  // it ends, the browsers asked for wait here in their order, and so do the
  // callbacks of CefWhenStartEnds.
  bool startEnded = true;
  bool holdCreations = false;  // cleared once the held ones were queued
  std::deque<std::function<void()>> heldCreations;
  std::vector<std::function<void(int)>> whenStartEnds;
};

// Never destroyed: framework threads may still run while statics go.
Runtime& Rt() {
  static Runtime* r = new Runtime;
  return *r;
}

// A task's exception must not end its thread.
void RunGuarded(const std::function<void()>& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    fprintf(stderr, "browser framework: %s task threw: %s\n", where, e.what());
  } catch (...) {
    fprintf(stderr, "browser framework: %s task threw\n", where);
  }
}

// Wakes the UI thread for its queued tasks; the caller set uiWakeQueued. A
// full message queue refuses the post (as Windows does past its quota): the
// task window's timer, which takes no room in the queue, comes once the queue
// drained, and the next post tries the queue again meanwhile. Failing both, a
// sent message, which no quota refuses; one sent on the UI thread would run
// the tasks inside the caller, so the IO thread sends it then.
void WakeUi(HWND window) {
  // The framework's own wake-ups: not the application's posts, so they stay
  // out of the message journal and cannot be failed on purpose.
  if (win32test::InjectMessage(window, kRunTask, 0, 0)) return;
  if (SetTimer(window, kRunTask, 0, nullptr)) {
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().uiWakeQueued = false;
    return;
  }
  auto send = [window] { SendNotifyMessageW(window, kRunTask, 0, 0); };
  if (GetCurrentThreadId() != UiThreadId()) {
    send();
  } else if (!PostIo(send)) {
    // Only in the shutdown, which drops what the UI thread did not run.
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().uiWakeQueued = false;
  }
}

// Runs the first queued task, one a wake-up. The next one's wake-up is
// queued before it runs: a nested message loop in the task (a modal
// dialog's) runs the rest, and the thread's other messages get their turn
// between tasks.
void RunUiTask(HWND window) {
  std::function<void()> task;
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().uiWakeQueued = false;
    if (Rt().uiTasks.empty()) return;
    task = std::move(Rt().uiTasks.front());
    Rt().uiTasks.pop_front();
    wake = !Rt().uiTasks.empty();
    Rt().uiWakeQueued = wake;
  }
  if (wake) WakeUi(window);
  RunGuarded(task, "UI");
}

LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRunTask) {
    RunUiTask(hwnd);
    return 0;
  }
  if (msg == WM_TIMER && wParam == kRunTask) {
    KillTimer(hwnd, kRunTask);
    RunUiTask(hwnd);
    return 0;
  }
  if (msg == kQuit) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void UiThreadMain(std::promise<bool>* ready) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = TaskWindowProc;
  wc.lpszClassName = kTaskWindowClass;
  RegisterClassExW(&wc);  // already there after an earlier start
  // Its codes run tasks and end the thread: another program's post of one
  // would stop every page's answers.
  win32::KeepClassFromOtherProcesses(kTaskWindowClass);
  HWND window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().uiWindow = window;
    Rt().uiTid = GetCurrentThreadId();
    Rt().uiOpen = window != nullptr;
    Rt().uiWakeQueued = false;
  }
  ready->set_value(window != nullptr);
  if (!window) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().uiOpen = false;
    dropped.swap(Rt().uiTasks);
  }
  DestroyWindow(window);
  std::lock_guard<std::mutex> g(Rt().mu);
  Rt().uiTid = 0;
}

void RunQueue(QueueThread& q, const char* where) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lk(Rt().mu);
      q.cv.wait(lk, [&] { return q.stop || !q.tasks.empty(); });
      if (q.tasks.empty()) return;
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    RunGuarded(task, where);
  }
}

// Lets tasks be queued for the thread, which StartQueueThread starts.
void OpenQueue(QueueThread& q) {
  std::lock_guard<std::mutex> g(Rt().mu);
  q.open = true;
  q.stop = false;
}

// Returns once the thread's id is known.
void StartQueueThread(QueueThread& q, const char* where) {
  std::promise<void> ready;
  q.thread = std::thread([&q, where, &ready] {
    {
      std::lock_guard<std::mutex> g(Rt().mu);
      q.tid = GetCurrentThreadId();
    }
    ready.set_value();
    // Page text and handlers run here: a stack overflow must reach the crash filter.
    win32::PrepareCrashStack();
    RunQueue(q, where);
    win32::ReleaseCrashStack();
    std::lock_guard<std::mutex> g(Rt().mu);
    q.tid = 0;
  });
  ready.get_future().wait();
}

// No more tasks are taken; the thread ends after those queued.
void StopQueue(QueueThread& q) {
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    q.open = false;
    q.stop = true;
  }
  q.cv.notify_one();
}

bool PostTo(QueueThread& q, std::function<void()> task, bool counted) {
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    if (!q.open) return false;
    q.tasks.push_back(std::move(task));
    if (counted) ++Rt().posted;
  }
  q.cv.notify_one();
  return true;
}

DWORD TidOf(const QueueThread& q) {
  std::lock_guard<std::mutex> g(Rt().mu);
  return q.tid;
}

// Waits for the event while handling the messages other threads send to this
// one (a UI-thread handler may send to a window of the waiting thread).
void WaitHandlingSent(HANDLE event) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
}

bool RunAndWait(bool (*post)(std::function<void()>), const std::function<void()>& task) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool posted = post([task, done] {
    RunGuarded(task, "waited");
    SetEvent(done);
  });
  if (posted) WaitHandlingSent(done);
  CloseHandle(done);
  return posted;
}

std::vector<std::wstring> RealProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> argv;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(CefString(all.substr(start, end - start)).ToWString());
    start = end + 1;
  }
  return argv;
}

std::string ProcessType(const std::vector<std::wstring>& argv) {
  auto cmd = MakeCommandLine(argv, true);
  return cmd->GetSwitchValue("type").ToString();
}

// The render side's start: its own command line, then the engine is ready.
void StartRenderSide(CefRefPtr<CefApp> app, std::vector<std::wstring> argv) {
  argv.resize(1);
  argv.push_back(L"--type=renderer");
  auto cmd = MakeCommandLine(argv, false);
  if (app) app->OnBeforeCommandLineProcessing("renderer", cmd);
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().rendererCommandLine = ReadOnlyCopy(cmd);
  }
  if (auto handler = RenderHandler()) handler->OnWebKitInitialized();
}

}  // namespace

bool PostUi(std::function<void()> task) {
  HWND window;
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    if (!Rt().uiOpen) return false;
    Rt().uiTasks.push_back(std::move(task));
    window = Rt().uiWindow;
    ++Rt().posted;
    if (Rt().uiWakeQueued) return true;
    Rt().uiWakeQueued = true;
  }
  WakeUi(window);
  return true;
}

bool PostRenderer(std::function<void()> task) { return PostTo(Rt().renderer, std::move(task), true); }

// Not counted among the posts Flush waits out: requests keep coming while pages load.
bool PostIo(std::function<void()> task) { return PostTo(Rt().io, std::move(task), false); }

// Known from the thread's start until it ends.
DWORD UiThreadId() {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Rt().uiTid;
}

HWND UiTaskWindow() {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Rt().uiOpen ? Rt().uiWindow : nullptr;
}

DWORD RendererThreadId() { return TidOf(Rt().renderer); }

DWORD IoThreadId() { return TidOf(Rt().io); }

uint64_t PostedTaskCount() { return Rt().posted.load(); }

bool RunOnUiAndWait(const std::function<void()>& task) { return RunAndWait(&PostUi, task); }
bool RunOnRendererAndWait(const std::function<void()>& task) { return RunAndWait(&PostRenderer, task); }

void StartRendererThread() {
  OpenQueue(Rt().renderer);
  StartQueueThread(Rt().renderer, "renderer");
}

int RunRendererProcess(CefRefPtr<CefApp> app, int channel) {
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().app = app;
  }
  StartRendererThread();
  ServeBrowserChannel(channel);
  StopQueue(Rt().renderer);
  Rt().renderer.thread.join();
  std::lock_guard<std::mutex> g(Rt().mu);
  Rt().app = nullptr;
  return 0;
}

bool Initialized() {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Rt().initialized;
}

CefRefPtr<CefApp> App() {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Rt().app;
}

CefRefPtr<CefRenderProcessHandler> RenderHandler() {
  auto app = App();
  return app ? app->GetRenderProcessHandler() : nullptr;
}

CefRefPtr<CefCommandLine> GlobalCommandLine() {
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    if (Rt().initialized && Rt().browserCommandLine) return Rt().browserCommandLine;
  }
  return MakeCommandLine(ProcessArguments(), true);
}

void SetProcessArguments(std::vector<std::wstring> argv) {
  std::lock_guard<std::mutex> g(Rt().mu);
  Rt().argsOverride = std::move(argv);
}

std::vector<std::wstring> ProcessArguments() {
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    if (!Rt().argsOverride.empty()) return Rt().argsOverride;
  }
  return RealProcessArguments();
}

CefSettings LastSettings() {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Rt().settings;
}

std::vector<std::wstring> ProcessArgv(const std::string& processType) {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Argv(processType.empty() ? Rt().browserCommandLine : Rt().rendererCommandLine);
}

std::vector<ceftest::SubProcessRun> SubProcessRuns() {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Rt().subProcessRuns;
}

void ClearSubProcessRuns() {
  std::lock_guard<std::mutex> g(Rt().mu);
  Rt().subProcessRuns.clear();
}

void EndStart(int code) {
  auto& rt = Rt();
  std::vector<std::function<void(int)>> told;
  CefRefPtr<CefApp> app;
  {
    std::lock_guard<std::mutex> g(rt.mu);
    if (rt.startEnded) return;
    rt.startEnded = true;
    rt.exitCode = code;
    told.swap(rt.whenStartEnds);
    app = rt.app;
  }
  if (code == CEF_RESULT_CODE_NORMAL_EXIT) {
    PostUi([app] {
      auto handler = app ? app->GetBrowserProcessHandler() : nullptr;
      if (handler) handler->OnContextInitialized();
    });
  }
  // Those asked for while the held ones are queued are held behind them.
  for (;;) {
    std::deque<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> g(rt.mu);
      if (rt.heldCreations.empty()) {
        rt.holdCreations = false;
        break;
      }
      held.swap(rt.heldCreations);
    }
    for (auto& task : held) PostUi(std::move(task));
  }
  for (auto& done : told) PostUi([done, code] { done(code); });
}

bool PostUiOnceStarted(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    if (Rt().holdCreations) {
      Rt().heldCreations.push_back(std::move(task));
      return true;
    }
  }
  return PostUi(std::move(task));
}

}  // namespace cefimpl

using cefimpl::Rt;

int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp> application, void*) {
  auto argv = cefimpl::ProcessArguments();
  std::string type = cefimpl::ProcessType(argv);
  if (type.empty()) return -1;
  auto cmd = cefimpl::MakeCommandLine(argv, false);
  if (application) application->OnBeforeCommandLineProcessing(type, cmd);
  if (type == "renderer" && application) {
    if (auto handler = application->GetRenderProcessHandler()) handler->OnWebKitInitialized();
  }
  {
    std::lock_guard<std::mutex> g(Rt().mu);
    Rt().subProcessRuns.push_back({type, cefimpl::Argv(cmd)});
  }
  // A renderer started with a channel to its browser process renders until
  // that process goes.
  const std::string channel = cmd->GetSwitchValue(cefimpl::kRendererChannelSwitch).ToString();
  if (type == "renderer" && !channel.empty())
    return cefimpl::RunRendererProcess(application, std::atoi(channel.c_str()));
  return 0;
}

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  auto& rt = Rt();
  {
    std::lock_guard<std::mutex> g(rt.mu);
    if (rt.initialized || !settings.multi_threaded_message_loop) return false;
  }
  auto argv = cefimpl::ProcessArguments();
  auto cmd = cefimpl::MakeCommandLine(argv, false);
  if (application) application->OnBeforeCommandLineProcessing("", cmd);
  {
    std::lock_guard<std::mutex> g(rt.mu);
    rt.initialized = true;
    rt.settings = settings;
    rt.app = application;
    rt.browserCommandLine = cefimpl::ReadOnlyCopy(cmd);
    rt.rendererCommandLine = nullptr;
  }
  cefimpl::StartRendererThread();
  cefimpl::OpenQueue(rt.io);
  cefimpl::StartQueueThread(rt.io, "IO");
  std::promise<bool> ready;
  rt.ui = std::thread(cefimpl::UiThreadMain, &ready);
  if (!ready.get_future().get()) {  // no window for the UI thread's tasks
    rt.ui.join();
    {
      std::lock_guard<std::mutex> g(rt.mu);
      rt.initialized = false;
      rt.app = nullptr;
    }
    for (cefimpl::QueueThread* q : {&rt.io, &rt.renderer}) {
      cefimpl::StopQueue(*q);
      q->thread.join();
    }
    return false;
  }
  // Before the engine's start, which may end on another thread: the render
  // side is up before any browser is made.
  cefimpl::PostRenderer([application, argv] { cefimpl::StartRenderSide(application, argv); });
  {
    std::lock_guard<std::mutex> g(rt.mu);
    rt.exitCode = CEF_RESULT_CODE_HUNG;
    rt.startEnded = false;
    rt.holdCreations = true;
  }
  const int started = cefimpl::ChooseBackend().Start(settings, cmd);
  if (started == cefimpl::kStartGoesOn) return true;  // the backend ends it
  cefimpl::EndStart(started);
  return started == CEF_RESULT_CODE_NORMAL_EXIT;
}

int CefGetExitCode() {
  std::lock_guard<std::mutex> g(Rt().mu);
  return Rt().exitCode;
}

bool CefWhenStartEnds(std::function<void(int)> done) {
  std::lock_guard<std::mutex> g(Rt().mu);
  if (Rt().startEnded || !done) return false;
  Rt().whenStartEnds.push_back(std::move(done));
  return true;
}

void CefStopWaitingForStart() { cefimpl::StopWaitingForStart(); }

void CefShutdown() {
  auto& rt = Rt();
  {
    std::lock_guard<std::mutex> g(rt.mu);
    if (!rt.initialized) return;
  }
  // A start still under way first: what it held is never made, and nothing
  // it would have made comes after the browsers closed.
  cefimpl::Backend().CancelStart();
  cefimpl::ForgetStopWaitingForStart();
  {
    std::deque<std::function<void()>> held;  // let go of outside the lock
    std::vector<std::function<void(int)>> told;
    {
      std::lock_guard<std::mutex> g(rt.mu);
      // Given up before the engine answered: its process was ended, not hung.
      if (!rt.startEnded) rt.exitCode = CEF_RESULT_CODE_KILLED;
      rt.startEnded = true;
      rt.holdCreations = false;
      held.swap(rt.heldCreations);
      told.swap(rt.whenStartEnds);
    }
  }
  // Browsers first: their render-side clean-up still needs the renderer.
  cefimpl::RunOnUiAndWait(cefimpl::CloseAllBrowsersNow);
  cefimpl::Backend().Stop();
  cefimpl::ClearCrossOriginEntries();
  cefimpl::CloseRendererChannels();
  cefimpl::StopQueue(rt.io);
  cefimpl::StopQueue(rt.renderer);
  HANDLE uiDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE rendererDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Joined from helper threads so that this thread keeps handling what the
  // ending threads send to its windows.
  std::thread([rendererDone] {
    Rt().io.thread.join();
    Rt().renderer.thread.join();
    SetEvent(rendererDone);
  }).detach();
  cefimpl::WaitHandlingSent(rendererDone);
  HWND window;
  {
    std::lock_guard<std::mutex> g(rt.mu);
    rt.uiOpen = false;
    window = rt.uiWindow;
  }
  // Sent, not posted: no full queue refuses it, and what was posted before
  // still comes first, as the quit comes after the posted messages.
  SendNotifyMessageW(window, cefimpl::kQuit, 0, 0);
  std::thread([uiDone] {
    Rt().ui.join();
    SetEvent(uiDone);
  }).detach();
  cefimpl::WaitHandlingSent(uiDone);
  CloseHandle(uiDone);
  CloseHandle(rendererDone);
  CefRefPtr<CefApp> app;
  {
    std::lock_guard<std::mutex> g(rt.mu);
    rt.initialized = false;
    rt.uiWindow = nullptr;
    app.swap(rt.app);
  }
}

bool CefCurrentlyOn(CefThreadId threadId) {
  DWORD me = GetCurrentThreadId();
  if (threadId == TID_UI) return me == cefimpl::UiThreadId();
  if (threadId == TID_RENDERER) return me == cefimpl::RendererThreadId();
  if (threadId == TID_IO) return me == cefimpl::IoThreadId();
  return false;
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  if (!task) return false;
  auto run = [task] { task->Execute(); };
  if (threadId == TID_UI) return cefimpl::PostUi(run);
  if (threadId == TID_RENDERER) return cefimpl::PostRenderer(run);
  if (threadId == TID_IO) return cefimpl::PostIo(run);
  return false;
}

namespace {
class ClosureTask final : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}
  void Execute() override {
    if (closure_) closure_();
  }

 private:
  std::function<void()> closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};
}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) { return new ClosureTask(std::move(closure)); }
