// Latency of handing work to the UI thread: a task posted from another thread
// until it runs, and a SendMessage round trip to a window of the UI thread.
// Anchor: the same hand-off and round trip over std::mutex and
// std::condition_variable between two threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Latencies.h"
#include "common/ui/UiThreadDispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// The UI thread: owns the dispatcher and a plain window, runs the loop.
class UiThread {
 public:
  UiThread() {
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] {
      m_tid = GetCurrentThreadId();
      m_dispatcher = new UiThreadDispatcher;
      m_window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiThread::Echo));
      ready.set_value();
      MSG msg{};
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(m_window);
      delete m_dispatcher;
    });
    ready.get_future().wait();
  }
  ~UiThread() {
    PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
    m_thread.join();
  }
  UiThreadDispatcher& Dispatcher() { return *m_dispatcher; }
  HWND Window() const { return m_window; }

 private:
  static LRESULT CALLBACK Echo(HWND, UINT, WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam + 1); }
  std::thread m_thread;
  DWORD m_tid = 0;
  UiThreadDispatcher* m_dispatcher = nullptr;
  HWND m_window = nullptr;
};

void BM_PostToRun_Ours(benchmark::State& state) {
  UiThread ui;
  UiTaskOwner owner;
  Latencies lat(state);
  std::atomic<int64_t> ranAt{0};
  for (auto _ : state) {
    ranAt.store(0);
    auto posted = Clock::now();
    ui.Dispatcher().Post(owner.Key(), new FunctionRunable([&ranAt] {
                           ranAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
                         }));
    int64_t at;
    while ((at = ranAt.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    lat.Add(Clock::time_point(Clock::duration(at)) - posted);
  }
  state.counters["goal_max"] = 50;  // median, microseconds
}
BENCHMARK(BM_PostToRun_Ours)->UseManualTime()->Iterations(20000);

void BM_SendMessageRoundTrip_Ours(benchmark::State& state) {
  UiThread ui;
  Latencies lat(state);
  WPARAM n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    LRESULT r = SendMessageW(ui.Window(), WM_USER, n, 0);
    lat.Add(Clock::now() - start);
    if (r != static_cast<LRESULT>(n + 1)) state.SkipWithError("wrong reply");
    ++n;
  }
}
BENCHMARK(BM_SendMessageRoundTrip_Ours)->UseManualTime()->Iterations(20000);

// Anchor: one thread waits on a condition variable, the other hands it a
// time stamp (one way) or waits for its answer (round trip).
class CvThread {
 public:
  CvThread() {
    m_thread = std::thread([this] {
      std::unique_lock<std::mutex> lk(m_lock);
      for (;;) {
        m_cv.wait(lk, [this] { return m_pending || m_stop; });
        if (m_stop) return;
        m_pending = false;
        m_ranAt = Clock::now();
        m_answered = true;
        m_cv.notify_all();
      }
    });
  }
  ~CvThread() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  // Hands over one item and waits for the answer; returns when it was taken.
  Clock::time_point HandOver() {
    std::unique_lock<std::mutex> lk(m_lock);
    m_pending = true;
    m_answered = false;
    m_cv.notify_all();
    m_cv.wait(lk, [this] { return m_answered; });
    return m_ranAt;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_pending = false, m_answered = false, m_stop = false;
  Clock::time_point m_ranAt;
  std::thread m_thread;
};

void BM_PostToRun_Anchor(benchmark::State& state) {
  CvThread peer;
  Latencies lat(state);
  for (auto _ : state) {
    auto start = Clock::now();
    lat.Add(peer.HandOver() - start);
  }
}
BENCHMARK(BM_PostToRun_Anchor)->UseManualTime()->Iterations(20000);

void BM_SendMessageRoundTrip_Anchor(benchmark::State& state) {
  CvThread peer;
  Latencies lat(state);
  for (auto _ : state) {
    auto start = Clock::now();
    peer.HandOver();
    lat.Add(Clock::now() - start);
  }
}
BENCHMARK(BM_SendMessageRoundTrip_Anchor)->UseManualTime()->Iterations(20000);

}  // namespace
