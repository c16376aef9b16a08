// Requests per second for "/screenshot" answering a 100 KB JPEG from the
// preview-picture cache: ours (HttpServer, Host check, cache look-up, request
// limits) against a bare cpp-httplib server answering the same bytes from
// memory, listening with the system's backlog and keeping a connection for
// 100 requests as ours does (with the library's backlog of 5, connections of a
// burst are dropped and retried a second later, which says nothing about the
// server). The same load generator drives both on loopback: kClients threads,
// each with a keep-alive cpp-httplib client, kRequestsPerClient requests per
// round (a round ends early after kRoundLimit), kRounds rounds each,
// alternating. Then the latency of the same request when kBurstClients
// threads each open a new connection for every request (p50 and p99 over
// kBurstRounds rounds of kBurstRequestsPerClient requests per thread). Last,
// a page's pictures one after another: one client on one kept connection asks
// kKeptRequests times for a small picture (kSmallPictureSize), kKeptRounds
// rounds each, alternating; the figure is the median time of a request. Its
// anchor is the bare library with its own TCP_NODELAY switch on: without it
// (the library's default) every answer on a kept connection waits for the
// client's delayed acknowledgement, about 40 ms, which says nothing about the
// server either. Last, the own page's pictures on new connections while
// another user's processes open and hold thousands of connections, against
// the same without them (see HeldSeries), and a "/status" from a new process
// of this user beside another user's tens of thousands of held connections
// (see StatusSeries), and the same "/status" while another user floods the
// server from many processes (see FloodSeries).
// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/sql/Sql.h"
#include "common/http_server/HttpServer.h"
#include "common/http_server/LocalPeer.h"
// clang-format on

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/path_mgr/PathMgr.h"
#include "common/preview/PageMark.h"
#include "common/preview/PreviewPictureCache.h"
#include "support/OtherUser.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPictureSize = 100 * 1024;
constexpr int kClients = 4;
constexpr int kRequestsPerClient = 1500;
constexpr int kRounds = 10;
constexpr auto kRoundLimit = std::chrono::seconds(30);
constexpr char kPath[] = "/screenshot?deviceId=42";
constexpr int kBurstClients = 32;
constexpr int kBurstRequestsPerClient = 40;
constexpr int kBurstRounds = 6;
constexpr size_t kSmallPictureSize = 2 * 1024;
constexpr char kSmallPath[] = "/screenshot?deviceId=43";
constexpr int kKeptRequests = 500;
constexpr int kKeptRounds = 10;

std::string MakePicture() {
  std::string bytes(kPictureSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  bytes.replace(0, 4, "\xFF\xD8\xFF\xE0", 4);
  bytes.replace(bytes.size() - 2, 2, "\xFF\xD9", 2);
  return bytes;
}

const std::string& Picture() {
  static const std::string picture = MakePicture();
  return picture;
}

const std::string& SmallPicture() {
  static const std::string picture = Picture().substr(0, kSmallPictureSize - 2) + "\xFF\xD9";
  return picture;
}

// Settings in a folder of their own, removed at the end of the run.
struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-http-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::temp_directory_path();
    setenv("XDG_DATA_HOME", path.c_str(), 1);
    setenv("TAVRO_OBJECTS_DIR", (path / "objects").c_str(), 1);
    setenv("TAVRO_DPAPI_DIR", (path / "protect").c_str(), 1);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Ours {
  BenchDir dir;
  HttpServer server;
  int port = -1;
  Ours() {
    g_instanceSuffix.clear();
    PathMgr::Instance()->CreateAppDirs();
    if (!Sql::Instance()->Open("")) return;
    CachePreviewPicture("42", Picture());
    CachePreviewPicture("43", SmallPicture());
    server.Start();
    server.SetScreenshotCallback(GetCachedPreviewPicture);
    std::string value;
    if (Sql::Instance()->Get("screenshotHttpPort", &value) == 0) port = std::atoi(value.c_str());
  }
  ~Ours() {
    server.Stop();
    Sql::Instance()->Close();
  }
};

// The library's server, but for the listen backlog and the requests per
// connection, which are ours.
struct BareServer : httplib::Server {
  bool UseSystemBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

struct Anchor {
  BareServer server;
  std::thread thread;
  int port = -1;
  explicit Anchor(bool noDelay = false) {
    server.Get("/screenshot", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_param_value("deviceId") == "43" ? SmallPicture() : Picture(), "image/jpeg");
    });
    server.set_keep_alive_max_count(100);
    server.set_tcp_nodelay(noDelay);
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0 || !server.UseSystemBacklog()) {
      port = -1;
      return;
    }
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Anchor() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

// One round of the load: the requests answered correctly and the wall time.
struct Round {
  long long ok = 0;
  long long failed = 0;
  double seconds = 0;
};

// Asked as the client's own page asks (this process runs the server), of
// both servers alike.
httplib::Headers OwnPage() { return {{kPageMarkHeader, PageMark()}}; }

Round RunRound(int port) {
  std::atomic<long long> ok{0}, failed{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  const auto deadline = Clock::now() + kRoundLimit;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_connection_timeout(5);
      client.set_read_timeout(10);
      ready++;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRequestsPerClient && Clock::now() < deadline; ++i) {
        auto res = client.Get(kPath, OwnPage());
        if (res && res->status == 200 && res->body.size() == kPictureSize) {
          ok++;
        } else {
          failed++;
        }
      }
    });
  }
  while (ready.load() != kClients) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& t : clients) t.join();
  return {ok.load(), failed.load(), std::chrono::duration<double>(Clock::now() - start).count()};
}

// One round of new connections: each answered request's time from connect to
// the last byte, in milliseconds.
struct Burst {
  std::vector<double> ms;
  long long failed = 0;
};

// A picture as the own page asks for it, on a new connection: its time from
// connect to the last byte in milliseconds, negative when it did not come.
double TimedPicture(int port, time_t connectSeconds, time_t readSeconds) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(connectSeconds);
  client.set_read_timeout(readSeconds);
  const auto start = Clock::now();
  auto res = client.Get(kPath, OwnPage());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return res && res->status == 200 && res->body.size() == kPictureSize ? ms : -1;
}

Burst RunBurst(int port) {
  std::vector<std::vector<double>> perClient(kBurstClients);
  std::atomic<long long> failed{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  const auto deadline = Clock::now() + kRoundLimit;
  std::vector<std::thread> clients;
  for (int c = 0; c < kBurstClients; ++c) {
    clients.emplace_back([&, c] {
      ready++;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kBurstRequestsPerClient && Clock::now() < deadline; ++i) {
        const double ms = TimedPicture(port, 5, 10);
        if (ms >= 0) {
          perClient[c].push_back(ms);
        } else {
          failed++;
        }
      }
    });
  }
  while (ready.load() != kBurstClients) std::this_thread::yield();
  go = true;
  for (auto& t : clients) t.join();
  Burst burst;
  for (const auto& ms : perClient) burst.ms.insert(burst.ms.end(), ms.begin(), ms.end());
  burst.failed = failed.load();
  return burst;
}

// One round on one kept connection: each request's time, in microseconds.
Burst RunKept(int port) {
  Burst round;
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  const auto deadline = Clock::now() + kRoundLimit;
  for (int i = 0; i < kKeptRequests && Clock::now() < deadline; ++i) {
    const auto start = Clock::now();
    auto res = client.Get(kSmallPath, OwnPage());
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (res && res->status == 200 && res->body.size() == kSmallPictureSize) {
      round.ms.push_back(us);
    } else {
      round.failed++;
    }
  }
  return round;
}

double Percentile(std::vector<double> ms, double p) {
  if (ms.empty()) return 0;
  const size_t k = std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())));
  std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(k), ms.end());
  return ms[k];
}

// The machine's other work shifts both figures alike when the rounds of the
// two servers alternate, so both run in one interleaved series, reported by
// the two benchmarks below. Each repetition of a benchmark reads a series of
// its own: the n-th repetition of either side reads the n-th series, measured
// when it is first asked for.
struct Series {
  std::vector<Round> ours, anchor;
  Burst oursBurst, anchorBurst;
  double burstLoad = 0;  // the one-minute load average after the bursts
  Burst oursKept, anchorKept;  // microseconds
  bool started = false;
};

void Add(Burst* total, const Burst& round) {
  total->ms.insert(total->ms.end(), round.ms.begin(), round.ms.end());
  total->failed += round.failed;
}

double Rate(const std::vector<Round>& rounds) {
  long long ok = 0;
  double seconds = 0;
  for (const Round& r : rounds) {
    ok += r.ok;
    seconds += r.seconds;
  }
  return seconds > 0 ? static_cast<double>(ok) / seconds : 0;
}

Series* Measure() {
  auto* s = new Series;
  Ours ours;
  Anchor anchor;
  Anchor noDelayAnchor(/*noDelay=*/true);
  if (ours.port <= 0 || anchor.port <= 0 || noDelayAnchor.port <= 0) return s;
  s->started = true;
  RunRound(ours.port);  // warm-up: threads, connections, caches
  RunRound(anchor.port);
  for (int i = 0; i < kRounds; ++i) {
    // Alternate which one goes first.
    if (i % 2 == 0) s->ours.push_back(RunRound(ours.port));
    s->anchor.push_back(RunRound(anchor.port));
    if (i % 2 == 1) s->ours.push_back(RunRound(ours.port));
  }
  std::printf("http_server_bench: ours %.0f req/s, bare cpp-httplib %.0f req/s, ratio %.3f\n", Rate(s->ours),
              Rate(s->anchor), Rate(s->anchor) > 0 ? Rate(s->ours) / Rate(s->anchor) : 0.0);
  for (int i = 0; i < kBurstRounds; ++i) {
    if (i % 2 == 0) Add(&s->oursBurst, RunBurst(ours.port));
    Add(&s->anchorBurst, RunBurst(anchor.port));
    if (i % 2 == 1) Add(&s->oursBurst, RunBurst(ours.port));
  }
  getloadavg(&s->burstLoad, 1);
  std::printf(
      "http_server_bench: %d clients on new connections: ours p50 %.2f ms p99 %.2f ms, bare cpp-httplib p50 %.2f ms "
      "p99 %.2f ms\n",
      kBurstClients, Percentile(s->oursBurst.ms, 0.5), Percentile(s->oursBurst.ms, 0.99),
      Percentile(s->anchorBurst.ms, 0.5), Percentile(s->anchorBurst.ms, 0.99));
  for (int i = 0; i < kKeptRounds; ++i) {
    if (i % 2 == 0) Add(&s->oursKept, RunKept(ours.port));
    Add(&s->anchorKept, RunKept(noDelayAnchor.port));
    if (i % 2 == 1) Add(&s->oursKept, RunKept(ours.port));
  }
  std::printf("http_server_bench: small pictures on one kept connection: ours p50 %.1f us, bare cpp-httplib %.1f us\n",
              Percentile(s->oursKept.ms, 0.5), Percentile(s->anchorKept.ms, 0.5));
  return s;
}

// The series of the next repetition of one side's benchmark (kind: which one).
const Series& Measured(int kind) {
  static std::vector<std::unique_ptr<Series>> series;
  static std::map<int, size_t> asked;
  const size_t n = asked[kind]++;
  while (series.size() <= n) series.emplace_back(Measure());
  return *series[n];
}

// The series of the next repetition of one side's benchmark; null, and the
// benchmark skipped, when a server did not start.
const Series* Started(benchmark::State& state, int kind) {
  const Series& series = Measured(kind);
  if (series.started) return &series;
  state.SkipWithError("server did not start");
  return nullptr;
}

void Report(benchmark::State& state, bool ours) {
  const Series* started = Started(state, ours ? 0 : 1);
  if (!started) return;
  const Series& series = *started;
  const std::vector<Round>& rounds = ours ? series.ours : series.anchor;
  size_t i = 0;
  long long ok = 0, failed = 0;
  for (auto _ : state) {
    const Round& r = rounds[i++ % rounds.size()];
    state.SetIterationTime(r.seconds);
    ok += r.ok;
    failed += r.failed;
  }
  if (failed) state.SkipWithError("requests failed");
  state.counters["req_per_s"] = Rate(rounds);
  state.counters["figure_us"] = Rate(rounds) > 0 ? 1e6 / Rate(rounds) : 0;  // per request
  if (ours) state.counters["goal_ratio"] = 1 / 0.9;  // at least 0.9x the requests per second
  state.counters["failed"] = static_cast<double>(failed);
  state.SetBytesProcessed(ok * static_cast<long long>(kPictureSize));
}

void ReportBurst(benchmark::State& state, bool ours) {
  const Series* started = Started(state, ours ? 2 : 3);
  if (!started) return;
  const Series& series = *started;
  const Burst& burst = ours ? series.oursBurst : series.anchorBurst;
  for (auto _ : state) state.SetIterationTime(Percentile(burst.ms, 0.99) / 1000);
  if (burst.failed) state.SkipWithError("requests failed");
  state.counters["p50_ms"] = Percentile(burst.ms, 0.5);
  state.counters["p99_ms"] = Percentile(burst.ms, 0.99);
  if (ours) {
    state.counters["goal_max"] = 20;
    char label[96];
    std::snprintf(label, sizeof label, "new connections: p50 %.2f ms (anchor %.2f ms), load %.1f",
                  Percentile(burst.ms, 0.5), Percentile(series.anchorBurst.ms, 0.5), series.burstLoad);
    state.SetLabel(label);
  }
  state.counters["requests"] = static_cast<double>(burst.ms.size());
  state.counters["failed"] = static_cast<double>(burst.failed);
}

void ReportKept(benchmark::State& state, bool ours) {
  const Series* started = Started(state, ours ? 4 : 5);
  if (!started) return;
  const Series& series = *started;
  const Burst& kept = ours ? series.oursKept : series.anchorKept;
  const double median = Percentile(kept.ms, 0.5);
  for (auto _ : state) state.SetIterationTime(median / 1e6);
  if (kept.failed) state.SkipWithError("requests failed");
  state.counters["figure_us"] = median;
  state.counters["p99_us"] = Percentile(kept.ms, 0.99);
  if (ours) {
    // Within a fraction of a millisecond of the bare library, so a page's
    // pictures one after another cost about what each costs on its own.
    state.counters["goal_over"] = 250;
    char label[96];
    std::snprintf(label, sizeof label, "kept connection: p99 %.0f us (anchor %.0f us)", Percentile(kept.ms, 0.99),
                  Percentile(series.anchorKept.ms, 0.99));
    state.SetLabel(label);
  }
  state.counters["requests"] = static_cast<double>(kept.ms.size());
  state.counters["failed"] = static_cast<double>(kept.failed);
}

// The figure is the time per request (the inverse of requests per second).
void BM_Screenshot100KB_Ours(benchmark::State& state) { Report(state, true); }
BENCHMARK(BM_Screenshot100KB_Ours)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kRounds);

void BM_Screenshot100KB_Anchor(benchmark::State& state) { Report(state, false); }
BENCHMARK(BM_Screenshot100KB_Anchor)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kRounds);

// The reported time is the p99 of a request on a new connection.
void BM_Screenshot100KB32NewConnections_Ours(benchmark::State& state) { ReportBurst(state, true); }
BENCHMARK(BM_Screenshot100KB32NewConnections_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Screenshot100KB32NewConnections_Anchor(benchmark::State& state) { ReportBurst(state, false); }
BENCHMARK(BM_Screenshot100KB32NewConnections_Anchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The reported time is the median of a small picture's request on a kept connection.
void BM_SmallPictureKeptConnection_Ours(benchmark::State& state) { ReportKept(state, true); }
BENCHMARK(BM_SmallPictureKeptConnection_Ours)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);

void BM_SmallPictureKeptConnection_Anchor(benchmark::State& state) { ReportKept(state, false); }
BENCHMARK(BM_SmallPictureKeptConnection_Anchor)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);

// The own page's pictures on new connections, one after another, while
// kAttackers processes of another user each open kHeldEach connections and
// hold them, and the same without them, in rounds that take turns. The client
// runs as an ordinary user (root acts as one here: root may look into every
// process, which hides what a look through them costs) beside a program of
// that user holding kBusyDescriptors descriptors (a browser holds thousands).
// A round under the load asks until every connection of the other user is
// open (kMinPictures at least, kHeldRoundLimit at most); a quiet one asks
// kMinPictures times.
constexpr int kAttackers = 4;
constexpr int kHeldEach = 4000;
constexpr int kBusyDescriptors = 4000;
constexpr int kHeldRounds = 3;  // of each
constexpr int kMinPictures = 200;
constexpr auto kHeldRoundLimit = std::chrono::seconds(120);
constexpr time_t kPatience = 60;  // seconds a picture may take to connect and to come

struct HeldSeries {
  Burst underLoad, quiet;  // milliseconds
  double heldSeconds = 0;  // the longest time the other user took to hold all its connections
  int roundsHeld = 0;      // rounds in which it held them all
  std::string error;
};

void AddPicture(Burst* round, double ms) {
  if (ms < 0)
    ++round->failed;
  else
    round->ms.push_back(ms);
}

// One round under the other user's connections.
void RunHeldRound(int port, HeldSeries* series) {
  const auto start = Clock::now();
  std::vector<std::unique_ptr<tavro_test::HoldingChild>> attackers;
  for (int i = 0; i < kAttackers; ++i) {
    attackers.push_back(std::make_unique<tavro_test::HoldingChild>(
        tavro_test::ChildUser::kOther, [port, source = tavro_test::FreshLoopbackSource()] {
          static int held[kHeldEach];
          for (int& fd : held) {
            if ((fd = tavro_test::ConnectFrom(source, port)) < 0) return false;
          }
          return true;
        }));
  }
  std::vector<bool> holding(kAttackers, false);
  int held = 0;
  double heldSeconds = 0;
  for (int n = 0; (held < kAttackers || n < kMinPictures) && Clock::now() - start < kHeldRoundLimit; ++n) {
    AddPicture(&series->underLoad, TimedPicture(port, kPatience, kPatience));
    for (int i = 0; i < kAttackers; ++i) {
      if (holding[i] || !attackers[i]->Ready(0)) continue;
      holding[i] = true;
      if (++held == kAttackers) heldSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  if (held == kAttackers) ++series->roundsHeld;
  series->heldSeconds = std::max(series->heldSeconds, held == kAttackers ? heldSeconds : -1.0);
}

HeldSeries* MeasureHeld() {
  auto* series = new HeldSeries;
  if (!tavro_test::CanActAsOtherUser()) {
    series->error = "acting as an ordinary user and as another user takes root";
    return series;
  }
  Ours ours;
  if (ours.port <= 0) {
    series->error = "server did not start";
    return series;
  }
  tavro_test::ActAsOrdinaryUser ordinary;
  ForgetOwnUser();  // read as the user this process acts as
  tavro_test::HoldingChild busy(tavro_test::ChildUser::kSame, [] {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int i = 0; null >= 0 && i < kBusyDescriptors && dup(null) >= 0; ++i) {
    }
    return null >= 0;
  });
  if (!ordinary.Acting() || !busy.Ready()) {
    series->error = "could not act as an ordinary user";
    return series;
  }
  for (int i = 0; i < kMinPictures; ++i) TimedPicture(ours.port, kPatience, kPatience);  // warm-up
  for (int round = 0; round < kHeldRounds; ++round) {
    const auto quiet = [&] {
      for (int i = 0; i < kMinPictures; ++i) AddPicture(&series->quiet, TimedPicture(ours.port, kPatience, kPatience));
    };
    if (round % 2) quiet();
    RunHeldRound(ours.port, series);
    if (round % 2 == 0) quiet();
  }
  ForgetOwnUser();
  std::printf(
      "http_server_bench: own pictures on new connections while another user holds %d x %d connections: p50 %.2f "
      "ms p99 %.2f ms (%lld did not come), without: p50 %.2f ms p99 %.2f ms; held all in %d of %d rounds, within "
      "%.1f s\n",
      kAttackers, kHeldEach, Percentile(series->underLoad.ms, 0.5), Percentile(series->underLoad.ms, 0.99),
      series->underLoad.failed, Percentile(series->quiet.ms, 0.5), Percentile(series->quiet.ms, 0.99),
      series->roundsHeld, kHeldRounds, series->heldSeconds);
  return series;
}

// The series of the next repetition of one side's benchmark, measured by
// measure when it is first asked for (see Measured).
template <class Made>
const Made& SeriesOf(bool ours, Made* (*measure)()) {
  static std::vector<std::unique_ptr<Made>> made;
  static std::map<bool, size_t> asked;
  const size_t n = asked[ours]++;
  while (made.size() <= n) made.emplace_back(measure());
  return *made[n];
}

// The p99 of times (milliseconds) as the figure, with their p50 and count;
// skipped with failedError when some did not come.
void ReportP99(benchmark::State& state, const Burst& times, const char* failedError) {
  const double p99 = Percentile(times.ms, 0.99);
  for (auto _ : state) state.SetIterationTime(p99 / 1000);
  if (times.failed) state.SkipWithError(failedError);
  state.counters["figure_ms"] = p99;
  state.counters["p50_ms"] = Percentile(times.ms, 0.5);
  state.counters["requests"] = static_cast<double>(times.ms.size());
}

void ReportHeld(benchmark::State& state, bool ours) {
  const HeldSeries& series = SeriesOf(ours, MeasureHeld);
  if (!series.error.empty()) return state.SkipWithError(series.error.c_str());
  ReportP99(state, ours ? series.underLoad : series.quiet, "pictures did not come");
  if (ours) {
    state.counters["goal_max"] = 200;
    char label[128];
    std::snprintf(label, sizeof label, "another user's %d x %d held: all in %d of %d rounds, within %.1f s", kAttackers,
                  kHeldEach, series.roundsHeld, kHeldRounds, series.heldSeconds);
    state.SetLabel(label);
  }
}

// The reported time is the p99 of the own page's picture on a new connection,
// while another user holds thousands of connections (without them, the anchor).
void BM_OwnPictureUnderAnotherUsersHeldConnections_Ours(benchmark::State& state) { ReportHeld(state, true); }
BENCHMARK(BM_OwnPictureUnderAnotherUsersHeldConnections_Ours)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_OwnPictureUnderAnotherUsersHeldConnections_Anchor(benchmark::State& state) { ReportHeld(state, false); }
BENCHMARK(BM_OwnPictureUnderAnotherUsersHeldConnections_Anchor)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// "/status" on new connections, each from a new process of this user (so
// that each one's owner is looked for through the processes), while
// kOtherHolders processes of another user each hold kOtherEach loopback
// connections with both ends in them (2 x kOtherHolders x kOtherEach
// descriptors), against the same without them, in rounds that take turns. The
// server runs as root, who may look into every process.
constexpr int kOtherHolders = 8;
constexpr int kOtherEach = 6000;
constexpr int kStatusRounds = 3;  // of each
constexpr int kStatusesPerRound = 100;

struct StatusSeries {
  Burst beside, alone;  // milliseconds
  std::string error;
};

// A "/status" from a new process of this user: its time from the fork to the
// status line, in milliseconds; negative when it was not answered.
double TimedStatusFromChild(int port, const std::string& request) {
  const auto start = Clock::now();
  const std::string line = tavro_test::StatusLineFromChild(tavro_test::ChildUser::kSame, port, request);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return line == "HTTP/1.1 200 OK" ? ms : -1;
}

StatusSeries* MeasureStatuses() {
  auto* series = new StatusSeries;
  if (!tavro_test::CanActAsOtherUser()) {
    series->error = "another user's processes take root";
    return series;
  }
  Ours ours;
  if (ours.port <= 0) {
    series->error = "server did not start";
    return series;
  }
  const std::string request =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ours.port) + "\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 20; ++i) TimedStatusFromChild(ours.port, request);  // warm-up
  for (int round = 0; round < kStatusRounds && series->error.empty(); ++round) {
    const auto alone = [&] {
      for (int i = 0; i < kStatusesPerRound; ++i) AddPicture(&series->alone, TimedStatusFromChild(ours.port, request));
    };
    if (round % 2) alone();
    {
      tavro_test::AnotherUsersHeldConnections held(kOtherHolders, kOtherEach);
      if (!held.Ready()) {
        series->error = "the other user's processes did not hold their connections";
        break;
      }
      for (int i = 0; i < kStatusesPerRound; ++i) AddPicture(&series->beside, TimedStatusFromChild(ours.port, request));
    }
    if (round % 2 == 0) alone();
  }
  std::printf(
      "http_server_bench: \"/status\" from new processes of this user while another user holds %d x %d "
      "connections: p50 %.2f ms p99 %.2f ms (%lld not answered), without: p50 %.2f ms p99 %.2f ms\n",
      kOtherHolders, kOtherEach, Percentile(series->beside.ms, 0.5), Percentile(series->beside.ms, 0.99),
      series->beside.failed, Percentile(series->alone.ms, 0.5), Percentile(series->alone.ms, 0.99));
  return series;
}

void ReportStatuses(benchmark::State& state, bool ours) {
  const StatusSeries& series = SeriesOf(ours, MeasureStatuses);
  if (!series.error.empty()) return state.SkipWithError(series.error.c_str());
  ReportP99(state, ours ? series.beside : series.alone, "requests were not answered");
  if (ours) {
    state.counters["goal_max"] = 200;
    char label[128];
    std::snprintf(label, sizeof label, "another user's %d x %d connections held, both ends (%d descriptors)",
                  kOtherHolders, kOtherEach, 2 * kOtherHolders * kOtherEach);
    state.SetLabel(label);
  }
}

// The reported time is the p99 of a "/status" from a new process of this
// user, beside another user's held connections (without them, the anchor).
void BM_OwnUsersStatusBesideAnotherUsersConnections_Ours(benchmark::State& state) { ReportStatuses(state, true); }
BENCHMARK(BM_OwnUsersStatusBesideAnotherUsersConnections_Ours)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_OwnUsersStatusBesideAnotherUsersConnections_Anchor(benchmark::State& state) { ReportStatuses(state, false); }
BENCHMARK(BM_OwnUsersStatusBesideAnotherUsersConnections_Anchor)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// "/status" on new connections, each from a new process of this user, while
// another user floods the server, against the same without the flood, in
// rounds that take turns. The server runs as root, who may look into every
// process. The other user runs kFloodHolders processes holding kFloodHeld
// descriptors each, and kFlooders processes that open about kFloodRate
// connections a second in all, each asking "/status" and kept open while the
// flooder's newest kFloodKept are, every kInFlightEvery-th passed into a
// socket pair instead, where no process holds it (in flight). A flood round
// asks kStatusesPerRound times (within kFloodRoundLimit), a quiet one as
// often. Before it asks, each round reads the client's processor time a
// second over kCpuWindow in which nothing of this user asks (what the flood
// alone costs the client).
constexpr int kFloodHolders = 2000;
constexpr int kFloodHeld = 50;
constexpr int kFlooders = 4;
constexpr int kFloodRate = 800;
constexpr int kFloodKept = 400;
constexpr int kInFlightEvery = 8;
constexpr int kFloodRounds = 3;  // of each
constexpr auto kFloodRoundLimit = std::chrono::seconds(60);
constexpr auto kCpuWindow = std::chrono::seconds(3);

struct FloodSeries {
  Burst flooded, quiet;  // milliseconds
  // The client's processor time (ms) in the windows that read it, and their length (s).
  double floodedCpu = 0, floodedCpuSeconds = 0;
  double quietCpu = 0, quietCpuSeconds = 0;
  long long floodConnections = 0;  // what the flooders opened
  double floodSeconds = 0;         // while they flooded
  std::string error;
};

// This process's processor time so far, in milliseconds.
double CpuMs() {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  return (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
}

double PerSecond(double value, double seconds) { return seconds > 0 ? value / seconds : 0; }

// kFloodHolders processes of the other user holding kFloodHeld descriptors
// each, until the object goes: one child opens them and forks the others,
// which keep them until it lets them go and waits for their end.
class AnotherUsersHolders {
 public:
  AnotherUsersHolders() {
    if (pipe2(m_ready, O_CLOEXEC) != 0 || pipe2(m_end, O_CLOEXEC) != 0) return;
    m_child = std::make_unique<tavro_test::LoadChild>(tavro_test::ChildUser::kOther, [this] {
      close(m_ready[0]);
      close(m_end[1]);
      int held[2];  // the holders' own: they end when it closes
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || pipe(held) != 0) return false;
      for (int i = 1; i < kFloodHeld; ++i) (void)!dup(null);
      for (int i = 0; i < kFloodHolders - 1; ++i) {
        const pid_t holder = fork();
        if (holder < 0) break;
        if (holder == 0) {
          char byte;
          close(held[1]);
          _exit(read(held[0], &byte, 1) < 0 ? 1 : 0);
        }
      }
      close(held[0]);
      pollfd told{m_end[0], POLLIN, 0};
      const bool ready = write(m_ready[1], "r", 1) == 1 && poll(&told, 1, 600000) == 1;
      close(held[1]);
      while (wait(nullptr) > 0) {
      }
      return ready;
    });
    close(std::exchange(m_ready[1], -1));
    close(std::exchange(m_end[0], -1));
  }
  ~AnotherUsersHolders() {
    if (m_end[1] >= 0) (void)!write(m_end[1], "x", 1);
    m_child.reset();
    for (int fd : {m_ready[0], m_ready[1], m_end[0], m_end[1]})
      if (fd >= 0) close(fd);
  }
  bool Ready() {
    char ready;
    return m_child && m_child->Made() && read(m_ready[0], &ready, 1) == 1;
  }

 private:
  std::unique_ptr<tavro_test::LoadChild> m_child;
  int m_ready[2] = {-1, -1};
  int m_end[2] = {-1, -1};
};

// kFlooders processes of the other user flooding the server at port until
// Stop(), each from a loopback source address of its own.
class AnotherUsersFlood {
 public:
  AnotherUsersFlood(int port, const std::string& request) {
    if (pipe2(m_stop, O_CLOEXEC) != 0 || pipe2(m_counts, O_CLOEXEC) != 0) return;
    for (int i = 0; i < kFlooders; ++i) {
      m_flooders.push_back(std::make_unique<tavro_test::LoadChild>(
          tavro_test::ChildUser::kOther,
          [this, port, &request, source = tavro_test::FreshLoopbackSource()] { return Flood(port, request, source); }));
    }
    close(std::exchange(m_stop[0], -1));
    close(std::exchange(m_counts[1], -1));
  }
  ~AnotherUsersFlood() { Stop(); }

  // Waits for the flooders' end; the connections they opened.
  long long Stop() {
    if (m_stop[1] >= 0) close(std::exchange(m_stop[1], -1));
    long long opened = 0, each = 0;
    while (m_counts[0] >= 0 && read(m_counts[0], &each, sizeof each) == static_cast<ssize_t>(sizeof each))
      opened += each;
    m_flooders.clear();
    if (m_counts[0] >= 0) close(std::exchange(m_counts[0], -1));
    return opened;
  }

 private:
  // In a flooder: system calls only.
  bool Flood(int port, const std::string& request, in_addr source) {
    close(m_stop[1]);
    close(m_counts[0]);
    static int kept[kFloodKept];
    for (int& fd : kept) fd = -1;
    int carrier[2] = {-1, -1};
    const long intervalNs = 1000000000L * kFlooders / kFloodRate;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    long long opened = 0;
    for (long long n = 0;; ++n) {
      pollfd stop{m_stop[0], POLLIN, 0};
      if (poll(&stop, 1, 0) != 0) break;
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > next.tv_sec + 1) next = now;  // fell behind: no burst to catch up
      next.tv_nsec += intervalNs;
      next.tv_sec += next.tv_nsec / 1000000000L;
      next.tv_nsec %= 1000000000L;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      const int fd = tavro_test::ConnectFrom(source, port);
      if (fd < 0) continue;
      ++opened;
      (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (n % kInFlightEvery == 0) {
        if (n % (64 * kInFlightEvery) == 0) {  // a pair carries a few in flight; closing it closes them
          for (int& end : carrier) close(std::exchange(end, -1));
          if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier) != 0) return false;
        }
        tavro_test::SendInFlight(carrier[0], &fd, 1);
        close(fd);
      } else {
        int& slot = kept[n % kFloodKept];
        if (slot >= 0) close(slot);
        slot = fd;
      }
    }
    return write(m_counts[1], &opened, sizeof opened) == static_cast<ssize_t>(sizeof opened);
  }

  std::vector<std::unique_ptr<tavro_test::LoadChild>> m_flooders;
  int m_stop[2] = {-1, -1};
  int m_counts[2] = {-1, -1};
};

FloodSeries* MeasureFlood() {
  auto* series = new FloodSeries;
  if (!tavro_test::CanActAsOtherUser()) {
    series->error = "another user's processes take root";
    return series;
  }
  Ours ours;
  if (ours.port <= 0) {
    series->error = "server did not start";
    return series;
  }
  const std::string request =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ours.port) + "\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 20; ++i) TimedStatusFromChild(ours.port, request);  // warm-up
  // The client's processor time over kCpuWindow, then asks until kStatusesPerRound answers came or the limit passed.
  const auto round = [&](Burst* times, double* cpu, double* cpuSeconds) {
    const double cpuBefore = CpuMs();
    const auto windowStart = Clock::now();
    std::this_thread::sleep_for(kCpuWindow);
    *cpu += CpuMs() - cpuBefore;
    *cpuSeconds += std::chrono::duration<double>(Clock::now() - windowStart).count();
    const auto start = Clock::now();
    for (int i = 0; i < kStatusesPerRound && Clock::now() - start < kFloodRoundLimit; ++i)
      AddPicture(times, TimedStatusFromChild(ours.port, request));
  };
  for (int n = 0; n < kFloodRounds && series->error.empty(); ++n) {
    if (n % 2) round(&series->quiet, &series->quietCpu, &series->quietCpuSeconds);
    {
      AnotherUsersHolders holders;
      if (!holders.Ready()) {
        series->error = "the other user's processes did not hold their descriptors";
        break;
      }
      const auto start = Clock::now();
      AnotherUsersFlood flood(ours.port, request);
      round(&series->flooded, &series->floodedCpu, &series->floodedCpuSeconds);
      series->floodConnections += flood.Stop();
      series->floodSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (n % 2 == 0) round(&series->quiet, &series->quietCpu, &series->quietCpuSeconds);
  }
  std::printf(
      "http_server_bench: \"/status\" from new processes of this user, the client root, while another user's %d "
      "processes hold %d descriptors each and %d flood it at %d connections/s (%.0f/s made, 1 in %d in flight): p50 "
      "%.2f ms p99 %.2f ms (%lld not answered), client CPU %.0f ms/s; without: p50 %.2f ms p99 %.2f ms, client CPU "
      "%.0f ms/s\n",
      kFloodHolders, kFloodHeld, kFlooders, kFloodRate,
      PerSecond(static_cast<double>(series->floodConnections), series->floodSeconds), kInFlightEvery,
      Percentile(series->flooded.ms, 0.5), Percentile(series->flooded.ms, 0.99), series->flooded.failed,
      PerSecond(series->floodedCpu, series->floodedCpuSeconds), Percentile(series->quiet.ms, 0.5),
      Percentile(series->quiet.ms, 0.99), PerSecond(series->quietCpu, series->quietCpuSeconds));
  return series;
}

void ReportFlood(benchmark::State& state, bool ours) {
  const FloodSeries& series = SeriesOf(ours, MeasureFlood);
  if (!series.error.empty()) return state.SkipWithError(series.error.c_str());
  ReportP99(state, ours ? series.flooded : series.quiet, "requests were not answered");
  const double floodedCpu = PerSecond(series.floodedCpu, series.floodedCpuSeconds);
  const double quietCpu = PerSecond(series.quietCpu, series.quietCpuSeconds);
  state.counters["client_cpu_ms_per_s"] = ours ? floodedCpu : quietCpu;
  if (ours) {
    state.counters["goal_max"] = 200;
    char label[160];
    std::snprintf(
        label, sizeof label,
        "another user's %d x %d descriptors held, flood %.0f connections/s; client CPU %.0f ms/s (quiet %.0f)",
        kFloodHolders, kFloodHeld, PerSecond(static_cast<double>(series.floodConnections), series.floodSeconds),
        floodedCpu, quietCpu);
    state.SetLabel(label);
  }
}

// The reported time is the p99 of a "/status" from a new process of this
// user while another user floods the server (without the flood, the anchor).
void BM_OwnUsersStatusUnderAnotherUsersFloodAsRoot_Ours(benchmark::State& state) { ReportFlood(state, true); }
BENCHMARK(BM_OwnUsersStatusUnderAnotherUsersFloodAsRoot_Ours)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_OwnUsersStatusUnderAnotherUsersFloodAsRoot_Anchor(benchmark::State& state) { ReportFlood(state, false); }
BENCHMARK(BM_OwnUsersStatusUnderAnotherUsersFloodAsRoot_Anchor)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
