// Memory of the started client (its own process, not chromium's) while its
// main page, on Debian's chromium, works the client through the bridge.
// Each row is a client of its own; its page runs one scenario and tells a
// loopback server here each step, whose handler reads the client's resident
// set (VmRSS) before it answers, so the page waits for the reading.
// Bursts (goal: 30 s after the last message the client is back within 2x
// of its idle figure): BridgeBurst sends every bridge type (but the two that
// close the client) with members of the wrong JSON types; BigTexts sends
// twenty 3 MiB texts; PhoneChurn, for a minute, opens twenty phones a second
// (those past the open previews' bound are refused), closes what plays and
// asks for and loads the phones' pictures each second, with a native2web that
// throws, then closes them all. Ours: the resident set 30 s after the burst;
// anchor: the same client idle before it.
// Churn (goal: it levels off): PhonesOpenClose opens 100 phones and closes
// them, 20 rounds; NewIdsChurn does the same with phones never opened before
// in every round (2000 ids); PictureChurn asks for 200 phones' pictures and
// loads them, 30 rounds. Ours: the resident set after the last round; anchor:
// after the middle one. The Slope rows of the phone rounds (goal: level) give
// the least-squares growth in MiB a round over the last half of the rounds;
// NewIdsChurnRss also has the bursts' goal, 30 s after its last round.
// WindowChurn (Slope row only): for 15 s a round, every 7 ms one of 11 phones
// is opened, closed and opened again, then every window is closed; 10
// rounds.
// For comparisons by hand: TAVRO_MEMORY_BENCH_CLIENT names another build of
// the client; MEMORY_BENCH_TRACE prints each second of a settle (resident
// set, CPU ticks) on stderr.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ClientEnvironment.h"
#include "support/LoopbackServer.h"
#include "support/PortProbeLock.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSettleSeconds = 30;  // after a burst, before the reading that counts

// The client's resident set in MiB, or -1 once it is gone.
double ResidentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

bool ChromiumInstalled() { return system("command -v chromium >/dev/null 2>&1") == 0; }

// The page's script: `scenario` runs after the page loaded and settled; each
// step is reported to the loopback server as /step?name=..., and the reply
// comes once the client's memory was read.
constexpr char kPageScript[] = R"JS(
const sleep = ms => new Promise(r => setTimeout(r, ms));
function send(m) { return web2native(typeof m === 'string' ? m : JSON.stringify(m)); }
async function step(name) { try { await fetch(CTL + '/step?name=' + name, {mode: 'no-cors'}); } catch (e) {} }
async function until(test, ms) {
  for (let t = 0; t < ms; t += 20) { if (test()) return true; await sleep(20); }
  return false;
}
const pictures = new Set();
window.native2web = function (m) {
  if (m && m.type === 'batch-response-preview' && m.data) pictures.add(String(m.data.deviceId));
};
// Every message type of the bridge but the two that close the client.
const TYPES = ['get_sql_path', 'write-local-log', 'window-min', 'window-max', 'window-normal', 'cloudphone-open',
  'cloudphone-open-at-exist', 'request-start-macro-record', 'more-cloudphone-open', 'debug-inspect',
  'debug-change-url', 'open-browser', 'download-update', 'page-loaded', 'get', 'set',
  'batch-control', 'batch-control-status', 'batch-request-preview', 'batch-request-install', 'close-all-cloudphone',
  'close-select-cloudphone', 'change-wnd-size', 'open-log', 'open-shoot', 'loginState', 'showWindFrame',
  'request-deivce-application', 'control-deivce-application', 'open-upload', 'start-upload', 'close-upload',
  'request-upload-del-item', 'request-upload-log', 'request-fileurl-isexist', 'request-adb',
  'request-deivce-reource-detal', 'request-deivce-network-detal', 'request-deivce-device-status',
  'arrange-cloundphone', 'local-preview-path', 'open-notice', 'current-page', 'update-cloudphone-userstatus',
  'domain-whitelist', 'shield-title-dbclick', 'keyboard-plan', 'keyboard-plan-new', 'c-tips',
  'request-cancel-dev-authorize', 'request-start-macro-command', 'request-stop-macro-command',
  'request-delete-macro-command', 'request-open-macro-record-video', 'from-macro-to-main', 'from-child-to-main',
  'request-open-dir', 'request-open-new-window', 'from-main-to-child', 'request-paste-to-cloudphone',
  'output-macro-record', 'input-macro-record', 'download-macro-record', 'upload-macro-record',
  'request-system-diagnosis-info', 'request-macro-record-is-exist', 'request-can-open-prev',
  'request-can-open-max-prev', 'request-has-open-prev', 'encrypt', 'decrypt', 'makeUcid', 'client-clipboardData'];
const MEMBERS = ['deviceid', 'deviceId', 'oldDeviceId', 'devicename', 'ip', 'port', 'cardType', 'url', 'key', 'value',
  'requestId', 'uid', 'token', 'type', 'list', 'deviceArr', 'devices', 'record', 'windowId', 'msg', 'width', 'height',
  'scale', 'quality', 'path', 'name', 'id', 'ids', 'data', 'status', 'command', 'packageName', 'files', 'count'];
function wrongData(kind) {
  const wrong = [1e9, -1, 'x'.repeat(64), [1, 2, 3], {a: {b: [1]}}, true, null][kind % 7];
  const d = {};
  MEMBERS.forEach((m, i) => d[m] = [1e9, 'text', [], {}, false, null, -7.5][(i + kind) % 7]);
  return kind < 7 ? wrong : d;
}
async function bridgeBurst() {
  for (const type of TYPES)
    for (let kind = 0; kind < 14; ++kind) {
      try { send({type: type, data: wrongData(kind)}); } catch (e) {}
    }
}
async function bigTexts() {
  const pad = 'x'.repeat(3 * 1024 * 1024 - 100);
  for (let i = 0; i < 20; ++i) {
    const type = ['from-child-to-main', 'write-local-log', 'batch-control', 'open-notice'][i % 4];
    try { send({type: type, data: {n: i, msg: pad}}); } catch (e) {}
  }
}
// A minute of phone churn against a page whose native2web throws.
async function phoneChurn() {
  window.native2web = function () { throw new Error('page fault'); };
  const ids = [];
  for (let i = 0; i < 20; ++i) ids.push(8001 + i);
  const arr = ids.map(id => ({deviceId: id, ip: '10.4.0.' + (id % 250), port: 9000}));
  const begin = Date.now();
  let played = 0;
  for (let n = 0; Date.now() - begin < 60000; ++n) {
    const id = ids[n % ids.length];
    send({type: 'cloudphone-open', data: {deviceid: id, oldDeviceId: 0, devicename: 'phone' + id,
                                          ip: '10.4.0.' + (id % 250), port: 9000, cardType: 1}});
    if (n % 20 === 19) {
      let open = [];
      try { open = JSON.parse(send({type: 'request-has-open-prev'})).data.map(Number); } catch (e) {}
      played += open.length;
      send({type: 'close-select-cloudphone', data: {deviceArr: open}});
      send({type: 'batch-request-preview', data: {scale: 25, quality: 50, deviceArr: arr}});
      for (const p of ids) new Image().src = 'assets/preview/' + p + '.png?r=' + n;
    }
    await sleep(50);
  }
  if (!played) return step('failed-none-played');
  await step('churned');
  send({type: 'close-all-cloudphone'});
  if (!await until(() => openPhones() === 0, 120000)) return step('failed-close');
}
function openPhones() { try { return JSON.parse(send({type: 'request-has-open-prev'})).data.length; } catch (e) { return -1; } }
async function openCloseRounds(firstId) {
  const most = Math.min(100, Number(send({type: 'request-can-open-max-prev'})) || 100);
  for (let round = 1; round <= 20; ++round) {
    const base = firstId(round, most);
    for (let i = 0; i < most; ++i)
      send({type: 'cloudphone-open', data: {deviceid: base + i, oldDeviceId: 0, devicename: 'phone' + (base + i),
                                            ip: '10.2.0.' + (i % 250), port: 9000, cardType: 1}});
    if (!await until(() => openPhones() >= most, 120000)) return step('failed-open');
    send({type: 'close-all-cloudphone'});
    if (!await until(() => openPhones() === 0, 120000)) return step('failed-close');
    await sleep(500);
    await step('round-' + round);
  }
}
// The page opens, closes and opens a phone faster than its window comes up.
async function windowChurn() {
  const ids = [];
  for (let i = 0; i < 11; ++i) ids.push(9001 + i);
  for (let round = 1; round <= 10; ++round) {
    const begin = Date.now();
    for (let n = 0; Date.now() - begin < 15000; ++n) {
      const id = ids[n % ids.length];
      const open = {type: 'cloudphone-open', data: {deviceid: id, oldDeviceId: 0, devicename: 'phone' + id,
                                                    ip: '10.5.0.' + (id % 250), port: 9000, cardType: 1}};
      send(open);
      send({type: 'close-select-cloudphone', data: {deviceArr: [id]}});
      send(open);
      await sleep(7);
    }
    // An open still on its way may bring a window back after the close. The
    // list of open phones is all the page sees of them: one a late listing
    // keeps there after its window ended stays, and the rounds go on.
    for (let tries = 0; tries < 3; ++tries) {
      send({type: 'close-all-cloudphone'});
      await until(() => openPhones() === 0, 10000);
      await sleep(500);
      if (openPhones() === 0) break;
    }
    await sleep(1500);  // the client gives its heap back a second after the last window ended
    await step('round-' + round);
  }
}
// Declared, not assigned: SCENARIO names them before this script runs.
function phonesOpenClose() { return openCloseRounds(() => 5001); }
function newIdsChurn() { return openCloseRounds((round, most) => 20001 + round * most); }
async function pictureChurn() {
  const port = send({type: 'get', data: {key: 'screenshotHttpPort'}});
  const arr = [];
  for (let i = 0; i < 200; ++i) arr.push({deviceId: 7001 + i, ip: '10.3.0.' + (i % 250), port: 9000});
  for (let round = 1; round <= 30; ++round) {
    pictures.clear();
    send({type: 'batch-request-preview', data: {scale: 25, quality: 50, deviceArr: arr}});
    if (!await until(() => pictures.size >= arr.length, 120000)) return step('failed-pictures');
    await Promise.all(arr.map(p => new Promise(done => {
      const img = new Image();
      img.onload = img.onerror = done;
      img.src = 'http://127.0.0.1:' + port + '/screenshot?deviceId=' + p.deviceId + '&r=' + round;
    })));
    await sleep(500);
    await step('round-' + round);
  }
}
async function main() {
  send({type: 'page-loaded'});
  await sleep(5000);
  await step('idle');
  await SCENARIO();
  await step('end');
}
main().catch(e => step('failed-' + encodeURIComponent(String(e))));
)JS";

// One client whose page runs the scenario; the readings by step name.
class Run {
 public:
  Run(const std::string& scenario) : m_scenario(scenario) {}

  // False with the reason when the page did not get to its end.
  bool Go(std::string* error) {
    if (!ChromiumInstalled()) return Fail(error, "chromium is not installed");
    tavro_test::PortProbeLock lock;
    tavro_test::LoopbackServer ctl;
    ctl.server().Get("/step", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(m_lock);
      m_readings.emplace_back(req.get_param_value("name"), ResidentMiB(m_pid));
      m_changed.notify_all();
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("", "text/plain");
    });
    if (!ctl.Start()) return Fail(error, "no loopback port");
    std::string tmpl = (fs::temp_directory_path() / "tavro-memory-bench-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    const fs::path web = root / "data" / "tavro" / "web";
    fs::create_directories(web / "web");
    std::ofstream(web / "version.ini") << "[webinfo]\r\nversion=1.0.0\r\n";
    std::ofstream(web / "web" / "index.html")
        << "<!doctype html><html><body>memory<script>const CTL = '" << ctl.Url("") << "';\nconst SCENARIO = "
        << m_scenario << ";\n"
        << kPageScript << "</script></body></html>";
    std::vector<std::string> settings = tavro_test::ClientSettings(root, "http://127.0.0.1:9");
    settings.push_back("TAVRO_BROWSER=chromium");
    std::vector<std::string> env = tavro_test::WithSettings(settings);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Another build of the client, for a comparison: TAVRO_MEMORY_BENCH_CLIENT.
    const char* other = getenv("TAVRO_MEMORY_BENCH_CLIENT");
    std::string exe = other && *other ? other : TAVRO_EXE;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_pid = pid;
    }
    bool ended = pid > 0 && WaitFor("end", std::chrono::minutes(15));
    if (ended && Settles()) {
      for (int i = 0; i < kSettleSeconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (getenv("MEMORY_BENCH_TRACE")) fprintf(stderr, "%2d s: %.0f MiB, cpu %ld\n", i + 1, ResidentMiB(pid), CpuTicks(pid));
      }
      std::lock_guard<std::mutex> g(m_lock);
      m_readings.emplace_back("settled", ResidentMiB(pid));
    }
    if (!m_reaped) {
      tavro_test::SignalChild(pid, SIGTERM);
      if (pid > 0) waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ended) return Fail(error, "the page did not end its scenario (" + LastStep() + ")");
    return true;
  }
  // The first reading of the step, or -1.
  double At(const std::string& name) const {
    for (auto& [n, mib] : m_readings)
      if (n == name) return mib;
    return -1;
  }
  // Least-squares growth in MiB a round over rounds first..last, or NaN
  // when one of them has no reading.
  double Slope(int first, int last) const {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int round = first; round <= last; ++round) {
      const double mib = At("round-" + std::to_string(round));
      if (mib <= 0) return std::nan("");
      n += 1, sx += round, sy += mib, sxx += double(round) * round, sxy += round * mib;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
  }
  std::string Readings() const {
    std::ostringstream out;
    for (auto& [n, mib] : m_readings) out << n << "=" << static_cast<int>(mib + 0.5) << " ";
    return out.str();
  }

 private:
  bool Settles() const {
    return m_scenario == "bridgeBurst" || m_scenario == "bigTexts" || m_scenario == "phoneChurn" ||
           m_scenario == "newIdsChurn";
  }
  static bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
  }
  std::string LastStep() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_readings.empty() ? "no step" : m_readings.back().first;
  }
  bool WaitFor(const std::string& name, std::chrono::minutes limit) {
    std::unique_lock<std::mutex> lk(m_lock);
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (auto& r : m_readings)
        if (r.first == name || r.first.rfind("failed", 0) == 0) return r.first == name;
      // A client that ended gets no further.
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_reaped = true;
        return false;
      }
      if (Clock::now() >= deadline) return false;
      m_changed.wait_for(lk, std::chrono::seconds(1));
    }
  }

  std::string m_scenario;
  std::mutex m_lock;
  std::condition_variable m_changed;
  pid_t m_pid = -1;
  bool m_reaped = false;  // it ended by itself and was waited for
  std::vector<std::pair<std::string, double>> m_readings;
};

const Run& Measure(const std::string& scenario, std::string* error) {
  static std::map<std::string, std::pair<std::unique_ptr<Run>, std::string>> made;
  auto& slot = made[scenario];
  if (!slot.first) {
    slot.first = std::make_unique<Run>(scenario);
    slot.first->Go(&slot.second);
  }
  *error = slot.second;
  return *slot.first;
}

void Report(benchmark::State& state, const std::string& scenario, const char* ours, const char* anchor, bool oursSide,
            double goalRatio) {
  std::string error;
  const Run& run = Measure(scenario, &error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  const double mib = run.At(oursSide ? ours : anchor);
  if (mib <= 0) return state.SkipWithError(("no reading " + std::string(oursSide ? ours : anchor)).c_str());
  for (auto _ : state) state.SetIterationTime(1);
  state.counters["figure_MiB"] = mib;
  if (!oursSide) return;
  state.counters["goal_ratio"] = goalRatio;
  state.SetLabel(scenario + ": " + run.Readings());
}

// The growth a round over rounds first..last (the last half of the rounds),
// as one row without an anchor (goal_max).
void ReportSlope(benchmark::State& state, const std::string& scenario, int first = 11, int last = 20) {
  std::string error;
  const Run& run = Measure(scenario, &error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  const double slope = run.Slope(first, last);
  if (std::isnan(slope)) return state.SkipWithError("a round has no reading");
  for (auto _ : state) state.SetIterationTime(1);
  state.counters["figure_MiB"] = slope;
  state.counters["goal_max"] = 0.1;  // MiB a round: level, give or take the allocator's noise
  state.SetLabel(scenario + " MiB/round over rounds " + std::to_string(first) + "-" + std::to_string(last) + ": " +
                 run.Readings());
}

constexpr double kBurstGoal = 2.0;   // back within twice the idle figure
constexpr double kChurnGoal = 1.05;  // the second half of the rounds adds at most 5%

void BM_BridgeBurstRss_Ours(benchmark::State& s) { Report(s, "bridgeBurst", "settled", "idle", true, kBurstGoal); }
void BM_BridgeBurstRss_Anchor(benchmark::State& s) { Report(s, "bridgeBurst", "settled", "idle", false, 0); }
void BM_BigTextsRss_Ours(benchmark::State& s) { Report(s, "bigTexts", "settled", "idle", true, kBurstGoal); }
void BM_BigTextsRss_Anchor(benchmark::State& s) { Report(s, "bigTexts", "settled", "idle", false, 0); }
void BM_PhoneChurnRss_Ours(benchmark::State& s) { Report(s, "phoneChurn", "settled", "idle", true, kBurstGoal); }
void BM_PhoneChurnRss_Anchor(benchmark::State& s) { Report(s, "phoneChurn", "settled", "idle", false, 0); }
void BM_PhonesOpenCloseRss_Ours(benchmark::State& s) {
  Report(s, "phonesOpenClose", "round-20", "round-10", true, kChurnGoal);
}
void BM_PhonesOpenCloseRss_Anchor(benchmark::State& s) {
  Report(s, "phonesOpenClose", "round-20", "round-10", false, 0);
}
void BM_PhonesOpenCloseSlope_Ours(benchmark::State& s) { ReportSlope(s, "phonesOpenClose"); }
void BM_NewIdsChurnRss_Ours(benchmark::State& s) { Report(s, "newIdsChurn", "settled", "idle", true, kBurstGoal); }
void BM_NewIdsChurnRss_Anchor(benchmark::State& s) { Report(s, "newIdsChurn", "settled", "idle", false, 0); }
void BM_NewIdsChurnRounds_Ours(benchmark::State& s) {
  Report(s, "newIdsChurn", "round-20", "round-10", true, kChurnGoal);
}
void BM_NewIdsChurnRounds_Anchor(benchmark::State& s) { Report(s, "newIdsChurn", "round-20", "round-10", false, 0); }
void BM_NewIdsChurnSlope_Ours(benchmark::State& s) { ReportSlope(s, "newIdsChurn"); }
void BM_WindowChurnSlope_Ours(benchmark::State& s) { ReportSlope(s, "windowChurn", 6, 10); }
void BM_PictureChurnRss_Ours(benchmark::State& s) {
  Report(s, "pictureChurn", "round-30", "round-15", true, kChurnGoal);
}
void BM_PictureChurnRss_Anchor(benchmark::State& s) { Report(s, "pictureChurn", "round-30", "round-15", false, 0); }

}  // namespace

BENCHMARK(BM_BridgeBurstRss_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BridgeBurstRss_Anchor)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BigTextsRss_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BigTextsRss_Anchor)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PhoneChurnRss_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PhoneChurnRss_Anchor)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PhonesOpenCloseRss_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PhonesOpenCloseRss_Anchor)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PhonesOpenCloseSlope_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_NewIdsChurnRss_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_NewIdsChurnRss_Anchor)->Iterations(1)->UseManualTime();
BENCHMARK(BM_NewIdsChurnRounds_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_NewIdsChurnRounds_Anchor)->Iterations(1)->UseManualTime();
BENCHMARK(BM_NewIdsChurnSlope_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WindowChurnSlope_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PictureChurnRss_Ours)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PictureChurnRss_Anchor)->Iterations(1)->UseManualTime();
