// The core library's push messages from a simulated phone's thread to the
// preview operation they end in (latency push -> CPreviewBaseDlg::SetLatency):
// WM_COPYDATA sent to a render window on its own thread, queued by
// PrewndProc, taken by the consumer thread and dispatched to the preview in
// the main window's map.
// Anchor, same run: the same two hand-offs over a bare std::deque, std::mutex
// and std::condition_variable (the sender waits for the render thread as a
// sent message does, the render thread queues for a consumer thread that
// calls the operation). For reference also one bare hand-off, with no
// waiting sender.
// Figures: the median time of a batch of back-to-back sends (its messages per
// second in items_per_second), and the median and p99 latency of single
// sends. For the batches ours and the anchor take turns in one long series of
// short batches, so that load from other work on a shared machine hits both
// alike; each side warms up first, and each batch runs on threads of its own
// (sender, render thread, consumer), so that where the scheduler happens to
// place them is sampled batch by batch rather than fixed for a whole run.
#include <benchmark/benchmark.h>
#include <core/test/core_test.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Interleaved.h"
#include "MainDlg.h"
#include "MainDlgTestPeer.h"
#include "PreviewTavroDlg.h"
#include "PreviewTestPeer.h"
#include "PushMessages.h"
#include "common/ProcessLifetime.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 2000;        // sends of a latency iteration
constexpr int kSeriesBatch = 500;   // sends of a throughput batch

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void ReportLatencies(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["figure_us"] = samples[samples.size() / 2];  // the table's figure
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// Spins until value is expected; false after 20 s, so a lost push ends the
// row instead of hanging the program.
bool SpinUntil(const std::atomic<int>& value, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (unsigned n = 0; value.load(std::memory_order_acquire) != expected; ++n) {
    if ((n & 0xFFFF) == 0 && std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

// A thread that owns windows and runs their loop.
class WindowThread {
 public:
  explicit WindowThread(const wchar_t* cls) {
    std::promise<void> ready;
    m_thread = std::thread([this, cls, &ready] {
      m_tid = GetCurrentThreadId();
      m_window = CreateWindowExW(0, cls, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      ready.set_value();
      MSG msg{};
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(m_window);
    });
    ready.get_future().wait();
  }
  ~WindowThread() {
    PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
    m_thread.join();
  }
  HWND Window() const { return m_window; }

 private:
  std::thread m_thread;
  DWORD m_tid = 0;
  HWND m_window = nullptr;
};

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// The real path: a main window object with a window, a preview in its map
// whose render child lives on a render thread, and the consumer thread.
class PushRig {
 public:
  PushRig() {
    WNDCLASSW plain{};
    plain.lpfnWndProc = PlainProc;
    plain.lpszClassName = L"PushBenchPlain";
    RegisterClassW(&plain);
    WNDCLASSW render{};
    render.lpfnWndProc = PrewndProc;
    render.lpszClassName = L"PrewndClass";
    RegisterClassW(&render);

    g_bAppRunning = true;
    // Subclassed, so the main window publishes its handle: the render
    // child's procedure queues no push while there is no main window.
    m_dlg.SubclassWindow(
        CreateWindowExW(0, L"PushBenchPlain", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    g_pMainDlg = &m_dlg;
    m_render = std::make_unique<WindowThread>(L"PrewndClass");
    m_preview = std::make_shared<CPreviewTavroDlg>();
    DEVICEINFO info;
    info.deviceId = 7001;
    m_preview->SetDeviceInfo(info);
    // Subclassed, as a dialog's window is: the preview publishes its handle
    // then, and pushes to a preview without one are dropped.
    m_preview->SubclassWindow(
        CreateWindowExW(0, L"PushBenchPlain", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    PreviewTestPeer::RenderInto(*m_preview, m_render->Window());
    // Other open previews ahead of it in the map, as with a few phones open.
    for (int id = 1; id <= 8; ++id) {
      auto other = std::make_shared<CPreviewTavroDlg>();
      PreviewTestPeer::RenderInto(*other, reinterpret_cast<HWND>(static_cast<intptr_t>(0x7000 + id)));
      MainDlgTestPeer::Previews(m_dlg).KeyPrewWnd(id, other);
    }
    MainDlgTestPeer::Previews(m_dlg).KeyPrewWnd(7001, m_preview);
    StartPushConsumer();
  }
  ~PushRig() {
    StopAndJoinPushConsumer();
    m_render.reset();
    g_pMainDlg = nullptr;
  }
  // A new render thread and consumer thread, with nothing in flight.
  void RenewThreads() {
    StopAndJoinPushConsumer();
    m_render = std::make_unique<WindowThread>(L"PrewndClass");
    PreviewTestPeer::RenderInto(*m_preview, m_render->Window());
    StartPushConsumer();
  }
  HWND Render() const { return m_render->Window(); }
  const std::atomic<int>& Latest() const { return PreviewTestPeer::LatencyCell(*m_preview); }

 private:
  CMainDlg m_dlg;
  std::unique_ptr<WindowThread> m_render;
  std::shared_ptr<CPreviewTavroDlg> m_preview;
};

PushRig& Rig() {
  static auto* rig = new PushRig;
  return *rig;
}

// A stand-in for a bare queue with a condition variable.
template <class T>
class BareQueue {
 public:
  void Push(T v) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_items.push_back(std::move(v));
    }
    m_cond.notify_one();
  }
  T Pop() {
    std::unique_lock<std::mutex> g(m_lock);
    m_cond.wait(g, [this] { return !m_items.empty(); });
    T v = std::move(m_items.front());
    m_items.pop_front();
    return v;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::deque<T> m_items;
};

// The anchor's two hand-offs: a sender that waits for the render thread, the
// render thread queueing for the consumer, the consumer storing the value.
class BareRig {
 public:
  explicit BareRig(bool waitingSender) : m_waitingSender(waitingSender) {
    m_consumer = std::thread([this] {
      for (int v; (v = m_toConsumer.Pop()) != 0;) m_latest.store(v, std::memory_order_release);
    });
    if (waitingSender)
      m_render = std::thread([this] {
        for (int v; (v = m_toRender.Pop()) != 0;) {
          m_toConsumer.Push(v);
          {
            std::lock_guard<std::mutex> g(m_doneLock);
            m_done = v;
          }
          m_doneCond.notify_one();
        }
      });
  }
  ~BareRig() {
    if (m_waitingSender) {
      m_toRender.Push(0);
      m_render.join();
    }
    m_toConsumer.Push(0);
    m_consumer.join();
  }
  void Send(int v) {
    if (!m_waitingSender) {
      m_toConsumer.Push(v);
      return;
    }
    m_toRender.Push(v);
    std::unique_lock<std::mutex> g(m_doneLock);
    m_doneCond.wait(g, [&] { return m_done == v; });
  }
  const std::atomic<int>& Latest() const { return m_latest; }

 private:
  bool m_waitingSender;
  BareQueue<int> m_toRender, m_toConsumer;
  std::mutex m_doneLock;
  std::condition_variable m_doneCond;
  int m_done = 0;
  std::atomic<int> m_latest{0};
  std::thread m_render, m_consumer;
};

std::atomic<int> g_sequence{0};

// Pushes of the latency code carrying increasing values.
std::vector<std::pair<int, std::string>> Batch(int first, int count) {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(0, coretest::IntPayload(first + i));
  return out;
}

// One batch of kSeriesBatch through our path until its last push reached the
// preview: the seconds, or -1 when one was lost.
double OursBatch(PushRig& rig) {
  rig.RenewThreads();
  const int first = g_sequence + 1;
  g_sequence += kSeriesBatch;
  const auto pushes = Batch(first, kSeriesBatch);
  const auto start = Clock::now();
  coretest::SendPushes(rig.Render(), pushes);
  if (!SpinUntil(rig.Latest(), g_sequence)) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The anchor's batch of kSeriesBatch on a new rig, timed like ours.
double AnchorBatch() {
  BareRig bare(true);
  int next = 0;
  const auto start = Clock::now();
  std::thread([&] {
    for (int i = 0; i < kSeriesBatch; ++i) bare.Send(++next);
  }).join();
  if (!SpinUntil(bare.Latest(), next)) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kThroughputRounds = 81;

struct ThroughputSeries {
  bench::Series series;
  std::string loadBefore, loadAfter;
};

const ThroughputSeries& MeasureThroughput() {
  static const ThroughputSeries measured = [] {
    ThroughputSeries s;
    PushRig& rig = Rig();
    // Warm-up, not counted: first touches of code, heap and thread stacks.
    for (int i = 0; i < 3; ++i) {
      OursBatch(rig);
      AnchorBatch();
    }
    s.loadBefore = bench::LoadAverage();
    s.series = bench::RunInterleaved(kThroughputRounds, {[&] { return OursBatch(rig); }, AnchorBatch},
                                     {"a push did not reach the preview", "a message did not reach the consumer"});
    s.loadAfter = bench::LoadAverage();
    return s;
  }();
  return measured;
}

// The median over rounds of ours' time over the anchor's in the same round:
// the paired view of the series, for the label.
double PairedRatio(const bench::Series& series) {
  std::vector<double> ratios;
  for (size_t i = 0; i < series.seconds[0].size() && i < series.seconds[1].size(); ++i)
    ratios.push_back(series.seconds[0][i] / series.seconds[1][i]);
  return bench::Median(ratios);
}

void ReportThroughput(benchmark::State& state, size_t side) {
  const ThroughputSeries& s = MeasureThroughput();
  bench::Report(state, s.series, side);
  if (!s.series.error.empty()) return;
  state.counters["items_per_second"] = kSeriesBatch / bench::Median(s.series.seconds[side]);
  char paired[32];
  std::snprintf(paired, sizeof paired, "%.2f", PairedRatio(s.series));
  state.SetLabel("median of " + std::to_string(s.series.seconds[side].size()) + " batches of " +
                 std::to_string(kSeriesBatch) + ", ours/anchor time paired by round " + paired + ", load " +
                 s.loadBefore + "-" + s.loadAfter);
}

void BM_PushThroughput_Ours(benchmark::State& state) {
  ReportThroughput(state, 0);
  state.counters["goal_ratio"] = 2;  // at least half the anchor's messages per second
}

void BM_PushThroughput_Anchor(benchmark::State& state) { ReportThroughput(state, 1); }

void BM_PushLatency_Ours(benchmark::State& state) {
  PushRig& rig = Rig();
  std::vector<double> samples;
  for (auto _ : state) {
    int first = g_sequence + 1;
    g_sequence += kBatch;
    auto pushes = Batch(first, kBatch);
    std::vector<Clock::time_point> sent(kBatch);
    bool lost = false;
    // One at a time: before each send, wait for the previous one to arrive.
    coretest::SendPushes(rig.Render(), pushes, [&](size_t i) {
      if (i > 0 && !lost) {
        lost = !SpinUntil(rig.Latest(), first + static_cast<int>(i) - 1);
        samples.push_back(Micros(Clock::now() - sent[i - 1]));
      }
      sent[i] = Clock::now();
    });
    if (lost || !SpinUntil(rig.Latest(), g_sequence)) {
      state.SkipWithError("a push did not reach the preview");
      break;
    }
    samples.push_back(Micros(Clock::now() - sent[kBatch - 1]));
  }
  ReportLatencies(state, samples);
  state.counters["goal_max"] = 200;  // median, microseconds
}

// Batches of the series' size, so that its row compares like with like.
void BareThroughput(benchmark::State& state, bool waitingSender) {
  BareRig rig(waitingSender);
  int next = 0;
  for (auto _ : state) {
    std::thread([&] {
      for (int i = 0; i < kSeriesBatch; ++i) rig.Send(++next);
    }).join();
    SpinUntil(rig.Latest(), next);
  }
  state.SetItemsProcessed(state.iterations() * kSeriesBatch);
}

void BareLatency(benchmark::State& state, bool waitingSender) {
  BareRig rig(waitingSender);
  std::vector<double> samples;
  int next = 0;
  for (auto _ : state) {
    std::thread([&] {
      for (int i = 0; i < kBatch; ++i) {
        auto sent = Clock::now();
        rig.Send(++next);
        SpinUntil(rig.Latest(), next);
        samples.push_back(Micros(Clock::now() - sent));
      }
    }).join();
  }
  ReportLatencies(state, samples);
}

void BM_PushLatency_Anchor(benchmark::State& state) { BareLatency(state, true); }
void BM_PushThroughput_AnchorSingleHop(benchmark::State& state) { BareThroughput(state, false); }
void BM_PushLatency_AnchorSingleHop(benchmark::State& state) { BareLatency(state, false); }

}  // namespace

// One iteration a batch of the series; the figure is the median batch (figure_ms).
BENCHMARK(BM_PushThroughput_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kThroughputRounds);
BENCHMARK(BM_PushThroughput_Anchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kThroughputRounds);
BENCHMARK(BM_PushThroughput_AnchorSingleHop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
// The figure is the median latency (figure_us).
BENCHMARK(BM_PushLatency_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PushLatency_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PushLatency_AnchorSingleHop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
