// Process roles of the one executable: sub-processes end inside the dispatch,
// the browser process initialises with the client's settings and switches.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge_fixture.h"
#include "common/sql/Sql.h"
#include "win32/test/sysinfo.h"

namespace {

// Runs InitCef inside the test program against a scripted engine, then reads back what that engine
// recorded. Each test first lays down its inputs, which are the process arguments, a debug1.txt in
// the data root or the virtual machine probe, because InitCef acts on them while it runs. The sign
// of the result tells the roles apart: zero or more for a sub-process, negative for the browser
// process, which is then left initialised. The arguments and the probe are process-wide, so the
// fixture's teardown resets them.
bool Has(const std::vector<std::wstring>& argv, const std::wstring& arg) {
  return std::find(argv.begin(), argv.end(), arg) != argv.end();
}

bool HasPrefix(const std::vector<std::wstring>& argv, const std::wstring& prefix) {
  return std::any_of(argv.begin(), argv.end(), [&](const std::wstring& a) { return a.rfind(prefix, 0) == 0; });
}

class InitCefTest : public ::testing::Test {
 protected:
  void SetUp() override { ceftest::ClearJournal(); }
  // Runs after a failed assertion too, so the arguments and the probe set by one test do not leak
  // into the next. root and app are still alive here, as members are destroyed only after
  // TearDown.
  void TearDown() override {
    CefShutdown();
    ceftest::SetProcessArguments({});
    win32test::UseRealVirtualMachineProbe();
  }
  cefbridge::DataRoot root;
  CefRefPtr<ClientAppRender> app = new ClientAppRender();
};

TEST_F(InitCefTest, SubProcessEndsInsideTheDispatch) {
  ceftest::SetProcessArguments({L"tavro.exe", L"--type=renderer"});
  EXPECT_GE(InitCef(app, nullptr), 0);
  EXPECT_FALSE(ceftest::IsInitialized());
  auto runs = ceftest::SubProcessRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].type, "renderer");
  // The test passed only --type=renderer, so this switch was added on the way into the dispatch.
  EXPECT_TRUE(Has(runs[0].argv, L"--js-flags=--max_old_space_size=2048"));
}

struct SettingsCase {
  bool debugMarker;
  cef_log_severity_t severity;
  int port;
};

class InitCefSettings : public InitCefTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(InitCefSettings, BrowserProcessInitialisesWithTheDebugMarkersSettings) {
  // The file is empty: its presence alone selects the debug settings, and it has to exist before
  // InitCef runs.
  if (GetParam().debugMarker) root.Write("debug1.txt", "");
  ceftest::SetProcessArguments({L"tavro.exe"});
  EXPECT_LT(InitCef(app, nullptr), 0);
  ASSERT_TRUE(ceftest::IsInitialized());
  const CefSettings s = ceftest::InitializedSettings();
  EXPECT_EQ(s.log_severity, GetParam().severity);
  EXPECT_EQ(s.remote_debugging_port, GetParam().port);
  // From here on both cases expect the same values: the marker may change logging and the
  // debugging port, but not certificate checks, the message loop, the sandbox or the cache path.
  EXPECT_EQ(s.ignore_certificate_errors, 0);
  EXPECT_EQ(s.multi_threaded_message_loop, 1);
  EXPECT_EQ(s.no_sandbox, 0);
  EXPECT_TRUE(s.cache_path.empty());
}

INSTANTIATE_TEST_SUITE_P(DebugMarker, InitCefSettings,
                         ::testing::Values(SettingsCase{false, LOGSEVERITY_DISABLE, 0},
                                           SettingsCase{true, LOGSEVERITY_WARNING, 8088}));

class InitCefSwitches : public InitCefTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InitCefSwitches, EveryProcessGetsTheSameSwitchesWithoutCertificateOnes) {
  const bool vm = GetParam();
  win32test::SetVirtualMachine(vm);
  ceftest::SetProcessArguments({L"tavro.exe"});
  ASSERT_LT(InitCef(app, nullptr), 0);
  ASSERT_TRUE(ceftest::Flush());
  // The empty type stands for the browser process, as in CEF's own command-line callback.
  for (const char* type : {"", "renderer"}) {
    const auto argv = ceftest::ProcessArgv(type);
    SCOPED_TRACE(type);
    const std::vector<std::wstring> inOrder = {L"--enable-system-flash=1",
                                               L"--js-flags=--max_old_space_size=2048",
                                               L"--enable-decoder=aac,h264,mp3",
                                               vm ? L"--disable-gpu" : L"--enable-gpu",
                                               vm ? L"--disable-gpu-compositing" : L"--enable-gpu-compositing"};
    auto at = argv.begin();
    for (const auto& arg : inOrder) {
      // Each search starts at the previous hit, so the switches must appear in this order, though
      // others may stand between them. Once one is missing, at stays at the end and the later ones
      // fail too, so the first switch reported is the one to look at.
      at = std::find(at, argv.end(), arg);
      EXPECT_NE(at, argv.end()) << std::string(arg.begin(), arg.end());
    }
    // The text must lie within a single argument, spaces included.
    EXPECT_TRUE(HasPrefix(argv, L"-") && std::any_of(argv.begin(), argv.end(), [](const std::wstring& a) {
                  return a.find(L"-enable-webgl --no-sandbox --disable-dev-shm-usage") != std::wstring::npos;
                }));
    // The engine's own protections stay on.
    for (const wchar_t* off : {L"--disable-web-security", L"--disable-site-isolation-trials",
                               L"--allow-running-insecure-content", L"--unsafely-treat-insecure-origin-as-secure"})
      EXPECT_FALSE(HasPrefix(argv, off)) << std::wstring(off).size();
    // Matching by prefix also catches forms with a value or a longer name, such as
    // --ignore-certificate-errors-spki-list.
    EXPECT_FALSE(HasPrefix(argv, L"--ignore-certificate-errors"));
    EXPECT_FALSE(HasPrefix(argv, L"--ignore-urlfetcher-cert-requests"));
    // With vm true, --enable-gpu must be absent. The comparison is exact and says nothing about
    // the compositing switch.
    EXPECT_FALSE(Has(argv, vm ? L"--enable-gpu" : L"--disable-gpu"));
  }
}

INSTANTIATE_TEST_SUITE_P(VirtualMachine, InitCefSwitches, ::testing::Bool());

// The own pages (the web package, the configured page origins) may read the
// service's https REST base cross-origin; nothing else is listed, and a
// base that is not https lists nothing.
TEST_F(InitCefTest, OwnPagesMayReadTheServicesAddressCrossOrigin) {
  struct Case {
    std::string base;
    std::vector<ceftest::CrossOriginEntry> listed;
  };
  // In the first base the host is lowered to api.example.test, and port 8443 and path /v1 are
  // dropped, giving one entry per page origin. The third base is https but carries a user name,
  // and lists nothing.
  const std::vector<Case> cases = {
      {"https://API.example.test:8443/v1", {{"file://", "https", "api.example.test", false},
                                            {"https://app.example", "https", "api.example.test", false}}},
      {"http://api.example.test", {}},
      {"https://user@api.example.test", {}},
  };
  root.Write("debug1.txt", R"({"main_url":"https://app.example/index.html"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ceftest::SetProcessArguments({L"tavro.exe"});
    ASSERT_LT(InitCef(app, nullptr), 0);
    Sql::Instance()->SetServerUrlPrefix(c.base);
    AllowOwnPagesCrossOrigin();
    EXPECT_EQ(ceftest::CrossOriginWhitelist(), c.listed);
    // The shutdown empties the list, so entries from one base cannot satisfy the next case; that
    // is why each pass initialises again.
    CefShutdown();
    EXPECT_TRUE(ceftest::CrossOriginWhitelist().empty());
  }
}

}  // namespace
