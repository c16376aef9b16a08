// Sql::Get and Sql::Set against raw SQLite prepared statements on the same
// config.db, same journal mode and pragma, each call under the same named
// mutex the store takes (its cross-process lock). The raw side is prepared
// once and then bound, stepped and reset per call; it writes no log line,
// which is what our figure pays for on top (two lines per call). Both sides
// alternate call by call in one series.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

namespace fs = std::filesystem;

namespace {

// One data root for the whole run: the store, its logger and the raw
// connection all use the same files.
class Bench {
 public:
  static Bench& Get() {
    static Bench* bench = new Bench;
    return *bench;
  }

  // As the client registers its logger at start-up.
  void AddLogger() {
    XLog::LogConfig config;
    config.name = "info";
    config.dir = PathMgr::Instance()->GetLogPath();
    config.maxFileSizeMB = 20;
    config.maxFileCount = 3;
    XLog::LogManager::Instance().AddLogger(config);
  }

  sqlite3_stmt* rawGet = nullptr;
  sqlite3_stmt* rawSet = nullptr;

 private:
  Bench() {
    std::string tmpl = (fs::temp_directory_path() / "tavro-sql-bench-XXXXXX").string();
    m_dir = mkdtemp(tmpl.data());
    static fs::path* removeAtExit = new fs::path(m_dir);
    atexit([] {
      std::error_code ec;
      fs::remove_all(*removeAtExit, ec);
    });
    setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    setenv("TAVRO_OBJECTS_DIR", (m_dir / "objects").c_str(), 1);
    setenv("TAVRO_DPAPI_DIR", (m_dir / "protect").c_str(), 1);
    PathMgr::Instance()->CreateAppDirs();

    AddLogger();
    if (!Sql::Instance()->Open("")) abort();
    Sql::Instance()->Set("bench-get", "a typical value of a setting");

    const fs::path file = m_dir / "tavro" / "log" / "config.db";
    if (sqlite3_open(file.c_str(), &m_raw) != SQLITE_OK) abort();
    sqlite3_exec(m_raw, "PRAGMA read_uncommitted = true;", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(m_raw, "SELECT Value from Config WHERE Key = ?1", -1, &rawGet, nullptr);
    sqlite3_prepare_v2(m_raw, "INSERT OR REPLACE INTO Config(Key, Value) values (?1, ?2)", -1, &rawSet, nullptr);
  }

  fs::path m_dir;
  sqlite3* m_raw = nullptr;
};

HANDLE SqlMutex() {
  static HANDLE mutex = CreateMutexW(nullptr, FALSE, L"sql_lock_name_tv");
  return mutex;
}

// One raw call under the named mutex.
template <class Call>
bool UnderMutex(Call call) {
  if (WaitForSingleObject(SqlMutex(), INFINITE) != WAIT_OBJECT_0) return false;
  const bool ok = call();
  ReleaseMutex(SqlMutex());
  return ok;
}

bool RawGet(std::string& out) {
  return UnderMutex([&] {
    sqlite3_stmt* stmt = Bench::Get().rawGet;
    sqlite3_bind_text(stmt, 1, "bench-get", -1, SQLITE_STATIC);
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW;
    if (ok)
      out.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                 static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
  });
}

bool RawSet() {
  return UnderMutex([] {
    sqlite3_stmt* stmt = Bench::Get().rawSet;
    sqlite3_bind_text(stmt, 1, "bench-set", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "a typical value of a setting", -1, SQLITE_STATIC);
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
  });
}

// Mean seconds per call of each side, the two alternating call by call (the
// first of a pair turns each time), so a disk that turns slow for a while
// (each write syncs the file) or load from other work slows both alike.
struct Pair {
  double ours = 0, anchor = 0;
  bool ok = true;
};

template <class Ours, class Raw>
Pair RunPaired(int calls, Ours ours, Raw raw) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTotal{}, rawTotal{};
  Pair pair;
  for (int i = 0; i < calls; ++i) {
    for (int side = 0; side < 2; ++side) {
      const bool runOurs = (side == 0) == (i % 2 == 0);
      const auto start = Clock::now();
      pair.ok = (runOurs ? ours() : raw()) && pair.ok;
      (runOurs ? oursTotal : rawTotal) += Clock::now() - start;
    }
  }
  pair.ours = std::chrono::duration<double>(oursTotal).count() / calls;
  pair.anchor = std::chrono::duration<double>(rawTotal).count() / calls;
  XLog::LogManager::Instance().Flush();
  return pair;
}

Pair MeasureGet() {
  Bench::Get();
  std::string out;
  return RunPaired(
      100000, [&] { return Sql::Instance()->Get("bench-get", &out) == 0; }, [&] { return RawGet(out); });
}

Pair MeasureSet() {
  Bench::Get();
  return RunPaired(
      300, [] { return Sql::Instance()->Set("bench-set", "a typical value of a setting") == 0; }, [] { return RawSet(); });
}

// The n-th repetition of either side reads the n-th pair measured.
template <Pair (*kMeasure)()>
const Pair& Measured(bool ours) {
  static std::vector<Pair> pairs;
  static size_t asked[2];
  const size_t n = asked[ours ? 0 : 1]++;
  while (pairs.size() <= n) pairs.push_back(kMeasure());
  return pairs[n];
}

template <Pair (*kMeasure)()>
void Report(benchmark::State& state, bool ours, double goal) {
  const Pair& pair = Measured<kMeasure>(ours);
  if (!pair.ok) return state.SkipWithError("a call failed");
  for (auto _ : state) state.SetIterationTime(ours ? pair.ours : pair.anchor);
  if (ours) state.counters["goal_ratio"] = goal;
}

void BM_Get_Ours(benchmark::State& state) { Report<MeasureGet>(state, true, 1.3); }
void BM_Get_Anchor(benchmark::State& state) { Report<MeasureGet>(state, false, 0); }
void BM_Set_Ours(benchmark::State& state) { Report<MeasureSet>(state, true, 1.3); }
void BM_Set_Anchor(benchmark::State& state) { Report<MeasureSet>(state, false, 0); }

// The store without the logger, to show what the two log lines of each call
// cost apart from the store itself.
void BM_Get_OursNoLogger(benchmark::State& state) {
  Bench::Get();
  XLog::LogManager::Instance().Clear();
  std::string out;
  for (auto _ : state) {
    if (Sql::Instance()->Get("bench-get", &out) != 0) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(out);
  }
  Bench::Get().AddLogger();
}

}  // namespace

BENCHMARK(BM_Get_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Anchor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_OursNoLogger)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Set_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Set_Anchor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
