// The browser framework on headless chromium: real pages load and fail as the
// engine decides, their script runs, window functions answer page script
// synchronously through the render side in this process, screenshots show
// the page, certificate errors stay errors, no debugging port unless asked,
// and no chromium process outlives CefShutdown. Skipped without chromium.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stb/stb_image.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/fspath.h>
#include <win32/test/shell.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cef_fixture.h"
#include "common/cef/bridge_fixture.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "include/cef_origin_whitelist.h"
#include "include/test/page_driver.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/HeldChromium.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace {

using ceftest::JsValue;
using ceftest::LoadRecord;
namespace fs = std::filesystem;

constexpr DWORD kPageMs = 90000;  // a bound only: a loaded machine may start chromium slowly

// The entries of a folder of /proc, whose processes may go meanwhile.
std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// Processes whose command line names a folder under root (the user-data folder).
std::vector<pid_t> ProcessesUsing(const fs::path& root) {
  return tavro_test::ProcessesWhoseCommandLineHas("--user-data-dir=" + root.string());
}

// Listening TCP sockets held by the processes.
int ListeningSockets(const std::vector<pid_t>& pids) {
  std::set<std::string> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A") listening.insert("socket:[" + inode + "]");
    }
  }
  int held = 0;
  for (pid_t pid : pids) {
    for (const fs::path& fd : Entries("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code ec;
      held += listening.count(fs::read_symlink(fd, ec).string()) > 0;
    }
  }
  return held;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  close(s);
  return ntohs(a.sin_port);
}

// args: the open-file limit, a data root, a file for its stderr. Exit 0 when
// chromium could not start under the limit: the start fails with the reason
// the framework gives, no browser can be made and the framework still ends.
TAVRO_CHILD_ROLE(chromium_under_file_limit) {
  const rlim_t limit = std::stoul(args[0]);
  const rlimit low{limit, limit};
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 10;
  const int err = open(args[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0 || dup2(err, 2) < 0) return 11;
  setenv("XDG_DATA_HOME", args[1].c_str(), 1);
  ceftest::UseBackend(ceftest::Backend::Chromium);
  ceftest::SetProcessArguments({L"tavro.exe"});
  ceftestfx::EventLog log;
  CefRefPtr<ceftestfx::TestApp> app = new ceftestfx::TestApp(&log);
  CefRefPtr<ceftestfx::TestClient> client = new ceftestfx::TestClient(&log);
  CefSettings settings;
  settings.multi_threaded_message_loop = true;
  if (CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr)) return 12;
  if (CefGetExitCode() != CEF_RESULT_CODE_KILLED) return 13;
  CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "about:blank", CefBrowserSettings(), nullptr, nullptr);
  if (!ceftest::WaitFor([] { return ceftest::FailedBrowserCreations() == 1; })) return 14;
  CefShutdown();
  return ceftest::Browsers().empty() && !ceftest::IsInitialized() ? 0 : 15;
}

// Too few open files for chromium (its start aborts): the framework's start
// says so, and why, rather than leaving every browser to fail unseen.
TEST(ChromiumStartTest, AChromiumThatCannotStartFailsTheFrameworksStartAndSaysWhy) {
  if (!ceftest::ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed: the chromium backend is not tested";
  for (const int limit : {64, 96, 128}) {
    SCOPED_TRACE(limit);
    tavro_test::TempDir data;
    const fs::path err = data.path() / "stderr";
    EXPECT_EQ(
        tavro_test::RunChild("chromium_under_file_limit", {std::to_string(limit), data.path().string(), err.string()}),
        0);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("browser framework: chromium ended "), std::string::npos) << said;
    EXPECT_NE(said.find(" as it started (open-file limit " + std::to_string(limit) + ")\n"), std::string::npos) << said;
    EXPECT_TRUE(ProcessesUsing(data.path()).empty()) << "chromium outlived its failed start";
  }
}

// The framework on chromium with the recording application and client; the
// browser's user-data folder lies under the test's own data root.
class ChromiumTest : public ceftestfx::CefTest {
 protected:
  void SetUp() override {
    if (!ceftest::ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed: the chromium backend is not tested";
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ceftest::UseBackend(ceftest::Backend::Chromium);
    CefTest::SetUp();
  }
  void TearDown() override {
    CefTest::TearDown();
    EXPECT_TRUE(ProcessesUsing(data.path()).empty()) << "chromium outlived CefShutdown";
    unsetenv("XDG_DATA_HOME");
  }
  void Write(const std::string& name, const std::string& html) { std::ofstream(pages.path() / name) << html; }
  // The page as the framework reports it, and as native code names it.
  std::string Url(const std::string& name) { return "file:///Z:" + (pages.path() / name).string(); }
  std::string WindowsPath(const std::string& name) { return "Z:" + (pages.path() / name).string(); }
  CefRefPtr<CefBrowser> Open(const std::string& url, size_t n = 1) {
    CefWindowInfo info;
    info.SetAsChild(parent, CefRect(0, 0, 800, 600));
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr));
    return ceftest::WaitForBrowser(n, kPageMs);
  }
  std::optional<LoadRecord> LastLoad(const std::string& url) {
    std::optional<LoadRecord> last;
    for (auto& r : ceftest::Loads())
      if (r.url == url) last = r;
    return last;
  }
  bool WaitForMessage(const std::string& arg) {
    return ceftest::WaitFor(
        [&] {
          for (auto& m : client->Messages())
            if (!m.args.empty() && m.args[0] == arg) return true;
          return false;
        },
        kPageMs);
  }

  tavro_test::TempDir data, pages;
};

// Profile folders ("browser-<pid>") left under the data root.
std::vector<fs::path> ProfilesUnder(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("browser-", 0) == 0) found.push_back(it->path());
  return found;
}

// How a chromium still starting after CefInitialize stopped waiting for it
// goes on: it answers, it ends, or the framework shuts down first.
enum class SlowStartEnd { Answers, Ends, ShutDown };

struct SlowStartCase {
  const char* name;
  SlowStartEnd then;
};

// Chromium held silent at its start (HeldChromium), whose first answer the
// framework waits for 200 ms.
class ChromiumHeldStartTest : public ChromiumTest {
 protected:
  void SetUp() override {
    if (tavro_test::HeldChromium::RealChromium().empty()) GTEST_SKIP() << "chromium is not installed";
    chromium = std::make_unique<tavro_test::HeldChromium>();
    ceftest::SetStartAnswerTime(200);
    ChromiumTest::SetUp();
  }
  void TearDown() override {
    ChromiumTest::TearDown();
    EXPECT_TRUE(ProfilesUnder(data.path()).empty());
    ceftest::SetStartAnswerTime(0);
    chromium.reset();
  }

  std::unique_ptr<tavro_test::HeldChromium> chromium;
  // Outlives the callback given to the framework, which may run late.
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(-1);
};

class ChromiumSlowStartTest : public ChromiumHeldStartTest, public ::testing::WithParamInterface<SlowStartCase> {};

// A chromium slow to answer is not stopped for it: CefInitialize returns with
// its start under way, the browser asked for meanwhile is made once it
// answered and runs its page's script; only one that ends fails the start,
// and a shut-down first leaves no process and no profile behind.
TEST_P(ChromiumSlowStartTest, TheStartGoesOnUntilChromiumAnswersOrEnds) {
  const SlowStartCase& c = GetParam();
  Write("page.html", "<html><body><script>window.answer = 6 * 7;</script></body></html>");
  const int failedBefore = ceftest::FailedBrowserCreations();  // the count is the process's
  Start();
  EXPECT_EQ(CefGetExitCode(), CEF_RESULT_CODE_HUNG);
  ASSERT_TRUE(CefWhenStartEnds([ended = ended](int code) { *ended = code; }));
  CefWindowInfo info;
  info.SetAsChild(parent, CefRect(0, 0, 800, 600));
  EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), WindowsPath("page.html"), CefBrowserSettings(), nullptr,
                                            nullptr));
  // Held, not failed, while chromium starts.
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(300), [&] {
    return !ceftest::Browsers().empty() || ceftest::FailedBrowserCreations() != failedBefore;
  }));
  EXPECT_FALSE(log.Has("ContextInitialized"));
  EXPECT_FALSE(ProcessesUsing(data.path()).empty());

  switch (c.then) {
    case SlowStartEnd::Answers: {
      chromium->GoOn();
      CefRefPtr<CefBrowser> browser = ceftest::WaitForBrowser(1, kPageMs);
      ASSERT_TRUE(browser);
      EXPECT_TRUE(ceftest::WaitForLoad(browser, kPageMs));
      EXPECT_EQ(ceftest::CallFunction(browser, "eval", {"answer"}, kPageMs).value, JsValue(42));
      EXPECT_TRUE(tavro_test::Eventually([&] { return *ended == CEF_RESULT_CODE_NORMAL_EXIT; }));
      EXPECT_EQ(CefGetExitCode(), CEF_RESULT_CODE_NORMAL_EXIT);
      EXPECT_TRUE(log.Has("ContextInitialized"));
      EXPECT_EQ(ceftest::FailedBrowserCreations(), failedBefore);
      break;
    }
    case SlowStartEnd::Ends:
      chromium->End();
      EXPECT_TRUE(tavro_test::Eventually([&] { return *ended == CEF_RESULT_CODE_KILLED; }));
      EXPECT_EQ(CefGetExitCode(), CEF_RESULT_CODE_KILLED);
      EXPECT_TRUE(ceftest::WaitFor([&] { return ceftest::FailedBrowserCreations() == failedBefore + 1; }));
      EXPECT_TRUE(ceftest::Browsers().empty());
      EXPECT_FALSE(log.Has("ContextInitialized"));
      // Stopped as a failed CefInitialize stops it, not only at the shut-down.
      EXPECT_TRUE(ProcessesUsing(data.path()).empty());
      EXPECT_TRUE(ProfilesUnder(data.path()).empty());
      break;
    case SlowStartEnd::ShutDown:
      CefShutdown();
      EXPECT_FALSE(ceftest::IsInitialized());
      EXPECT_TRUE(ProcessesUsing(data.path()).empty());
      EXPECT_TRUE(ProfilesUnder(data.path()).empty());
      EXPECT_TRUE(ceftest::Browsers().empty());
      EXPECT_EQ(*ended, -1);
      // Given up: its process was ended before it answered.
      EXPECT_EQ(CefGetExitCode(), CEF_RESULT_CODE_KILLED);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ChromiumSlowStartTest,
                         ::testing::Values(SlowStartCase{"Answers", SlowStartEnd::Answers},
                                           SlowStartCase{"Ends", SlowStartEnd::Ends},
                                           SlowStartCase{"ShutDown", SlowStartEnd::ShutDown}),
                         [](const auto& info) { return std::string(info.param.name); });

// When CefStopWaitingForStart comes: before CefInitialize, while it waits for
// chromium's first answer, once its time ran out and the start goes on, or
// in a run of the framework on the page driver, whose start never waits.
enum class StopAt { BeforeTheStart, DuringTheWait, AfterTheWait, OnThePageDriver };

constexpr int kHung = CEF_RESULT_CODE_HUNG, kKilled = CEF_RESULT_CODE_KILLED, kNormal = CEF_RESULT_CODE_NORMAL_EXIT;

struct StoppedWaitCase {
  const char* name;
  StopAt at;
  int codeOnceStarted, codeOnceShutDown;  // of that first run
};

class ChromiumStoppedWaitTest : public ChromiumHeldStartTest, public ::testing::WithParamInterface<StoppedWaitCase> {
 protected:
  // Once chromium runs (held) from another thread: CefInitialize waits then.
  void WhenChromiumRuns(const std::function<void()>& act) {
    EXPECT_TRUE(tavro_test::Eventually([&] { return !ProcessesUsing(data.path()).empty(); }, std::chrono::seconds(90)));
    act();  // also after the time-out: the wait must end
  }
};

// A stop of the wait holds for one run of the framework only. A chromium
// start it stopped returns from CefInitialize under way and, given up by
// CefShutdown before chromium answered, ends as killed, not as hung. The
// next start in the process waits for its chromium again, answered late,
// and its pages run.
TEST_P(ChromiumStoppedWaitTest, HoldsForOneRunOnly) {
  const StoppedWaitCase& c = GetParam();
  CefSettings settings;
  settings.multi_threaded_message_loop = true;
  {
    if (c.at == StopAt::OnThePageDriver) ceftest::UseBackend(ceftest::Backend::PageDriver);
    // Only a stop ends this wait early, except where the time runs out first.
    ceftest::SetStartAnswerTime(c.at == StopAt::AfterTheWait ? 200 : 600000);
    std::thread stopper;
    if (c.at == StopAt::BeforeTheStart) CefStopWaitingForStart();
    if (c.at == StopAt::DuringTheWait) stopper = std::thread([&] { WhenChromiumRuns(CefStopWaitingForStart); });
    EXPECT_TRUE(CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr));
    if (stopper.joinable()) stopper.join();
    if (c.at == StopAt::AfterTheWait || c.at == StopAt::OnThePageDriver) CefStopWaitingForStart();
    EXPECT_EQ(CefGetExitCode(), c.codeOnceStarted);
    EXPECT_EQ(CefWhenStartEnds([ended = ended](int code) { *ended = code; }), c.codeOnceStarted == kHung);
    CefShutdown();
    EXPECT_EQ(CefGetExitCode(), c.codeOnceShutDown);
    EXPECT_EQ(*ended, -1);
    EXPECT_TRUE(ProcessesUsing(data.path()).empty());
    ceftest::UseBackend(ceftest::Backend::Chromium);
  }

  Write("page.html", "<html><body><script>window.answer = 6 * 7;</script></body></html>");
  ceftest::SetStartAnswerTime(600000);
  std::thread letGo([&] { WhenChromiumRuns([&] { chromium->GoOn(); }); });
  Start();
  letGo.join();
  EXPECT_EQ(CefGetExitCode(), CEF_RESULT_CODE_NORMAL_EXIT);
  EXPECT_TRUE(tavro_test::Eventually([&] { return log.Has("ContextInitialized"); }));
  CefRefPtr<CefBrowser> browser = Open(WindowsPath("page.html"));
  ASSERT_TRUE(browser);
  EXPECT_TRUE(ceftest::WaitForLoad(browser, kPageMs));
  EXPECT_EQ(ceftest::CallFunction(browser, "eval", {"answer"}, kPageMs).value, JsValue(42));
}

INSTANTIATE_TEST_SUITE_P(Stops, ChromiumStoppedWaitTest,
                         ::testing::Values(StoppedWaitCase{"BeforeTheStart", StopAt::BeforeTheStart, kHung, kKilled},
                                           StoppedWaitCase{"DuringTheWait", StopAt::DuringTheWait, kHung, kKilled},
                                           StoppedWaitCase{"AfterTheWait", StopAt::AfterTheWait, kHung, kKilled},
                                           StoppedWaitCase{"OnThePageDriver", StopAt::OnThePageDriver, kNormal,
                                                           kNormal}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChromiumTest, LoadsEndAsTheEngineDecidesAndFramesReportTheirAddresses) {
  Write("index.html", "<html><body>main<iframe name='sub' src='sub.html'></iframe></body></html>");
  Write("sub.html", "<p>sub</p>");
  tavro_test::LoopbackServer http;
  http.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>served</p>", "text/html");
  });
  ASSERT_TRUE(http.Start());
  Start();
  client->cancelBrowse = [](const std::string& url) { return url.find("blocked") != std::string::npos; };
  auto browser = Open(WindowsPath("index.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(ceftest::WaitForLoad(browser, kPageMs));
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), Url("index.html"));
  std::vector<int64_t> ids;
  browser->GetFrameIdentifiers(ids);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(browser->GetFrame(ids[1])->GetURL().ToString(), Url("sub.html"));
  EXPECT_TRUE(log.Has("BeforeBrowse " + Url("index.html")));
  EXPECT_TRUE(log.Has("LoadStart " + Url("index.html")));
  EXPECT_TRUE(log.Has("LoadEnd 200 " + Url("index.html")));
  EXPECT_TRUE(ceftest::WaitFor([&] { return log.Has("LoadEnd 200 " + Url("sub.html")); }, kPageMs));
  EXPECT_TRUE(browser->HasDocument());

  struct Case {
    std::string name, url;
    bool loaded;
    int error;
    LoadRecord::State state;
  } cases[] = {
      {"missing file", Url("missing.html"), false, ERR_FILE_NOT_FOUND, LoadRecord::State::Failed},
      {"refused by OnBeforeBrowse", Url("blocked.html"), false, ERR_ABORTED, LoadRecord::State::Cancelled},
      {"plain http on loopback", http.Url("/page"), true, 0, LoadRecord::State::Loaded},
      {"a fragment of the same page", http.Url("/page") + "#part", true, 0, LoadRecord::State::Loaded},
      {"an address the engine refuses", "http://[bad", false, ERR_INVALID_URL, LoadRecord::State::Failed},
      {"a scheme the engine does not load", "ws://127.0.0.1:1/", false, ERR_UNKNOWN_URL_SCHEME,
       LoadRecord::State::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ceftest::Load(browser, c.url, kPageMs), c.loaded);
    auto record = LastLoad(c.url);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, c.state);
    EXPECT_EQ(record->errorCode, c.error);
    EXPECT_EQ(log.Has("LoadError " + std::to_string(c.error) + " " + c.url), c.error != 0);
    if (c.loaded) {
      EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), c.url);
      EXPECT_EQ(browser->GetFrameCount(), 1u);
    }
  }
}

TEST_F(ChromiumTest, PageScriptRunsAndWindowFunctionsAnswerItAtOnce) {
  Write("script.html", R"(<html><head><script>
    document.title = echo('answered at once');
    function native2web(m) { web2native('n2w:' + JSON.stringify(m)); }
  </script></head><body></body></html>)");
  Start();
  auto browser = Open(WindowsPath("script.html"));
  ASSERT_TRUE(browser && ceftest::WaitForLoad(browser, kPageMs));
  auto frame = browser->GetMainFrame();

  frame->ExecuteJavaScript("web2native(document.title)", frame->GetURL(), 0);
  ASSERT_TRUE(WaitForMessage("answered at once"));
  const auto received = client->Messages();
  EXPECT_EQ(received[0].name, "web2native");
  EXPECT_EQ(received[0].frameId, frame->GetIdentifier());
  EXPECT_EQ(received[0].frameUrl, Url("script.html"));
  EXPECT_EQ(received[0].source, PID_RENDERER);
  EXPECT_EQ(received[0].thread, ceftest::UiThreadId());

  frame->ExecuteJavaScript(R"(native2web({"type":"window-max","data":{"n":1}}))", frame->GetURL(), 0);
  EXPECT_TRUE(WaitForMessage(R"(n2w:{"type":"window-max","data":{"n":1}})"));
  EXPECT_EQ(ceftest::Native2Web(browser), std::vector<std::string>{R"({"type":"window-max","data":{"n":1}})"});
  EXPECT_TRUE(ceftest::WaitForNative2Web("window-max", 1000));
  ASSERT_EQ(ceftest::Scripts().size(), 2u);
  EXPECT_EQ(ceftest::Scripts()[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(ceftest::ProcessMessages().size(), 2u);

  const JsValue object = JsValue::Object({{"a", 1}, {"b", JsValue::Array({"x", true, JsValue::Null()})}});
  struct Case {
    std::string function;
    std::vector<JsValue> args;
    bool found, handled;
    JsValue value;
    std::string exception;
  } cases[] = {
      {"echo", {object}, true, true, object, ""},
      {"echo", {"下载成功"}, true, true, JsValue("下载成功"), ""},
      {"web2native", {"throw"}, true, true, JsValue(), "bad call"},
      {"missing", {}, false, false, JsValue(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    auto r = ceftest::CallFunction(browser, c.function, c.args, kPageMs);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.handled, c.handled);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.exception, c.exception);
  }

  // Flush waits for what the page does with script sent before it.
  frame->ExecuteJavaScript("web2native('before the flush')", frame->GetURL(), 0);
  ASSERT_TRUE(ceftest::Flush(kPageMs));
  ASSERT_FALSE(client->Messages().empty());
  EXPECT_EQ(client->Messages().back().args, std::vector<std::string>{"before the flush"});
}

// An iframe removed from its document takes its frame with it at once: no
// longer valid, gone from the browser's lists, its unfinished load cancelled,
// its context released. A frame that moves to another process stays.
TEST_F(ChromiumTest, ARemovedIframesFrameGoesWithIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  tavro_test::LoopbackServer http;
  http.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    // The third frame is of another site, so its document commits in another process.
    res.set_content("<iframe src='/sub'></iframe><iframe src='/slow'></iframe><iframe src='http://localhost:" +
                        std::to_string(http.port()) + "/sub'></iframe>",
                    "text/html");
  });
  http.server().Get("/sub", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>sub</p>", "text/html");
  });
  http.server().Get("/slow", [released](const httplib::Request&, httplib::Response& res) {
    released.wait_for(std::chrono::seconds(60));  // until the test has removed its frame
    res.set_content("<p>slow</p>", "text/html");
  });
  ASSERT_TRUE(http.Start());
  Start();
  auto browser = Open(http.Url("/"));
  ASSERT_TRUE(browser);
  auto loadOf = [&](const std::string& url) { return LastLoad(url).value_or(LoadRecord{}).state; };
  ASSERT_TRUE(ceftest::WaitFor(
      [&] {
        return log.Has("ContextCreated " + http.Url("/sub")) && LastLoad(http.Url("/slow")) &&
               browser->GetFrameCount() == 4;
      },
      kPageMs));
  std::vector<int64_t> before;
  browser->GetFrameIdentifiers(before);
  ASSERT_EQ(before.size(), 4u);
  CefRefPtr<CefFrame> sub = browser->GetFrame(before[1]), slow = browser->GetFrame(before[2]);
  CefRefPtr<CefFrame> foreign = browser->GetFrame(before[3]);
  ASSERT_EQ(sub->GetURL().ToString(), http.Url("/sub"));
  EXPECT_EQ(loadOf(http.Url("/slow")), LoadRecord::State::Pending);

  auto main = browser->GetMainFrame();
  main->ExecuteJavaScript("var f = document.querySelectorAll('iframe'); f[0].remove(); f[1].remove();",
                          main->GetURL(), 0);
  ASSERT_TRUE(ceftest::Flush(kPageMs));
  std::vector<int64_t> after;
  browser->GetFrameIdentifiers(after);
  EXPECT_EQ(after, (std::vector<int64_t>{before[0], before[3]}));
  std::vector<CefString> names;
  browser->GetFrameNames(names);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(browser->GetFrameCount(), 2u);
  for (auto& gone : {sub, slow}) {
    EXPECT_FALSE(gone->IsValid());
    EXPECT_FALSE(browser->GetFrame(gone->GetIdentifier()));
  }
  EXPECT_TRUE(foreign->IsValid());
  EXPECT_EQ(loadOf(http.Url("/sub")), LoadRecord::State::Loaded);
  EXPECT_EQ(loadOf(http.Url("/slow")), LoadRecord::State::Cancelled);
  EXPECT_TRUE(log.Has("ContextReleased " + http.Url("/sub")));
  release.set_value();
  EXPECT_TRUE(ceftest::WaitForLoad(browser, kPageMs));
  EXPECT_EQ(browser->GetFrameCount(), 2u);
  EXPECT_TRUE(foreign->IsValid());
}

// New windows the page asks for go through OnBeforePopup: kept in the same
// browser when the client says so, else a pop-up browser of their own.
TEST_F(ChromiumTest, PopUpsGoThroughTheClient) {
  Write("opener.html", "<p>opener</p>");
  Write("target.html", "<p>target</p>");
  Start();
  auto browser = Open(WindowsPath("opener.html"));
  ASSERT_TRUE(browser && ceftest::WaitForLoad(browser, kPageMs));
  auto frame = browser->GetMainFrame();
  client->redirectPopupsToMainFrame = true;
  frame->ExecuteJavaScript("window.open('target.html')", frame->GetURL(), 0);
  EXPECT_TRUE(ceftest::WaitFor([&] { return log.Has("LoadEnd 200 " + Url("target.html")); }, kPageMs));
  EXPECT_TRUE(log.Has("BeforePopup " + Url("target.html")));
  EXPECT_EQ(client->lastDisposition, WOD_NEW_FOREGROUND_TAB);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), Url("target.html"));
  EXPECT_EQ(ceftest::Browsers().size(), 1u);

  client->redirectPopupsToMainFrame = false;
  frame = browser->GetMainFrame();
  frame->ExecuteJavaScript("window.open('opener.html', 'w', 'width=300,height=200')", frame->GetURL(), 0);
  auto popup = ceftest::WaitForBrowser(2, kPageMs);
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(client->lastDisposition, WOD_NEW_POPUP);
  EXPECT_TRUE(ceftest::WaitForLoad(popup, kPageMs));
  EXPECT_EQ(popup->GetMainFrame()->GetURL().ToString(), Url("opener.html"));
}

// A download the page starts goes through the client's download handler and
// the save dialog to the path the dialog gives; one the handler does not
// continue is cancelled.
TEST_F(ChromiumTest, DownloadsGoWhereTheDownloadHandlerSays) {
  tavro_test::LoopbackServer http;
  http.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<a id='a' href='/file' download='report.txt'>get</a>", "text/html");
  });
  http.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=report.txt");
    res.set_content("downloaded text", "text/plain");
  });
  ASSERT_TRUE(http.Start());
  Start();
  auto browser = Open(http.Url("/"));
  ASSERT_TRUE(browser && ceftest::WaitForLoad(browser, kPageMs));
  // The handler continues with the dialog, whose answer is the path.
  const fs::path saved = pages.path() / "saved.txt";
  win32test::ScriptDialogResult(winfs::FromFsPath(saved));
  auto frame = browser->GetMainFrame();
  frame->ExecuteJavaScript("document.getElementById('a').click()", frame->GetURL(), 0);
  ASSERT_TRUE(ceftest::WaitFor([&] { return log.Has("DownloadComplete "); }, kPageMs));
  EXPECT_TRUE(log.Has("BeforeDownload " + http.Url("/file")));
  EXPECT_TRUE(log.Has("DownloadComplete " + CefString(winfs::FromFsPath(saved)).ToString()));
  EXPECT_EQ(tavro_test::ReadFileBytes(saved), "downloaded text");

  client->continueDownloads = false;
  frame->ExecuteJavaScript("document.getElementById('a').click()", frame->GetURL(), 0);
  EXPECT_TRUE(ceftest::WaitFor([&] { return log.Has("DownloadCanceled"); }, kPageMs));
}

// Only requests to the addresses the client names wait for its resource
// handler (on the IO thread, with the frame that made them), and they go out
// with the headers it left; one the handler throws on goes out as the page
// made it, one it cancels never goes out. Other requests go straight out.
TEST_F(ChromiumTest, RequestsToTheClientsAddressesGoOutAsItsResourceHandlerLeavesThem) {
  tavro_test::LoopbackServer named, other;
  std::mutex lock;
  std::map<std::string, std::string> looked;    // what reached the servers: "named/path" -> its X-Looked header
  std::map<std::string, std::string> accepted;  // and its Accept header, as the page made it
  for (auto* server : {&named, &other}) {
    const std::string which = server == &named ? "named" : "other";
    server->server().Get(R"(/(\w+))", [&, which](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      looked[which + req.path] = req.get_header_value("X-Looked");
      accepted[which + req.path] = req.get_header_value("Accept");
      res.set_content("x", "text/plain");
    });
  }
  ASSERT_TRUE(named.Start() && other.Start());
  Write("page.html",
        "<script>function load(url) { return new Promise(done => { const i = new Image();"
        " i.onload = i.onerror = done; i.src = url; }); }</script>");
  Start();
  client->resourceAddresses = {named.Url("/")};
  client->cancelResource = [](const std::string& url) { return url.ends_with("/cancelled"); };
  auto browser = Open(WindowsPath("page.html"));
  ASSERT_TRUE(browser && ceftest::WaitForLoad(browser, kPageMs));
  auto frame = browser->GetMainFrame();
  auto run = [&](const std::string& script) { frame->ExecuteJavaScript(script, frame->GetURL(), 0); };
  auto reached = [&](const std::string& key) {
    return ceftest::WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(lock);
          return looked.count(key) > 0;
        },
        kPageMs);
  };
  auto seen = [&](const std::string& key) {
    std::lock_guard<std::mutex> g(lock);
    return looked.count(key) ? looked[key] : std::string("not there");
  };

  run("load('" + named.Url("/first") + "').then(() => load('" + other.Url("/second") + "'))");
  ASSERT_TRUE(reached("other/second"));
  EXPECT_EQ(seen("named/first"), "by the client");
  EXPECT_EQ(seen("other/second"), "");
  // The handler saw the page's own headers, and they went out with its own.
  std::string accept;
  {
    std::lock_guard<std::mutex> g(lock);
    accept = accepted["named/first"];
  }
  EXPECT_EQ(accept.rfind("image/", 0), 0u) << accept;
  ceftestfx::Event offered;
  ASSERT_TRUE(
      log.Find("ResourceLoad " + named.Url("/first") + " from " + Url("page.html") + " accepting " + accept, &offered));
  EXPECT_EQ(offered.thread, ceftest::IoThreadId());
  EXPECT_NE(offered.thread, ceftest::UiThreadId());
  EXPECT_FALSE(log.Has("ResourceLoad " + other.Url("")));

  client->throwOnResources = true;
  run("load('" + named.Url("/thrown") + "')");
  ASSERT_TRUE(reached("named/thrown"));
  EXPECT_EQ(seen("named/thrown"), "");
  client->throwOnResources = false;

  run("load('" + named.Url("/cancelled") + "').then(() => load('" + named.Url("/after") + "'))");
  ASSERT_TRUE(reached("named/after"));
  EXPECT_EQ(seen("named/cancelled"), "not there");
  EXPECT_TRUE(log.Has("ResourceLoad " + named.Url("/cancelled")));
}

// A red 100 x 50 box at the top left of a blue page.
constexpr char kBoxPage[] =
    "<html><body style='margin:0;background:rgb(20,140,220)'>"
    "<div style='width:100px;height:50px;background:rgb(230,20,20)'></div></body></html>";

// A page's screenshot, decoded; kept in TAVRO_TEST_PICTURES when set.
struct Screenshot {
  Screenshot(CefRefPtr<CefBrowser> browser, const std::string& keepAs) {
    const std::string png = ceftest::ScreenshotPng(browser, kPageMs);
    if (const char* pictures = getenv("TAVRO_TEST_PICTURES"); pictures && *pictures && !png.empty())
      std::ofstream(fs::path(pictures) / keepAs, std::ios::binary) << png;
    int n = 0;
    pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()),
                                   &width, &height, &n, 3);
  }
  ~Screenshot() { stbi_image_free(pixels); }
  bool Near(int x, int y, int r, int g, int b) const {
    const unsigned char* p = pixels + 3 * (y * width + x);
    return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
  }
  bool Red(int x, int y) const { return Near(x, y, 230, 20, 20); }
  bool Blue(int x, int y) const { return Near(x, y, 20, 140, 220); }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
};

// The box page, loaded in a browser of a started framework.
class ChromiumBoxPageTest : public ChromiumTest {
 protected:
  void SetUp() override {
    ChromiumTest::SetUp();
    if (IsSkipped()) return;
    Write("picture.html", kBoxPage);
    Start();
    browser = Open(WindowsPath("picture.html"));
    ASSERT_TRUE(browser && ceftest::WaitForLoad(browser, kPageMs));
  }
  void TearDown() override {
    browser = nullptr;
    ChromiumTest::TearDown();
  }
  CefRefPtr<CefBrowser> browser;
};

TEST_F(ChromiumBoxPageTest, ScreenshotShowsWhatThePageDraws) {
  const Screenshot shot(browser, "chromium_screenshot.png");
  ASSERT_TRUE(shot.pixels);
  EXPECT_EQ(shot.width, 800);
  EXPECT_EQ(shot.height, 600);
  EXPECT_TRUE(shot.Red(10, 10));
  EXPECT_TRUE(shot.Red(99, 49));
  EXPECT_TRUE(shot.Blue(100, 50));
  EXPECT_TRUE(shot.Blue(400, 300));
  EXPECT_EQ(ceftest::ScreenshotPng(nullptr), "");
}

// The browser's zoom draws the page larger or smaller in the same window, and
// the page sees fewer or more CSS pixels, as with a browser's own zoom; a
// resized window holds as many more or fewer.
TEST_F(ChromiumBoxPageTest, ZoomAndTheWindowsSizeShapeThePage) {
  struct Case {
    double factor;
    int innerWidth;
    int boxRight, boxBottom;  // where the box ends on the screen
  } cases[] = {{2, 400, 200, 100}, {0.5, 1600, 50, 25}, {1, 800, 100, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    const double level = std::log(c.factor) / std::log(1.2);
    browser->GetHost()->SetZoomLevel(level);
    EXPECT_DOUBLE_EQ(browser->GetHost()->GetZoomLevel(), level);
    EXPECT_EQ(ceftest::CallFunction(browser, "eval", {"innerWidth"}, kPageMs).value, JsValue(c.innerWidth));
    const Screenshot shot(browser, "chromium_zoom_" + std::to_string(c.innerWidth) + ".png");
    ASSERT_TRUE(shot.pixels);
    EXPECT_EQ(shot.width, 800);
    EXPECT_EQ(shot.height, 600);
    EXPECT_TRUE(shot.Red(c.boxRight - 3, c.boxBottom - 3));
    EXPECT_TRUE(shot.Blue(c.boxRight + 3, c.boxBottom + 3));
    EXPECT_TRUE(shot.Blue(c.boxRight + 3, 2));
  }

  // The page fills the browser's window as it is resized, at the zoom.
  ASSERT_TRUE(MoveWindow(browser->GetHost()->GetWindowHandle(), 0, 0, 400, 300, TRUE));
  EXPECT_EQ(ceftest::CallFunction(browser, "eval", {"innerWidth + 'x' + innerHeight"}, kPageMs).value,
            JsValue("400x300"));
  browser->GetHost()->SetZoomLevel(std::log(2) / std::log(1.2));
  EXPECT_EQ(ceftest::CallFunction(browser, "eval", {"innerWidth + 'x' + innerHeight"}, kPageMs).value,
            JsValue("200x150"));
  const Screenshot shot(browser, "chromium_zoom_resized.png");
  ASSERT_TRUE(shot.pixels);
  EXPECT_EQ(shot.width, 400);
  EXPECT_EQ(shot.height, 300);
  EXPECT_TRUE(shot.Red(197, 97));
  EXPECT_TRUE(shot.Blue(203, 103));
}

// Certificate errors are not ignored; the debugging port opens only when the
// settings ask for one (the client does so only with its developer switch).
TEST_F(ChromiumTest, SelfSignedHttpsFailsAndNoPortOpensUnlessAsked) {
  tavro_test::TempDir certDir;
  tavro_test::TestCertificate cert("IP:127.0.0.1", certDir.path() / "self.pem");
  tavro_test::LoopbackServer https(std::make_unique<httplib::SSLServer>(cert.cert, cert.key));
  https.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>secret</p>", "text/html");
  });
  ASSERT_TRUE(https.Start());
  // Profiles left by clients that ended without CefShutdown go once their process is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const fs::path profiles = data.path() / program_invocation_short_name;
  for (pid_t pid : {gone, getppid()}) fs::create_directories(profiles / ("browser-" + std::to_string(pid)));
  Start();
  EXPECT_FALSE(fs::exists(profiles / ("browser-" + std::to_string(gone))));
  EXPECT_TRUE(fs::exists(profiles / ("browser-" + std::to_string(getppid()))));
  EXPECT_TRUE(fs::exists(profiles / ("browser-" + std::to_string(getpid()))));
  auto browser = Open("about:blank");
  ASSERT_TRUE(browser);
  EXPECT_TRUE(ceftest::WaitForLoad(browser, kPageMs));
  const std::string url = https.Url("/", "https");
  EXPECT_FALSE(ceftest::Load(browser, url, kPageMs));
  auto record = LastLoad(url);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, LoadRecord::State::Failed);
  EXPECT_EQ(record->errorCode, ERR_CERT_AUTHORITY_INVALID);
  EXPECT_TRUE(log.Has("LoadError " + std::to_string(ERR_CERT_AUTHORITY_INVALID) + " " + url));
  const auto running = ProcessesUsing(data.path());
  EXPECT_FALSE(running.empty());
  EXPECT_EQ(ListeningSockets(running), 0);
  CefShutdown();
  EXPECT_TRUE(ProcessesUsing(data.path()).empty());
  EXPECT_FALSE(fs::exists(profiles / ("browser-" + std::to_string(getpid()))));

  CefSettings settings;
  settings.multi_threaded_message_loop = true;
  settings.remote_debugging_port = FreePort();
  ASSERT_TRUE(CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr));
  ASSERT_TRUE(Open("about:blank", 1));
  EXPECT_GT(ListeningSockets(ProcessesUsing(data.path())), 0);
}

// The client's own render handler answers page script; a foreign page's calls
// reach nothing.
class ChromiumBridgeTest : public cefbridge::PageTest {
 protected:
  void SetUp() override {
    if (!ceftest::ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed: the chromium backend is not tested";
    backend = ceftest::Backend::Chromium;  // PageTest::SetUp chooses it
    tavro_test::UseProcessFolders();
    g_instanceSuffix.clear();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    ASSERT_EQ(Sql::Instance()->Set("sys_locale", "zh-CN"), 0);
    PageTest::SetUp();
  }
  void TearDown() override {
    PageTest::TearDown();
    Sql::RenderInstance()->Close();
    Sql::Instance()->Close();
    EXPECT_TRUE(ProcessesUsing(root.Root().parent_path()).empty()) << "chromium outlived CefShutdown";
  }
  // As PageTest::Open, with the time a loaded machine needs to start chromium.
  CefRefPtr<CefBrowser> OpenMain(const std::string& url) {
    client = new CefWebClient();
    client->SetClientInfo(L"MainWebClient", [this] { ++loadEnds; });
    CefWindowInfo info;
    info.SetAsChild(parent, CefRect(0, 0, 800, 600));
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr));
    CefRefPtr<CefBrowser> browser = ceftest::WaitForBrowser(++browsers, kPageMs);
    EXPECT_TRUE(browser && ceftest::WaitForLoad(browser, kPageMs));
    return browser;
  }
  int PageLoadedMessages() {
    int n = 0;
    for (const auto& m : ceftest::ProcessMessages())
      n += m.name == "web2native" && m.args == std::vector<std::string>{kPageLoaded};
    return n;
  }

  static constexpr char kPage[] = R"(<html><body><script>
    var locale = web2native('{"type":"get","data":{"key":"sys_locale"}}');
    web2native(JSON.stringify({type: 'page-loaded', data: {locale: String(locale)}}));
  </script></body></html>)";
  static constexpr char kPageLoaded[] = R"({"type":"page-loaded","data":{"locale":"zh-CN"}})";
};

TEST_F(ChromiumBridgeTest, PageScriptGetsTheRenderSidesAnswersOnTheClientsOwnPagesOnly) {
  tavro_test::LogCapture log;
  root.Write("web/web/index.html", kPage);
  tavro_test::LoopbackServer foreign;
  foreign.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
  ASSERT_TRUE(foreign.Start());
  auto browser = OpenMain(IndexWindowsPath());
  ASSERT_TRUE(browser);
  ASSERT_TRUE(ceftest::WaitFor([&] { return PageLoadedMessages() == 1; }, kPageMs));
  EXPECT_TRUE(ceftest::WaitFor(
      [&] {
        auto calls = host->Calls();
        return std::find(calls.begin(), calls.end(), "SetPageLoaded") != calls.end();
      },
      kPageMs));
  const JsValue ucid = ceftest::CallFunction(browser, "web2native", {R"({"type":"makeUcid"})"}, kPageMs).value;
  ASSERT_EQ(ucid.type(), JsValue::Type::String);
  EXPECT_EQ(ucid.AsString().size(), 32u);

  ASSERT_TRUE(ceftest::Load(browser, foreign.Url("/"), kPageMs));
  auto r = ceftest::CallFunction(browser, "web2native", {R"({"type":"get","data":{"key":"sys_locale"}})"}, kPageMs);
  EXPECT_FALSE(r.handled);
  EXPECT_TRUE(r.value.IsUndefined());
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_EQ(PageLoadedMessages(), 1);
  EXPECT_GE(log.Count("web2native from a foreign page dropped"), 3);
}

// A call nested 300,000 levels deep, sent straight to the bridge's address as
// a hostile page would: a foreign page's is refused before its text is read,
// the own page's is refused by the depth bound with a line on stderr, and
// the client goes on answering.
TEST_F(ChromiumBridgeTest, DeeplyNestedCallsAreRefusedAndTheClientGoesOn) {
  static constexpr char kDeepPage[] = R"(<html><body><script>
    function deep() {
      var n = 300000, x = new XMLHttpRequest();
      x.open('GET', 'https://tavro-bridge.invalid/call?' +
             encodeURIComponent('web2native\n[' + '['.repeat(n) + ']'.repeat(n) + ']'), false);
      x.send();
      return x.responseText;
    }
  </script></body></html>)";
  tavro_test::LogCapture log;
  root.Write("web/web/index.html", kDeepPage);
  tavro_test::LoopbackServer foreign;
  foreign.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kDeepPage, "text/html"); });
  ASSERT_TRUE(foreign.Start());
  const std::string refused = "browser framework: script text nested deeper than 1000 levels refused";
  struct Case {
    bool own;
    std::string url;
  };
  for (const Case& c : {Case{false, foreign.Url("/")}, Case{true, IndexWindowsPath()}}) {
    SCOPED_TRACE(c.url);
    CefRefPtr<CefBrowser> browser = browsers == 0 ? OpenMain(c.url) : nullptr;
    if (!browser) {
      browser = ceftest::Browsers().at(0);
      ASSERT_TRUE(ceftest::Load(browser, c.url, kPageMs));
    }
    const int foreignLines = log.Count("web2native from a foreign page dropped");
    testing::internal::CaptureStderr();
    auto r = ceftest::CallFunction(browser, "deep", {}, kPageMs);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.exception.empty()) << r.exception;
    EXPECT_EQ(r.value, JsValue(std::string(R"({"f":true,"h":false})")));
    EXPECT_EQ(stderrText.find(refused) != std::string::npos, c.own) << stderrText;
    EXPECT_EQ(log.Count("web2native from a foreign page dropped") > foreignLines, !c.own);
    const JsValue ucid = ceftest::CallFunction(browser, "web2native", {R"({"type":"makeUcid"})"}, kPageMs).value;
    EXPECT_EQ(ucid.type() == JsValue::Type::String && ucid.AsString().size() == 32u, c.own);
  }
}

// Without switches that turn the engine's protections off, a foreign page in
// the main frame reads nothing of a loopback service that gives no CORS
// consent (the local HTTP server's "/status" among them), while an own page
// reads a target on the cross-origin allow list, preflighted requests too.
TEST_F(ChromiumBridgeTest, OnlyOwnPagesReadListedTargetsCrossOrigin) {
  static constexpr char kReaderPage[] = R"(<html><body><script>
    function read(url, method) {
      try {
        var x = new XMLHttpRequest();
        x.open(method, url, false);
        if (method === 'POST') {
          x.setRequestHeader('Content-Type', 'application/json');
          x.setRequestHeader('X-Token', 't');
        }
        x.send(method === 'POST' ? '{"a":1}' : null);
        return x.status + ':' + x.responseText;
      } catch (e) {
        return 'refused';
      }
    }
  </script></body></html>)";
  tavro_test::LoopbackServer service;  // no CORS headers of its own
  service.server().Get("/status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"port":17186})", "application/json");
  });
  service.server().Post("/data", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("posted " + req.body, "text/plain");
  });
  ASSERT_TRUE(service.Start());
  tavro_test::LoopbackServer foreignSite;
  foreignSite.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kReaderPage, "text/html");
  });
  ASSERT_TRUE(foreignSite.Start());
  root.Write("web/web/index.html", kReaderPage);
  auto browser = OpenMain(IndexWindowsPath());
  ASSERT_TRUE(browser);
  // Listed once the page exists: its requests are paused from then on.
  ASSERT_TRUE(CefAddCrossOriginWhitelistEntry("file://", "http", "127.0.0.1", false));
  ASSERT_TRUE(ceftest::Flush());

  const std::string foreignUrl = "http://localhost:" + std::to_string(foreignSite.port()) + "/";
  const std::string unlisted = "http://localhost:" + std::to_string(service.port()) + "/status";
  struct Case {
    std::string page;
    std::string url;
    std::string method;
    std::string expected;
  };
  std::string shown = IndexWindowsPath();
  for (const Case& c : {Case{IndexWindowsPath(), service.Url("/status"), "GET", R"(200:{"port":17186})"},
                        Case{IndexWindowsPath(), service.Url("/data"), "POST", R"(200:posted {"a":1})"},
                        Case{IndexWindowsPath(), unlisted, "GET", "refused"},
                        Case{foreignUrl, service.Url("/status"), "GET", "refused"},
                        Case{foreignUrl, service.Url("/data"), "POST", "refused"}}) {
    SCOPED_TRACE(c.page + " " + c.method + " " + c.url);
    if (c.page != shown) {
      ASSERT_TRUE(ceftest::Load(browser, c.page, kPageMs));
      shown = c.page;
    }
    auto r = ceftest::CallFunction(browser, "read", {c.url, c.method}, kPageMs);
    EXPECT_EQ(r.value, JsValue(c.expected)) << r.value.Json() << " " << r.exception;
  }
}

// Calls passed on without waiting still arrive in the order the page made
// them, around a call that waits, each from the frame whose script made it;
// the binding that carries them is not left to the page.
TEST_F(ChromiumBridgeTest, CallsPassedOnArriveInOrderFromTheFrameThatMadeThem) {
  root.Write("web/web/sub.html", R"(<html><body><script>
    web2native('{"type":"from-sub"}');
  </script></body></html>)");
  root.Write("web/web/index.html", R"(<html><body><iframe src="sub.html"></iframe><script>
    web2native(JSON.stringify({type: 'binding', data: typeof tavroPassOn}));
    for (var i = 0; i < 40; ++i) {
      if (i == 20) web2native(JSON.stringify({type: 'locale', data: web2native('{"type":"get","data":{"key":"sys_locale"}}')}));
      web2native(JSON.stringify({type: 'n', data: i}));
    }
  </script></body></html>)");
  auto browser = OpenMain(IndexWindowsPath());
  ASSERT_TRUE(browser);
  std::vector<int64_t> ids;
  browser->GetFrameIdentifiers(ids);
  ASSERT_EQ(ids.size(), 2u);
  auto sub = browser->GetFrame(ids[0] == browser->GetMainFrame()->GetIdentifier() ? ids[1] : ids[0]);
  ASSERT_TRUE(sub && !sub->IsMain());
  std::vector<std::string> expected = {R"({"type":"binding","data":"undefined"})"};
  for (int i = 0; i < 40; ++i) {
    if (i == 20) expected.push_back(R"({"type":"locale","data":"zh-CN"})");
    expected.push_back(R"({"type":"n","data":)" + std::to_string(i) + "}");
  }
  // The page's own messages; the first "get" also has the render side ask for
  // the settings store.
  auto fromFrame = [&](int64_t frameId) {
    std::vector<std::string> texts;
    for (const auto& m : ceftest::ProcessMessages())
      if (m.name == "web2native" && m.frameId == frameId && m.args.size() == 1 &&
          m.args[0].find("get_sql_path") == std::string::npos)
        texts.push_back(m.args[0]);
    return texts;
  };
  ASSERT_TRUE(ceftest::WaitFor([&] { return fromFrame(browser->GetMainFrame()->GetIdentifier()).size() >= expected.size(); },
                               kPageMs));
  EXPECT_EQ(fromFrame(browser->GetMainFrame()->GetIdentifier()), expected);
  ASSERT_TRUE(ceftest::WaitFor([&] { return !fromFrame(sub->GetIdentifier()).empty(); }, kPageMs));
  EXPECT_EQ(fromFrame(sub->GetIdentifier()), std::vector<std::string>{R"({"type":"from-sub"})"});
}

}  // namespace
