#include <gtest/gtest.h>

#include <algorithm>

#include "cef_fixture.h"
#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/test/page_driver.h"
#include "include/wrapper/cef_closure_task.h"

using ceftestfx::CefTest;
using ceftestfx::Event;

namespace {

bool Contains(const std::vector<std::wstring>& v, const std::wstring& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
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
