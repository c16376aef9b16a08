// Sql::Get and Sql::Set against raw SQLite prepared statements on the same
// config.db, same journal mode and pragma. The raw side is prepared once and
// then bound, stepped and reset per call; it takes no cross-process lock and
// writes no log line, which is what our figure pays for on top.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/Globals.h"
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

void BM_Get_Sql(benchmark::State& state) {
  Bench::Get();
  std::string out;
  for (auto _ : state) {
    if (Sql::Instance()->Get("bench-get", &out) != 0) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(out);
  }
  XLog::LogManager::Instance().Flush();
}

// The same without the logger, to show what the two log lines of each call
// cost apart from the store itself.
void BM_Get_Sql_NoLogger(benchmark::State& state) {
  Bench::Get();
  XLog::LogManager::Instance().Clear();
  std::string out;
  for (auto _ : state) {
    if (Sql::Instance()->Get("bench-get", &out) != 0) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(out);
  }
  Bench::Get().AddLogger();
}

void BM_Get_RawSqlite(benchmark::State& state) {
  sqlite3_stmt* stmt = Bench::Get().rawGet;
  std::string out;
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "bench-get", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("get failed");
    out.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
               static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Set_Sql(benchmark::State& state) {
  Bench::Get();
  for (auto _ : state) {
    if (Sql::Instance()->Set("bench-set", "a typical value of a setting") != 0) state.SkipWithError("set failed");
  }
  XLog::LogManager::Instance().Flush();
}

void BM_Set_RawSqlite(benchmark::State& state) {
  sqlite3_stmt* stmt = Bench::Get().rawSet;
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "bench-set", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "a typical value of a setting", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("set failed");
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
}

// Both sides alternate call by call, so a disk that turns slow for a while
// (each write syncs the file) slows both alike; the counters give the mean
// time of a call on each side and their ratio.
template <class Ours, class Raw>
void RunPaired(benchmark::State& state, Ours ours, Raw raw) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTotal{}, rawTotal{};
  bool oursFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool runOurs = (side == 0) == oursFirst;
      const auto start = Clock::now();
      runOurs ? ours() : raw();
      (runOurs ? oursTotal : rawTotal) += Clock::now() - start;
    }
    oursFirst = !oursFirst;
  }
  const double n = static_cast<double>(state.iterations());
  const double oursUs = std::chrono::duration<double, std::micro>(oursTotal).count() / n;
  const double rawUs = std::chrono::duration<double, std::micro>(rawTotal).count() / n;
  state.counters["ours_us"] = oursUs;
  state.counters["raw_us"] = rawUs;
  state.counters["ratio"] = rawUs > 0 ? oursUs / rawUs : 0;
  XLog::LogManager::Instance().Flush();
}

void BM_Get_Paired(benchmark::State& state) {
  sqlite3_stmt* stmt = Bench::Get().rawGet;
  std::string out;
  RunPaired(
      state, [&] { Sql::Instance()->Get("bench-get", &out); },
      [&] {
        sqlite3_bind_text(stmt, 1, "bench-get", -1, SQLITE_STATIC);
        sqlite3_step(stmt);
        out.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                   static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      });
}

void BM_Set_Paired(benchmark::State& state) {
  sqlite3_stmt* stmt = Bench::Get().rawSet;
  RunPaired(
      state, [] { Sql::Instance()->Set("bench-set", "a typical value of a setting"); },
      [&] {
        sqlite3_bind_text(stmt, 1, "bench-set", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, "a typical value of a setting", -1, SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      });
}

}  // namespace

BENCHMARK(BM_Get_Paired);
BENCHMARK(BM_Set_Paired)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Sql);
BENCHMARK(BM_Get_Sql_NoLogger);
BENCHMARK(BM_Get_RawSqlite);
BENCHMARK(BM_Set_Sql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Set_RawSqlite)->Unit(benchmark::kMicrosecond);
