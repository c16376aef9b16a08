// Log statements per second into a file, ours against spdlog's asynchronous
// file logger writing the same lines, plus what one statement costs its caller.
// Ours never makes its callers wait for the writer, so the anchor is spdlog
// with a queue that does not block either: overrun_oldest, with room for a
// whole throughput run so nothing is dropped (any overrun is reported).
// spdlog's default policy (a bounded queue of 8192 that blocks its callers)
// is reported beside it. Between timed chunks both sides are paced the same
// way: a sleep that touches neither queue.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/xlog/XLog.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kThroughputLines = 400000;  // per run, shared by the threads
constexpr int kChunk = 512;               // statements per timed chunk and thread
constexpr auto kChunkGap = std::chrono::milliseconds(5);  // lets the writer catch up between chunks
constexpr size_t kBlockingQueue = 8192;                   // spdlog's default queue
constexpr size_t kRoomyQueue = kThroughputLines + 1024;

// A fresh folder per run, removed afterwards.
struct BenchDir {
  fs::path path;
  BenchDir() {
    static std::atomic<int> n{0};
    path = fs::temp_directory_path() /
           ("tavro-log-bench-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++));
    fs::create_directories(path);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::wstring WinPath() const {
    std::wstring w = L"Z:";
    for (char c : path.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return w + L'\\';
  }
};

// The same statement on both sides: a text, a number and a UTF-8 text.
inline void OurStatement(long tid, long long i) {
  XLog::LogStream("C:\\src\\log_bench.cpp", 57, tid)
      .Set("info", LV_INFO, L"request {0} took {1} ms status {2}")
      .Arg(L"/api/v1/devices")
      .Arg(i)
      .Arg(std::string("ok"));
}

inline void SpdStatement(spdlog::logger& logger, long long i) {
  logger.info("request {} took {} ms status {}", "/api/v1/devices", i, "ok");
}

class Ours {
 public:
  explicit Ours(const BenchDir& dir) {
    XLog::LogConfig c;
    c.name = "info";
    c.dir = dir.WinPath();
    c.maxFileSizeMB = 1024;  // no rotation inside a run
    c.maxFileCount = 3;
    XLog::LogManager::Instance().AddLogger(c);
  }
  ~Ours() { XLog::LogManager::Instance().Clear(); }
  void Log(long long i) { OurStatement(static_cast<long>(GetCurrentThreadId()), i); }
  void Drain() { XLog::LogManager::Instance().Flush(); }
  size_t Dropped() const { return 0; }
};

template <spdlog::async_overflow_policy kPolicy, size_t kQueue>
class Spd {
 public:
  explicit Spd(const BenchDir& dir) {
    m_pool = std::make_shared<spdlog::details::thread_pool>(kQueue, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir.path / "spd.log").string());
    m_logger = std::make_shared<spdlog::async_logger>("bench", sink, m_pool, kPolicy);
    m_logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%d %H:%M:%S.%e][log_bench.cpp:57 (%t) LV_INFO] %v", spdlog::pattern_time_type::local, "\r\n"));
  }
  void Log(long long i) { SpdStatement(*m_logger, i); }
  // The pool's destructor processes everything queued before it joins.
  void Drain() {
    if (m_pool) m_dropped = m_pool->overrun_counter();
    m_logger.reset();
    m_pool.reset();
  }
  size_t Dropped() const { return m_dropped; }

 private:
  std::shared_ptr<spdlog::details::thread_pool> m_pool;
  std::shared_ptr<spdlog::async_logger> m_logger;
  size_t m_dropped = 0;
};

using SpdNonBlocking = Spd<spdlog::async_overflow_policy::overrun_oldest, kRoomyQueue>;
using SpdBlocking = Spd<spdlog::async_overflow_policy::block, kBlockingQueue>;

void ReportDropped(benchmark::State& state, size_t dropped) {
  if (dropped) state.SetLabel("dropped " + std::to_string(dropped) + " lines");
}

// Runs `threads` callers of `perThread` statements each; returns the wall
// time until everything is in the file and adds the callers' own time.
template <class Logger>
double RunOnce(Logger& logger, int threads, int perThread, double* callerSeconds) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> own(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      ready++;
      while (!go.load()) std::this_thread::yield();
      const auto start = Clock::now();
      for (int i = 0; i < perThread; ++i) logger.Log(i);
      own[t] = std::chrono::duration<double>(Clock::now() - start).count();
    });
  while (ready.load() != threads) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& w : workers) w.join();
  logger.Drain();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  for (double s : own) *callerSeconds += s;
  return wall;
}

// Statements per second until the writer has drained the queue.
template <class Logger>
void Throughput(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int perThread = kThroughputLines / threads;
  double caller = 0;
  size_t dropped = 0;
  for (auto _ : state) {
    BenchDir dir;
    Logger logger(dir);
    state.SetIterationTime(RunOnce(logger, threads, perThread, &caller));
    dropped += logger.Dropped();
  }
  const double lines = static_cast<double>(state.iterations()) * perThread * threads;
  state.SetItemsProcessed(static_cast<int64_t>(lines));
  state.counters["caller_ns"] = caller / lines * 1e9;
  state.counters["goal_ratio"] = 2;  // at least half the anchor's statements per second
  ReportDropped(state, dropped);
}

// What a statement costs the thread that makes it. Each benchmark thread
// times chunks of statements and sleeps between chunks so the writer catches
// up, so no queue fills up and makes the caller wait; draining is not counted.
template <class Logger>
void CallerCost(benchmark::State& state) {
  static BenchDir* dir;
  static Logger* logger;
  if (state.thread_index() == 0) {
    dir = new BenchDir;
    logger = new Logger(*dir);
  }
  double ns = 0;
  long long i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int k = 0; k < kChunk; ++k) logger->Log(i++);
    const double chunk = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    ns += chunk;
    state.SetIterationTime(chunk * 1e-9);
    std::this_thread::sleep_for(kChunkGap);
  }
  // Per statement and thread.
  state.counters["figure_ns"] =
      benchmark::Counter(ns / kChunk, benchmark::Counter::kAvgIterations);
  state.counters["goal_ratio"] = benchmark::Counter(2, benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    logger->Drain();
    ReportDropped(state, logger->Dropped());
    delete logger;
    delete dir;
  }
}

// What a statement costs its caller when statements come apart, with other
// work between them, so that the writer has mostly taken the queue empty:
// the settings store writes two lines around a few microseconds of SQLite.
template <class Logger>
void SpacedCost(benchmark::State& state) {
  BenchDir dir;
  Logger logger(dir);
  const auto gap = std::chrono::microseconds(state.range(0));
  long long i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    logger.Log(i++);
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    while (Clock::now() < end + gap) {
      // the caller's other work
    }
  }
  logger.Drain();
}

void BM_Throughput_Ours(benchmark::State& s) { Throughput<Ours>(s); }
void BM_Throughput_Anchor(benchmark::State& s) { Throughput<SpdNonBlocking>(s); }
void BM_Throughput_AnchorBlocking(benchmark::State& s) { Throughput<SpdBlocking>(s); }
void BM_CallerCost_Ours(benchmark::State& s) { CallerCost<Ours>(s); }
void BM_CallerCost_Anchor(benchmark::State& s) { CallerCost<SpdNonBlocking>(s); }
void BM_CallerCost_AnchorBlocking(benchmark::State& s) { CallerCost<SpdBlocking>(s); }
void BM_SpacedCost_Ours(benchmark::State& s) { SpacedCost<Ours>(s); }
void BM_SpacedCost_Anchor(benchmark::State& s) { SpacedCost<SpdNonBlocking>(s); }
void BM_SpacedCost_AnchorBlocking(benchmark::State& s) { SpacedCost<SpdBlocking>(s); }

BENCHMARK(BM_Throughput_Ours)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput_Anchor)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput_AnchorBlocking)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
// A fixed number of chunks: manual time counts only the statements.
BENCHMARK(BM_CallerCost_Ours)->Threads(1)->Threads(8)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallerCost_Anchor)->Threads(1)->Threads(8)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallerCost_AnchorBlocking)
    ->Threads(1)
    ->Threads(8)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// Arguments: microseconds between two statements. Manual time counts only
// the statements, so the number of iterations is fixed.
BENCHMARK(BM_SpacedCost_Ours)->Arg(3)->Arg(100)->Iterations(20000)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SpacedCost_Anchor)->Arg(3)->Arg(100)->Iterations(20000)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SpacedCost_AnchorBlocking)
    ->Arg(3)
    ->Arg(100)
    ->Iterations(20000)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace
