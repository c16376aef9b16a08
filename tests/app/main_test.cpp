// Start-up pieces that run without the main window: instance naming, the
// hand-over to a running instance, the keyboard hook and the crash-report
// set-up.
#include "Main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <win32/fspath.h>
#include <win32/test/hook.h>
#include <win32/test/procctl.h>
#include <win32/test/shellexec.h>
#include <win32/test/window.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "common/ProcessLifetime.h"
#include "common/camera/CameraDS.h"
#include "common/camera/CameraDSTestPeer.h"
#include "common/cef/BridgeHost.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/TaskThreadPool.h"
#include "crashreport/CrashReport.h"
#include "include/test/page_driver.h"
#include "support/ChildProcess.h"
#include "support/ClientEnvironment.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/HeldChromium.h"
#include "support/LogCapture.h"
#include "support/TaskPool.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::RunChild;

namespace {

// Named objects of each test in a folder of their own, so that objects a
// step leaves behind (the relaunch guard) do not reach the next.
class FreshObjects {
 public:
  FreshObjects() { setenv("TAVRO_OBJECTS_DIR", (m_dir.path() / "objects").c_str(), 1); }

 private:
  tavro_test::TempDir m_dir;
};

TEST(InstanceNameTest, BaseAndNumberedNames) {
  const std::wstring base = InstanceMutexBaseName();
  EXPECT_EQ(base.substr(0, 5), L"Local");
  EXPECT_EQ(base[5], static_cast<wchar_t>(2));
  EXPECT_EQ(base.substr(6), L"ascvdsa636-csd0-f6as845-adds-10095sdTavro");
  EXPECT_EQ(InstanceMutexName(0), base);
  EXPECT_EQ(InstanceMutexName(1), base + L"1");
  EXPECT_EQ(InstanceMutexName(3), base + L"123");
  EXPECT_EQ(InstanceMutexName(10), base + L"12345678910");
}

TEST(InstanceNameTest, ProbingTakesTheFirstFreeNameAndKeepsIt) {
  FreshObjects objects;
  std::wstring name;
  HANDLE first = nullptr;
  EXPECT_EQ(ProbeInstanceNumber(&name, &first), 0);
  EXPECT_EQ(name, InstanceMutexBaseName());
  ASSERT_NE(first, nullptr);
  // The probe keeps the free name: the next probe, at once, takes the next one.
  HANDLE second = nullptr;
  EXPECT_EQ(ProbeInstanceNumber(&name, &second), 1);
  EXPECT_EQ(name, InstanceMutexName(1));
  ASSERT_NE(second, nullptr);
  // Only the free name is kept; the taken ones the probe looked at are not.
  EXPECT_EQ(RunChild("probe_instance", {}), 2);

  // A gap left by an instance that ended is taken again.
  CloseHandle(first);
  HANDLE again = nullptr;
  EXPECT_EQ(ProbeInstanceNumber(&name, &again), 0);

  std::vector<HANDLE> held = {again, second};
  for (int n = 2; n < kMaxInstances; ++n) held.push_back(CreateMutexW(nullptr, TRUE, InstanceMutexName(n).c_str()));
  HANDLE none = nullptr;
  EXPECT_EQ(ProbeInstanceNumber(&name, &none), -1);
  EXPECT_EQ(none, nullptr);
  for (HANDLE h : held) CloseHandle(h);
}

// Probes as a start in another process does; exits with the number it got.
TAVRO_CHILD_ROLE(probe_instance) {
  HANDLE mutex = nullptr;
  return ProbeInstanceNumber(nullptr, &mutex);
}

// args: an event to set once probed, an event to wait for before ending
// (the instance runs until then). Exits with the number it got.
TAVRO_CHILD_ROLE(probe_instance_and_stay) {
  HANDLE mutex = nullptr;
  const int number = ProbeInstanceNumber(nullptr, &mutex);
  HANDLE probed = OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(args[0].begin(), args[0].end()).c_str());
  HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, std::wstring(args[1].begin(), args[1].end()).c_str());
  if (!probed || !end || !SetEvent(probed) || WaitForSingleObject(end, 60000) != WAIT_OBJECT_0) return 200;
  return number;
}

// Starts at the same moment in several processes take distinct numbers, as
// starts one after another do.
TEST(InstanceNameTest, ProbesAtTheSameMomentTakeDistinctNumbers) {
  FreshObjects objects;
  constexpr int kStarts = 6;
  HANDLE end = CreateEventW(nullptr, TRUE, FALSE, L"probes-end");
  std::vector<HANDLE> probed;
  std::vector<pid_t> probes;
  for (int i = 0; i < kStarts; ++i) {
    const std::string name = "probed-" + std::to_string(i);
    probed.push_back(CreateEventW(nullptr, TRUE, FALSE, std::wstring(name.begin(), name.end()).c_str()));
  }
  for (int i = 0; i < kStarts; ++i)
    probes.push_back(tavro_test::StartChild("probe_instance_and_stay", {"probed-" + std::to_string(i), "probes-end"}));
  for (HANDLE p : probed) EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
  SetEvent(end);
  std::set<int> numbers;
  for (pid_t p : probes) numbers.insert(tavro_test::WaitChild(p));
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3, 4, 5}));
  for (HANDLE p : probed) CloseHandle(p);
  CloseHandle(end);
}

TEST(AppFolderTest, SaysWhyAFolderCannotHoldTheClientsFiles) {
  tavro_test::TempDir tmp;
  const fs::path file = tmp.path() / "file";
  std::ofstream(file) << "x";
  const fs::path missing = tmp.path() / "missing";
  struct Case {
    fs::path dir;
    std::string problem;
  } cases[] = {
      {tmp.path(), ""},
      {missing, ""},  // made when missing
      {file, file.string() + ": is a file, not a folder"},
      {file / "below", (file / "below").string() + ": cannot be created (path not found)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppFolderProblem(winfs::FromFsPath(c.dir) + L"\\"), c.problem) << c.dir;
  }
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_TRUE(fs::is_empty(missing));  // the probe is gone again
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32test::ResetShellExecute();
    win32test::InterceptProcessExit(true);
    m_running =
        CreateWindowExW(0, L"STATIC", kMainWindowTitle, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_running, nullptr);
  }
  void TearDown() override {
    DestroyWindow(m_running);
    win32test::InterceptProcessExit(false);
    win32test::TakeProcessEnds();
    win32test::ResetShellExecute();
  }
  // Runs the hand-over; true when it ended the process.
  bool HandOver() {
    try {
      HandOverToRunningInstance();
      return false;
    } catch (const win32test::ProcessExitIntercepted& e) {
      EXPECT_EQ(e.exitCode, 0u);
      return true;
    }
  }
  std::vector<win32test::ShellExecution> Relaunches() { return win32test::ShellExecutions(); }

  HWND m_running = nullptr;
  FreshObjects m_objects;
};

TEST_F(HandOverTest, TheRunningWindowIsAskedToShowItself) {
  win32test::SetForegroundWindowRaw(nullptr);
  EXPECT_FALSE(HandOver());
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, m_running, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_SHOW_MAIN_WINDOW));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  EXPECT_EQ(GetForegroundWindow(), m_running);
  EXPECT_TRUE(Relaunches().empty());

  // A refusal other than access denied still brings it to the front.
  win32test::SetForegroundWindowRaw(nullptr);
  win32test::FailNextPosts(1, ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(HandOver());
  EXPECT_EQ(GetForegroundWindow(), m_running);
  EXPECT_TRUE(Relaunches().empty());
}

TEST_F(HandOverTest, WithoutARunningWindowNothingHappens) {
  DestroyWindow(m_running);
  win32test::StartMessageJournal();
  EXPECT_FALSE(HandOver());
  win32test::StopMessageJournal();
  EXPECT_TRUE(win32test::TakeMessageJournal().empty());
}

TEST_F(HandOverTest, AnElevatedInstanceGetsOneElevatedRelaunch) {
  wchar_t self[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, self, MAX_PATH);

  win32test::FailNextPosts(1, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(HandOver());
  auto runs = Relaunches();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].api, "ShellExecuteExW");
  EXPECT_EQ(runs[0].verb, L"runas");
  EXPECT_EQ(runs[0].file, self);
  EXPECT_EQ(runs[0].parameters, L"");
  EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(runs[0].mask, 0u);

  // A second start while the first relaunch's guard exists ends at once.
  win32test::FailNextPosts(1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(HandOver());
  EXPECT_EQ(Relaunches().size(), 1u);
}

TEST_F(HandOverTest, ARefusedOrMissingRelaunchJustEndsStartUp) {
  for (DWORD error : {static_cast<DWORD>(ERROR_CANCELLED), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)}) {
    FreshObjects objects;
    win32test::ResetShellExecute();
    win32test::FailNextPosts(1, ERROR_ACCESS_DENIED);
    win32test::FailNextShellExecute(error);
    EXPECT_FALSE(HandOver()) << error;
    EXPECT_EQ(Relaunches().size(), 1u);
  }
  // Any other failure of the relaunch ends the process all the same.
  FreshObjects objects;
  win32test::FailNextPosts(1, ERROR_ACCESS_DENIED);
  win32test::FailNextShellExecute(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(HandOver());
}

TEST(ReleaseKeyTest, MessageText) {
  EXPECT_EQ(ReleaseKeyMessage(65), R"({"type":"release-key","data":{"keyCode":65}})");
}

int g_olderHookCalls = 0;
LRESULT CALLBACK OlderHook(int, WPARAM, LPARAM) {
  ++g_olderHookCalls;
  return 0;
}

// The hook forwards key releases to the main page only while a window of the
// client is in front, and always passes the key on.
TEST(KeyboardHookTest, KeyReleasesReachThePageOnlyWhileTheClientIsInFront) {
  tavro_test::LogCapture log;
  tavro_test::UseTaskPool(2);
  HHOOK older = SetWindowsHookExA(WH_KEYBOARD_LL, OlderHook, nullptr, 0);
  g_keyboardHook = SetWindowsHookExA(WH_KEYBOARD_LL, LowLevelKeyboardProc, nullptr, 0);
  HWND own = CreateWindowExW(0, L"STATIC", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(own);

  // Before the main window exists nothing is sent.
  win32test::InjectLowLevelKey(WM_KEYUP, 'A');
  {
    CMainDlg dlg;
    PublishMainDlg(&dlg);
    win32test::InjectLowLevelKey(WM_KEYDOWN, 'B');
    win32test::InjectLowLevelKey(WM_SYSKEYUP, 'C', LLKHF_ALTDOWN);
    win32test::SetForegroundWindowRaw(reinterpret_cast<HWND>(static_cast<intptr_t>(0x7fff0001)));
    win32test::InjectLowLevelKey(WM_KEYUP, 'D');  // another program's key
    SetForegroundWindow(own);
    win32test::InjectLowLevelKey(WM_KEYUP, 'E');

    // Sends keep their order, so once the last one is through the others
    // would have been too.
    const std::string sent = "type:release-key len:" + std::to_string(ReleaseKeyMessage('E').size());
    tavro_test::Eventually([&] { return log.Count(sent) != 0; });
    EXPECT_EQ(log.Count("type:release-key"), 1);
    UnpublishMainDlg(&dlg);
  }
  EXPECT_EQ(g_olderHookCalls, 5);  // no key is swallowed
  UnhookWindowsHookEx(g_keyboardHook);
  UnhookWindowsHookEx(older);
  DestroyWindow(own);
}

class CrashReportSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", m_root.path().c_str(), 1);
    PathMgr::Instance()->CreateAppDirs();
    m_logDir = WinToNative(PathMgr::Instance()->GetLogPath());
  }
  static fs::path WinToNative(const std::wstring& win) {
    std::string out;
    for (wchar_t c : win.substr(2)) out += c == L'\\' ? '/' : static_cast<char>(c);
    return out;
  }
  // The registered files of this test's folder (the set is process-wide).
  static std::vector<std::wstring> FilesUnder(const std::wstring& folder) {
    std::vector<std::wstring> out;
    for (const auto& f : CrashReportFiles()) {
      if (f.compare(0, folder.size(), folder) == 0) out.push_back(f);
    }
    return out;
  }
  static std::wstring CoreLogOfToday(const std::wstring& logPath) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t date[16];
    swprintf(date, 16, L"%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    return logPath + L"qv-sdk-core_" + date + L".log";
  }

  tavro_test::TempDir m_root;
  fs::path m_logDir;
};

TEST_F(CrashReportSetUpTest, TheNewestLogOfTheLoggerAndTheCoreLogOfTheDayAreRegistered) {
  for (const char* name : {"info_20261214(110000).log", "info_20261213(235955).log", "other_20261214(120000).log",
                           "info_2026121(110000).log", "info_20261214(110000).txt"}) {
    std::ofstream(m_logDir / name) << "x";
  }
  fs::create_directory(m_logDir / "info_20261215(000000).log");  // a folder is no log file
  tavro_test::LogCapture log;
  InitCrashReport();

  const std::wstring logPath = PathMgr::Instance()->GetLogPath();
  const auto files = FilesUnder(logPath);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], logPath + L"info_20261214(110000).log");
  EXPECT_EQ(files[1], CoreLogOfToday(logPath));
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), CrashReportExceptionFilter);
  EXPECT_EQ(log.Count("LV_INFO] load crashreport.dll succeed."), 1);
  EXPECT_EQ(log.Count("LV_ERR] init report end"), 1);
  EXPECT_NE(g_crashHeap, nullptr);
}

TEST_F(CrashReportSetUpTest, WithoutALogFileOnlyTheCoreLogIsRegistered) {
  InitCrashReport();
  const auto files = FilesUnder(PathMgr::Instance()->GetLogPath());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], CoreLogOfToday(PathMgr::Instance()->GetLogPath()));
}

// Once the program is closing the filter leaves the crash to the signal's
// default action (no log line: the crash path does not use the logger).
TEST(CrashFilterTest, NoReportOnceTheProgramIsClosing) {
  g_appClosing = true;
  EXPECT_EQ(CrashReportExceptionFilter(nullptr), EXCEPTION_CONTINUE_SEARCH);
  g_appClosing = false;
}

// The whole start-up in a child process, whose main window is then cancelled
// (a way out of its modal loop other than the close sequence): the services
// are torn down and the process ends normally, static objects and all.
TAVRO_CHILD_ROLE(start_and_cancel) {
  new CMainApp;  // the application object, for the framework's entry
  // Start-up hands the bridge the main window's host for the window's life.
  std::atomic<bool> bridged{false};
  if (GetBridgeHost() == MainDlgBridgeHost() || MainDlgBridgeHost()->MainWindow()) std::exit(3);
  std::thread canceller([&bridged] {
    tavro_test::Eventually([&bridged] {
      MainDlgRef dlg;
      if (!dlg || !dlg->m_hWnd || !IsWindowVisible(dlg->m_hWnd)) return false;
      bridged = GetBridgeHost() == MainDlgBridgeHost() && GetBridgeHost()->MainWindow() == dlg->m_hWnd;
      PostMessageW(dlg->m_hWnd, WM_COMMAND, IDCANCEL, 0);
      return true;
    });
  });
  wchar_t noArguments[] = L"";
  const int code = AfxWinMain(GetModuleHandleW(nullptr), nullptr, noArguments, SW_SHOWDEFAULT);
  canceller.join();
  if (!bridged || GetBridgeHost() == MainDlgBridgeHost()) std::exit(4);
  // Start-up listed the synthetic devices once.
  CCameraDS& ds = *CCameraDS::GetInstance();
  if (CameraDSTestPeer::Names(ds, kLocalMediaVideo) != std::vector<std::wstring>{L"Tavro Test Camera"} ||
      CameraDSTestPeer::Names(ds, kLocalMediaAudio) != std::vector<std::wstring>{L"Tavro Test Microphone"} ||
      CameraDSTestPeer::Filters(ds, kLocalMediaVideo).size() != 1 ||
      CameraDSTestPeer::Filters(ds, kLocalMediaAudio).size() != 1)
    std::exit(5);
  std::exit(code);
}

// The data root, objects folder and services of a client started in a child
// process; a page that never reports itself loaded keeps the web UI load
// waiting.
void UseClientRoot(const tavro_test::TempDir& root) {
  tavro_test::UseClientFolders(root.path());
  fs::create_directories(root.path() / "data" / "tavro" / "web" / "web");
  std::ofstream(root.path() / "data" / "tavro" / "web" / "web" / "index.html") << "<html></html>";
}

TEST(StartUpTest, AMainWindowEndedOtherwiseTearsTheServicesDownAndTheProcessEnds) {
  tavro_test::TempDir root;
  UseClientRoot(root);

  const pid_t child = tavro_test::StartChild("start_and_cancel");
  ASSERT_GT(child, 0);
  const int status = tavro_test::WaitChildStatus(child, std::chrono::seconds(60));
  ASSERT_NE(status, -1) << "the process did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string log = tavro_test::AllInfoLogs(root.path() / "data" / "tavro" / "log");
  EXPECT_NE(log.find("] init package cfg"), std::string::npos);
  EXPECT_EQ(log.find("] close app"), std::string::npos);  // not the close sequence
}

// The whole start-up in a child process: the instance already running.
// Once its main window shows, the window goes to the tray (hidden) and the
// test hears of it; the child ends with 0 when the window shows itself
// again, 1 when it does not within the time.
TAVRO_CHILD_ROLE(running_instance) {
  new CMainApp;
  std::atomic<int> outcome{1};
  std::thread watcher([&] {
    // The window is looked for through the window layer, as another program
    // would, not through the dialog object the main thread owns.
    HWND main = nullptr;
    tavro_test::Eventually([&main] {
      HWND found = FindWindowW(nullptr, kMainWindowTitle);
      if (found && IsWindowVisible(found)) main = found;
      return main != nullptr;
    });
    if (!main) return;
    ShowWindowAsync(main, SW_HIDE);
    tavro_test::Eventually([main] { return !IsWindowVisible(main); });
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(args[0].begin(), args[0].end()).c_str());
    if (!ready || !SetEvent(ready)) return;
    outcome = tavro_test::Eventually([main] { return IsWindowVisible(main) != FALSE; }) ? 0 : 1;
    PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
  });
  wchar_t noArguments[] = L"";
  AfxWinMain(GetModuleHandleW(nullptr), nullptr, noArguments, SW_SHOWDEFAULT);
  watcher.join();
  std::exit(outcome.load());
}

// This process starts while the instance of another process runs: it finds
// that instance's main window by its title, asks it to show itself and
// brings it to the front, and its own start-up just ends.
TEST(StartUpTest, ASecondStartShowsTheRunningInstanceOfAnotherProcess) {
  tavro_test::TempDir root;
  UseClientRoot(root);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"running-instance-hidden");
  const pid_t child = tavro_test::StartChild("running_instance", {"running-instance-hidden"});
  ASSERT_GT(child, 0);
  if (WaitForSingleObject(ready, 30000) != WAIT_OBJECT_0) {
    tavro_test::WaitChildStatus(child, std::chrono::seconds(0));
    FAIL() << "the running instance's window did not show";
  }

  const HWND running = FindWindowW(nullptr, kMainWindowTitle);
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(running, &owner), 0u);
  EXPECT_EQ(owner, static_cast<DWORD>(child));

  tavro_test::LogCapture log;
  win32test::SetForegroundWindowRaw(nullptr);
  HandOverToRunningInstance();
  // The running instance ends once it has shown itself, which a loaded
  // machine lets happen before this thread looks: then its window is gone.
  const HWND front = GetForegroundWindow();
  EXPECT_TRUE(front == running || (front == nullptr && !IsWindow(running)));
  EXPECT_EQ(log.Count("post show nomal"), 1);
  EXPECT_EQ(log.Count(" error 1:"), 0);

  const int status = tavro_test::WaitChildStatus(child, std::chrono::seconds(30));
  ASSERT_NE(status, -1) << "the running instance did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the running instance did not show itself";
  CloseHandle(ready);
}

// The whole start-up with the browser on chromium, whose first answer the
// framework waits for args[0] ms; stderr goes to the file args[1]. It runs
// until a close request ends it.
TAVRO_CHILD_ROLE(start_with_slow_browser) {
  const int err = open(args[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0 || dup2(err, 2) < 0) return 11;
  ceftest::SetStartAnswerTime(static_cast<DWORD>(std::stoul(args[0])));
  ceftest::UseBackend(ceftest::Backend::Chromium);
  new CMainApp;
  wchar_t noArguments[] = L"";
  AfxWinMain(GetModuleHandleW(nullptr), nullptr, noArguments, SW_SHOWDEFAULT);
  return 3;  // the main window ended outside the close sequence
}

// What a chromium still starting once the framework stopped waiting for it
// does next: it answers, it ends, or the client is closed first; or the
// client is closed while the framework still waits for its first answer.
enum class SlowBrowserEnd { Answers, Ends, Closed, ClosedWhileAwaited };

struct SlowBrowserCase {
  const char* name;
  SlowBrowserEnd then;
};

class SlowBrowserStartTest : public ::testing::TestWithParam<SlowBrowserCase> {};

// A browser slow to start is said once and waited for: the main page loads
// when it answers, with no failure said; one that ends is a failed start said
// as such; a close while it starts ends the client and leaves no browser
// process and no profile behind, also one that comes while the framework
// still waits for the browser's first answer (here for 10 minutes), which
// then says nothing of slowness: the client does not wait for it.
TEST_P(SlowBrowserStartTest, IsWaitedForAndOnlyItsEndIsAFailure) {
  const SlowBrowserCase& c = GetParam();
  if (tavro_test::HeldChromium::RealChromium().empty())
    GTEST_SKIP() << "chromium is not installed: no browser to start here";
  tavro_test::TempDir root;
  UseClientRoot(root);
  std::ofstream(root.path() / "data" / "tavro" / "web" / "web" / "index.html")
      << "<html><body><script>"
         "web2native(JSON.stringify({type: 'write-local-log', data: {msg: 'slow start page ran'}}));"
         "web2native(JSON.stringify({type: 'page-loaded'}));"
         "</script></body></html>";
  tavro_test::HeldChromium chromium;
  const fs::path err = root.path() / "stderr";
  const bool awaited = c.then == SlowBrowserEnd::ClosedWhileAwaited;
  const pid_t child = tavro_test::StartChild("start_with_slow_browser", {awaited ? "600000" : "300", err.string()});
  ASSERT_GT(child, 0);
  const fs::path logDir = root.path() / "data" / "tavro" / "log";
  auto has = [&](const std::string& line) { return tavro_test::AllInfoLogs(logDir).find(line) != std::string::npos; };
  const std::string slow = "browser start-up slow: its process did not answer in time";
  const std::string failed = "browser start-up failed: its process ended or could not be started (code 1)";
  if (awaited) {
    // The held chromium runs: the framework waits for its answer.
    EXPECT_TRUE(tavro_test::Eventually(
        [&] { return !tavro_test::ProcessesWhoseCommandLineHas(root.path().string()).empty(); },
        std::chrono::seconds(60)));
  } else {
    EXPECT_TRUE(
        tavro_test::Eventually([&] { return has("] " + slow + ", waiting for it\r\n"); }, std::chrono::seconds(60)));
  }

  if (c.then == SlowBrowserEnd::Answers) {
    chromium.GoOn();
    EXPECT_TRUE(tavro_test::Eventually([&] { return has("w-log:slow start page ran"); }, std::chrono::seconds(90)));
  } else if (c.then == SlowBrowserEnd::Ends) {
    chromium.End();
    EXPECT_TRUE(tavro_test::Eventually([&] { return has("LV_ERR] " + failed + ", going on without the pages\r\n"); },
                                       std::chrono::seconds(60)));
  }
  ASSERT_EQ(tavro_test::SignalChild(child, SIGTERM), 0);
  const int status = tavro_test::WaitChildStatus(child, std::chrono::seconds(60));
  ASSERT_NE(status, -1) << "the client did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string log = tavro_test::AllInfoLogs(logDir);
  const size_t slowLines = awaited ? 0u : 1u;
  EXPECT_EQ(tavro_test::Occurrences(log, slow), slowLines) << log;
  EXPECT_EQ(tavro_test::Occurrences(log, "browser start-up failed"), c.then == SlowBrowserEnd::Ends ? 1u : 0u) << log;
  EXPECT_EQ(tavro_test::Occurrences(log, "] close app end\r\n"), 1u) << log;
  const std::string said = tavro_test::ReadFileBytes(err);
  EXPECT_EQ(tavro_test::Occurrences(said, "tavro: " + slow + "; waiting for it\n"), slowLines) << said;
  EXPECT_EQ(tavro_test::Occurrences(said, "tavro: " + failed + "; going on without the pages\n"),
            c.then == SlowBrowserEnd::Ends ? 1u : 0u)
      << said;
  EXPECT_TRUE(tavro_test::ProcessesWhoseCommandLineHas(root.path().string()).empty())
      << "a browser outlived the client";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root.path() / "data", ec), end; !ec && it != end; it.increment(ec))
    EXPECT_NE(it->path().filename().string().rfind("browser-", 0), 0u) << it->path() << " outlived the client";
}

INSTANTIATE_TEST_SUITE_P(Ends, SlowBrowserStartTest,
                         ::testing::Values(SlowBrowserCase{"Answers", SlowBrowserEnd::Answers},
                                           SlowBrowserCase{"Ends", SlowBrowserEnd::Ends},
                                           SlowBrowserCase{"Closed", SlowBrowserEnd::Closed},
                                           SlowBrowserCase{"ClosedWhileAwaited", SlowBrowserEnd::ClosedWhileAwaited}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
