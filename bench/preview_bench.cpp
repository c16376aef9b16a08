// Previews of simulated phones in a main window of this process.
// Open to playing: N phones (1, 10, 50, 100) opened at once (connect delay 0), from the open
// calls until every preview plays; our path is the main window's open (modal
// thread per preview, render thread, connect, pushes through the consumer to
// the preview). Anchor: the same phones connected by a bare loop into plain
// windows of the render child's size on one thread, until every phone plays.
// Both sides take turns in one series of rounds (40 / 15 / 7 / 5), after a
// cold round of each that is not counted; the figures are the medians, the
// label gives the median CPU time of an open and the load around the series.
// The goal is the time the client adds: at most 2 ms per phone on top.
// Input: a mouse move posted to a playing preview's render child until the
// phone's journal holds the touch, median and p99. Anchor: a bare post to a
// queue that a consumer thread takes and journals. Goal: median under 1 ms.
// Close: the close sequence from the request to the process's end (its exit
// intercepted), with 10 playing previews; anchor, same run: the same main
// window with none. Goal: the previews add under 1 s.
#include <benchmark/benchmark.h>
#include <core/test/core_test.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <win32/test/module.h>
#include <win32/test/procctl.h>
#include <win32/test/window.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Interleaved.h"
#include "Latencies.h"
#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "common/ProcessLifetime.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"
#include "common/ui/UiThreadDispatcher.h"
#include "include/cef_app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class PlainApp : public CefApp {
  IMPLEMENT_REFCOUNTING(PlainApp);
};

std::wstring WinPath(const fs::path& p) {
  std::wstring w = L"Z:";
  for (char c : p.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

// A main window with its browser framework, pool, dispatcher and settings,
// on the benchmark's thread, which pumps its messages while it waits.
class Rig {
 public:
  static Rig& Instance() {
    static Rig* rig = new Rig;  // lives to the end of the program
    return *rig;
  }
  CMainDlg& Dlg() { return *m_dlg; }
  // Pumps this thread's messages until `until` holds. Checked every 0.2 ms:
  // the pump's own wait looks again only every 10 ms, while the anchor's
  // wait wakes as its phones play.
  bool Pump(const std::function<bool()>& until, DWORD ms = 60000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!win32test::PumpMessagesUntil(until, 0)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  std::shared_ptr<CPreviewTavroDlg> Window(int id) {
    std::shared_ptr<CPreviewTavroDlg> preview;
    m_dlg->VisitPrewWnd(&id, preview);
    return preview;
  }
  bool AllPlaying(int first, int count) {
    for (int id = first; id < first + count; ++id) {
      auto preview = Window(id);
      if (!preview || !preview->IsPlaying()) return false;
    }
    return true;
  }
  void CloseAll(int first, int count) {
    m_dlg->CloseAllPrewWnds();
    Pump([&] {
      for (int id = first; id < first + count; ++id)
        if (Window(id)) return false;
      return true;
    });
    coretest::Reset();
    UsePhones();
  }
  // A fresh main window in place of the one a close sequence ended.
  void NewMainWindow() {
    m_dlg.reset();
    g_bAppRunning = true;
    g_appClosing = false;
    m_dlg = std::make_unique<CMainDlg>();
    m_dlg->Create(CMainDlg::IDD, nullptr);
  }
  static void UsePhones() {
    coretest::PhoneScript script;
    script.frameIntervalMs = 0;  // frames on change only: the phones' own work stays small
    script.latencyIntervalMs = 0;
    coretest::SetDefaultPhoneScript(script);
  }

 private:
  Rig() {
    std::string tmpl = (fs::temp_directory_path() / "tavro-preview-bench-XXXXXX").string();
    m_root = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    setenv("TAVRO_OBJECTS_DIR", (m_root / "objects").c_str(), 1);
    setenv("TAVRO_DPAPI_DIR", (m_root / "protect").c_str(), 1);
    setenv("TAVRO_VERSION_SERVICE", "http://127.0.0.1:9", 1);  // nothing leaves the machine
    setenv("TAVRO_RESOURCE_HOST", "http://127.0.0.1:9", 1);
    // No browser process: the previews need none and the anchor starts none;
    // one starting under the first rows would take their cores.
    setenv("TAVRO_BROWSER", "driver", 1);
    fs::create_directories(m_root / "exe");
    // The skins beside the client, as installed: every preview loads its pictures.
    fs::copy(TAVRO_SKINS_DIR, m_root / "exe" / "res", fs::copy_options::recursive);
    win32test::SetModuleFileName(WinPath(m_root / "exe" / "tavro.exe"));
    PathMgr::Instance()->CreateAppDirs();
    XLog::LogConfig log;  // the client logs as it works
    log.name = "info";
    log.dir = PathMgr::Instance()->GetLogPath();
    XLog::LogManager::Instance().AddLogger(log);
    Sql::Instance()->Open("");
    CefSettings settings;
    settings.multi_threaded_message_loop = true;
    CefInitialize(CefMainArgs(nullptr), settings, new PlainApp, nullptr);
    g_taskThreadPool.Init(4);
    g_bAppRunning = true;
    m_dispatcher = std::make_unique<UiThreadDispatcher>();
    m_dlg = std::make_unique<CMainDlg>();
    m_dlg->Create(CMainDlg::IDD, nullptr);
    coretest::Reset();
    coretest::KeepJournal(true);  // the phones' inputs tell when an input arrived
    UsePhones();
  }

  fs::path m_root;
  std::unique_ptr<UiThreadDispatcher> m_dispatcher;
  std::unique_ptr<CMainDlg> m_dlg;
};

DEVICEINFO Phone(int id) {
  DEVICEINFO info;
  info.deviceId = id;
  info.deviceName = "phone" + std::to_string(id);
  info.ip = "10.2.0." + std::to_string(id % 250);
  info.port = 9000;
  info.cardType = 1;
  return info;
}

constexpr int kFirstId = 5001;
// A preview of the default size (the "cloudphone-size" setting, 480 wide)
// has a render child of 480 x 853, and the phone draws its frames at that
// size: the anchor's windows are as large.
constexpr int kRenderWidth = 480;
constexpr int kRenderHeight = 853;

// CPU time of this process so far (every thread), in seconds.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

enum OpenSide { kOursSide, kAnchorSide };

// One open of `phones` previews until all play; the seconds, or -1. The
// close afterwards is outside the figure.
double OpenOurs(int phones, std::vector<double>& cpu) {
  Rig& rig = Rig::Instance();
  const double cpuStart = ProcessCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < phones; ++i) rig.Dlg().OpenPrewWnd(Phone(kFirstId + i));
  const bool ok = rig.Pump([&] { return rig.AllPlaying(kFirstId, phones); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cpu.push_back(ProcessCpuSeconds() - cpuStart);
  rig.CloseAll(kFirstId, phones);
  return ok ? seconds : -1;
}

// The same phones connected by a bare loop into plain windows.
double OpenAnchor(int phones, std::vector<double>& cpu) {
  Rig::Instance();  // the same process state as ours
  const double cpuStart = ProcessCpuSeconds();
  const auto start = Clock::now();
  bool ok = false;
  double seconds = 0;
  {
    coretest::RenderHost host(phones, kRenderWidth, kRenderHeight);
    ok = host.ConnectAll(kFirstId);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu.push_back(ProcessCpuSeconds() - cpuStart);
  }
  coretest::Reset();
  Rig::UsePhones();
  return ok ? seconds : -1;
}

// Rounds of each row: fewer where a round takes long.
int OpenRounds(int phones) { return phones <= 1 ? 40 : phones <= 10 ? 15 : phones <= 50 ? 7 : 5; }

struct OpenSeries {
  bench::Series series;
  std::vector<double> cpu[2];  // seconds of CPU per open, per side
  std::string loadBefore, loadAfter;
};

// Ours and the anchor in turns, so that load from other work on a shared
// machine hits both alike; a first round of each, cold, is not counted.
const OpenSeries& MeasureOpen(int phones) {
  static std::map<int, OpenSeries> made;
  if (auto it = made.find(phones); it != made.end()) return it->second;
  OpenSeries& s = made[phones];
  std::vector<double> coldCpu;
  if (OpenOurs(phones, coldCpu) < 0 || OpenAnchor(phones, coldCpu) < 0) {
    s.series.error = "the cold round did not reach playing";
    return s;
  }
  s.loadBefore = bench::LoadAverage();
  s.series = bench::RunInterleaved(
      OpenRounds(phones),
      {[&] { return OpenOurs(phones, s.cpu[kOursSide]); }, [&] { return OpenAnchor(phones, s.cpu[kAnchorSide]); }},
      {"previews did not reach playing", "phones did not reach playing"});
  s.loadAfter = bench::LoadAverage();
  return s;
}

void ReportOpen(benchmark::State& state, OpenSide side) {
  const int phones = static_cast<int>(state.range(0));
  const OpenSeries& s = MeasureOpen(phones);
  bench::Report(state, s.series, side);
  if (!s.series.error.empty()) return;
  const double cpuMs = bench::Median(s.cpu[side]) * 1e3;
  state.counters["cpu_ms"] = cpuMs;
  state.counters["per_phone_ms"] = bench::Median(s.series.seconds[side]) * 1e3 / phones;
  char label[160];
  snprintf(label, sizeof label, "median of %zu rounds, CPU %.1f ms an open, load %s-%s",
           s.series.seconds[side].size(), cpuMs, s.loadBefore.c_str(), s.loadAfter.c_str());
  state.SetLabel(label);
}

void BM_OpenToPlaying_Ours(benchmark::State& state) {
  ReportOpen(state, kOursSide);
  state.counters["goal_over"] = 2.0 * static_cast<double>(state.range(0));  // ms on top of the anchor
}

void BM_OpenToPlaying_Anchor(benchmark::State& state) { ReportOpen(state, kAnchorSide); }

// The same rows for ours and the anchor; one iteration a counted round.
template <int phones>
void OpenRow(benchmark::internal::Benchmark* b) {
  b->Arg(phones)->Iterations(OpenRounds(phones))->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_OpenToPlaying_Ours)->Apply(OpenRow<1>);
BENCHMARK(BM_OpenToPlaying_Ours)->Apply(OpenRow<10>);
BENCHMARK(BM_OpenToPlaying_Ours)->Apply(OpenRow<50>);
BENCHMARK(BM_OpenToPlaying_Ours)->Apply(OpenRow<100>);
BENCHMARK(BM_OpenToPlaying_Anchor)->Apply(OpenRow<1>);
BENCHMARK(BM_OpenToPlaying_Anchor)->Apply(OpenRow<10>);
BENCHMARK(BM_OpenToPlaying_Anchor)->Apply(OpenRow<50>);
BENCHMARK(BM_OpenToPlaying_Anchor)->Apply(OpenRow<100>);

constexpr int kInputSamples = 400;

void BM_InputToJournal_Ours(benchmark::State& state) {
  Rig& rig = Rig::Instance();
  const int id = kFirstId + 900;
  rig.Dlg().OpenPrewWnd(Phone(id));
  // The preview plays on the phone's first pushes; the phone takes touches
  // only from its own playing state on, which it enters after sending them.
  // A button-down that falls between the two is rightly no touch, and every
  // move after it would be lost with it: wait for both, as the anchor's
  // connect waits for its phones.
  if (!rig.Pump([&] { return rig.AllPlaying(id, 1) && coretest::Phone(id).state == coretest::PhoneState::Playing; })) {
    state.SkipWithError("preview did not reach playing");
    rig.CloseAll(id, 1);
    return;
  }
  HWND render = rig.Window(id)->RenderWnd();
  PostMessageW(render, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  size_t journalled = 1;
  if (!coretest::WaitForPhone(id, [&](const coretest::PhoneView& v) { return v.inputs.size() >= journalled; })) {
    state.SkipWithError("the button-down did not reach the phone's journal");
    rig.CloseAll(id, 1);
    return;
  }
  {
    Latencies latencies(state);
    int x = 5;
    for (auto _ : state) {
      x = x % 200 + 1;
      ++journalled;
      const auto start = Clock::now();
      PostMessageW(render, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 10));
      // A move that never arrives ends the row instead of costing every later
      // sample the whole wait.
      if (!coretest::WaitForPhone(id, [&](const coretest::PhoneView& v) { return v.inputs.size() >= journalled; })) {
        state.SkipWithError("a move did not reach the phone's journal");
        break;
      }
      latencies.Add(Clock::now() - start);
    }
  }
  state.counters["goal_max"] = 1000;  // us, the median
  PostMessageW(render, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  rig.CloseAll(id, 1);
}

// A bare post to a queue: a consumer thread takes each entry and journals
// it; the poster waits until the journal has it, as ours waits for the phone.
void BM_InputToJournal_Anchor(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable queued, journalledCv;
  std::deque<MSG> queue;
  std::vector<MSG> journal;
  bool stop = false;
  std::thread consumer([&] {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      queued.wait(g, [&] { return stop || !queue.empty(); });
      if (stop) return;
      journal.push_back(queue.front());
      queue.pop_front();
      journalledCv.notify_all();
    }
  });
  {
    Latencies latencies(state);
    int x = 5;
    size_t want = 0;
    for (auto _ : state) {
      x = x % 200 + 1;
      ++want;
      const auto start = Clock::now();
      {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(MSG{nullptr, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 10), 0, {0, 0}});
      }
      queued.notify_one();
      std::unique_lock<std::mutex> g(lock);
      journalledCv.wait(g, [&] { return journal.size() >= want; });
      g.unlock();
      latencies.Add(Clock::now() - start);
    }
  }
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
  }
  queued.notify_one();
  consumer.join();
}

BENCHMARK(BM_InputToJournal_Ours)->Iterations(kInputSamples)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InputToJournal_Anchor)->Iterations(kInputSamples)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The close request on this (the UI) thread until the close sequence ends
// the process, with `phones` playing previews; the time in ms, or -1.
double CloseWithPreviews(Rig& rig, int phones) {
  rig.NewMainWindow();
  for (int i = 0; i < phones; ++i) rig.Dlg().OpenPrewWnd(Phone(kFirstId + i));
  if (phones > 0 && !rig.Pump([&] { return rig.AllPlaying(kFirstId, phones); })) return -1;
  win32test::InterceptProcessExit(true);
  const auto start = Clock::now();
  rig.Dlg().DoCloseRequest();
  const bool ended = rig.Pump([] { return win32test::WaitForProcessEnd(0); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  win32test::TakeProcessEnds();
  win32test::InterceptProcessExit(false);
  rig.NewMainWindow();
  coretest::Reset();
  Rig::UsePhones();
  return ended ? ms : -1;
}

constexpr int kClosePreviews = 10;

// Each iteration's close; the mean in figure_ms.
void RunCloses(benchmark::State& state, int phones) {
  Rig& rig = Rig::Instance();
  double totalMs = 0;
  for (auto _ : state) {
    const double ms = CloseWithPreviews(rig, phones);
    if (ms < 0) {
      state.SkipWithError("the close did not end the process");
      break;
    }
    state.SetIterationTime(ms / 1000);
    totalMs += ms;
  }
  state.counters["figure_ms"] = totalMs / static_cast<double>(state.iterations());
}

void BM_CloseSequence_Ours(benchmark::State& state) {
  RunCloses(state, kClosePreviews);
  state.counters["goal_over"] = 1000;  // ms the previews add
}

void BM_CloseSequence_Anchor(benchmark::State& state) { RunCloses(state, 0); }

BENCHMARK(BM_CloseSequence_Ours)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseSequence_Anchor)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
