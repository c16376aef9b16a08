// The web interface on Debian's chromium.
// BridgeRoundTrip: page script calls web2native, the dispatcher relays the
// message back as native2web script, the page's native2web runs; timed by the
// page (performance.now, 0.1 ms steps outside an isolated page), median and
// p99. Anchor: a bare Runtime.evaluate round trip over the same pipe (a call
// of a page function that does nothing, timed here).
// PageLoaded: from the client's start to its main page's script having
// called web2native "page-loaded" (the page then asks a loopback address,
// whose request ends the sample; a client's page without the bridge fails
// the row). Anchor: chromium alone (headless, its own profile) loading the
// same page file. Starts of both alternate, each with a warm profile after
// the first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>  // before httplib, whose names the Windows layer's macros would meet

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Interleaved.h"
#include "Latencies.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/ClientAppRender.h"
#include "common/sql/Sql.h"
#include "include/test/page_driver.h"
#include "support/ChildProcess.h"
#include "support/ClientEnvironment.h"
#include "support/FakeBridgeHost.h"
#include "support/LoopbackServer.h"
#include "support/PortProbeLock.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRoundTrips = 300;
constexpr char kServiceBase[] = "https://api.tavro.com";  // the REST base own pages are allowed to read
constexpr int kStarts = 10;

fs::path MakeRoot(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return fs::path(mkdtemp(tmpl.data()));
}

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// ---- round trip ----------------------------------------------------------------

constexpr char kRoundTripPage[] = R"(<!doctype html><html><body><script>
let sent = 0, took = -1, call = -1;
window.native2web = function (m) { took = performance.now() - sent; };
function ping() {
  took = -1;
  sent = performance.now();
  web2native('{"type":"from-child-to-main","data":{}}');
  call = performance.now() - sent;
  return 1;
}
function tookMs() { return took; }
function callMs() { return call; }
function noop() { return 1; }
</script></body></html>)";

// The main window as the bridge sees it: messages for the main page are run
// in the page as native2web script at once.
class RelayHost : public tavro_test::FakeBridgeHost {
 public:
  RelayHost()
      : FakeBridgeHost(
            CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
  void PostToWeb(bool, bool, std::string text) override {
    if (CefRefPtr<CefBrowser> b = browser) b->GetMainFrame()->ExecuteJavaScript("native2web(" + text + ")", "", 0);
  }
  CefRefPtr<CefBrowser> browser;
};

// The client's application and one browser of the main page's client on a
// web package under a data root of its own; chromium runs while it lives.
class Page {
 public:
  Page() : m_root(MakeRoot("tavro-browser-bench")) {
    setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    const fs::path index = m_root / "tavro" / "web" / "web" / "index.html";
    WriteFile(index, kRoundTripPage);
    ceftest::SetProcessArguments({L"tavro.exe"});
    ceftest::UseBackend(ceftest::Backend::Chromium);
    ceftest::KeepJournal(true);  // the page's load is read from it
    if (InitCef(m_app, nullptr) >= 0) return;
    // The allow list as the client has it: the engine pauses the service's requests.
    Sql::Instance()->SetServerUrlPrefix(kServiceBase);
    AllowOwnPagesCrossOrigin();
    SetBridgeHost(&m_host);
    m_client = new CefWebClient();
    m_client->SetClientInfo(L"MainWebClient", [] {});
    CefWindowInfo info;
    info.SetAsChild(m_parent, CefRect(0, 0, 800, 600));
    std::wstring url = L"Z:" + index.wstring();
    for (auto& c : url)
      if (c == L'/') c = L'\\';
    CefBrowserHost::CreateBrowser(info, m_client.get(), url, CefBrowserSettings(), nullptr, nullptr);
    m_host.browser = ceftest::WaitForBrowser(1, 30000);
    m_ready = m_host.browser && ceftest::WaitForLoad(m_host.browser, 30000);
  }
  ~Page() {
    if (m_host.browser) m_host.browser->GetHost()->CloseBrowser(true);
    m_host.browser = nullptr;
    CefShutdown();
    SetBridgeHost(nullptr);
    m_client = nullptr;
    DestroyWindow(m_parent);
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  bool ready() const { return m_ready; }
  CefRefPtr<CefBrowser> browser() const { return m_host.browser; }

 private:
  fs::path m_root;
  CefRefPtr<ClientAppRender> m_app = new ClientAppRender();
  RelayHost m_host;
  CefRefPtr<CefWebClient> m_client;
  HWND m_parent =
      CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  bool m_ready = false;
};

double Number(const ceftest::CallResult& r) {
  return r.value.type() == ceftest::JsValue::Type::Number ? r.value.AsNumber() : -1;
}

void BM_BridgeRoundTrip_Ours(benchmark::State& state) {
  if (!ceftest::ChromiumAvailable()) return state.SkipWithError("chromium is not installed");
  Page page;
  if (!page.ready()) return state.SkipWithError("the page did not load on chromium");
  std::vector<double> calls;  // the web2native call alone (until it returns), ms
  {
    Latencies latencies(state);
    for (auto _ : state) {
      if (Number(ceftest::CallFunction(page.browser(), "ping", {})) != 1) return state.SkipWithError("no ping");
      double took = -1;
      for (int i = 0; i < 10000 && took < 0; ++i) took = Number(ceftest::CallFunction(page.browser(), "tookMs", {}));
      if (took < 0) return state.SkipWithError("native2web did not come back");
      latencies.Add(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(took)));
      calls.push_back(Number(ceftest::CallFunction(page.browser(), "callMs", {})));
    }
  }
  state.counters["goal_ratio"] = 1.5;
  state.SetLabel("of which the web2native call until it returned: median " +
                 std::to_string(std::lround(bench::Median(calls) * 1000)) + " us");
}

void BM_BridgeRoundTrip_Anchor(benchmark::State& state) {
  if (!ceftest::ChromiumAvailable()) return state.SkipWithError("chromium is not installed");
  Page page;
  if (!page.ready()) return state.SkipWithError("the page did not load on chromium");
  Latencies latencies(state);
  for (auto _ : state) {
    const auto start = Clock::now();
    if (Number(ceftest::CallFunction(page.browser(), "noop", {})) != 1) return state.SkipWithError("no answer");
    latencies.Add(Clock::now() - start);
  }
}

// ---- start to page-loaded ------------------------------------------------------

// A loopback server that notes when the page asked for "/loaded", and
// whether the page had the bridge.
class LoadedSignal {
 public:
  LoadedSignal() {
    m_server.server().Get("/loaded", [this](const httplib::Request& req, httplib::Response& res) {
      m_bridged.store(req.get_param_value("bridge") == "function");
      m_at.store(Clock::now().time_since_epoch().count());
      res.set_content("", "image/png");
    });
    m_started = m_server.Start();
  }
  bool started() const { return m_started; }
  std::string Url() const { return m_server.Url("/loaded"); }
  void Reset() { m_at.store(0); }
  bool bridged() const { return m_bridged.load(); }
  // The time of the request, once it came within the time.
  bool Wait(Clock::time_point* at) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (m_at.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (m_at.load() == 0) return false;
    *at = Clock::time_point(Clock::duration(m_at.load()));
    return true;
  }

 private:
  std::atomic<Clock::rep> m_at{0};
  std::atomic<bool> m_bridged{false};
  tavro_test::LoopbackServer m_server;
  bool m_started = false;
};

std::vector<std::string> ClientEnvironment(const fs::path& r) {
  // Nothing leaves the machine: the service addresses point at a closed port.
  std::vector<std::string> settings = tavro_test::ClientSettings(r, "http://127.0.0.1:9");
  settings.push_back("TAVRO_BROWSER=chromium");
  return tavro_test::WithSettings(settings);
}

pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One start until the page's request; seconds, or a negative value.
double StartUntilLoaded(LoadedSignal& signal, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        bool bridge) {
  signal.Reset();
  const auto start = Clock::now();
  const pid_t pid = Spawn(argv, env);
  if (pid <= 0) return -1;  // kill(-1) would signal every process
  Clock::time_point at;
  const bool loaded = signal.Wait(&at);
  tavro_test::SignalChild(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return loaded && (!bridge || signal.bridged()) ? std::chrono::duration<double>(at - start).count() : -1;
}

bench::Series MeasureStarts() {
  if (!ceftest::ChromiumAvailable()) return {{}, "chromium is not installed"};
  tavro_test::PortProbeLock lock;
  LoadedSignal signal;
  if (!signal.started()) return {{}, "no loopback port"};
  const fs::path root = MakeRoot("tavro-page-loaded-bench");
  const fs::path web = root / "data" / "tavro" / "web";
  WriteFile(web / "version.ini", "[webinfo]\r\nversion=1.0.0\r\n");
  WriteFile(web / "web" / "index.html",
            "<!doctype html><html><body>tavro<script>\n"
            "if (typeof web2native === 'function') web2native('{\"type\":\"page-loaded\"}');\n"
            "new Image().src = '" +
                signal.Url() + "?bridge=' + typeof web2native;\n</script></body></html>");
  const std::vector<std::string> client = {TAVRO_EXE}, clientEnv = ClientEnvironment(root);
  const std::vector<std::string> chromium = {"chromium", "--headless", "--no-sandbox",
                                             "--user-data-dir=" + (root / "anchor-profile").string(),
                                             "file://" + (web / "web" / "index.html").string()};
  const std::vector<std::string> env = tavro_test::WithSettings({});
  bench::Series series = bench::RunInterleaved(kStarts,
                                               {[&] { return StartUntilLoaded(signal, client, clientEnv, true); },
                                                [&] { return StartUntilLoaded(signal, chromium, env, false); }},
                                               {"the client's page did not load", "chromium did not load the page"});
  std::error_code ec;
  fs::remove_all(root, ec);
  return series;
}

void BM_PageLoaded_Ours(benchmark::State& state) {
  bench::Report(state, bench::PerRepetition(0, MeasureStarts), 0);
  state.counters["goal_over"] = 200;
}
void BM_PageLoaded_Anchor(benchmark::State& state) { bench::Report(state, bench::PerRepetition(1, MeasureStarts), 1); }

}  // namespace

BENCHMARK(BM_BridgeRoundTrip_Ours)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kRoundTrips);
BENCHMARK(BM_BridgeRoundTrip_Anchor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kRoundTrips);
// One start per iteration; the median is the figure.
BENCHMARK(BM_PageLoaded_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStarts);
BENCHMARK(BM_PageLoaded_Anchor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStarts);
