// Start-up of the client: from process start to the line its main window
// logs at the end of its initialisation ("main window ready"), median of 20
// starts on one data root (all but the first warm). Anchor: a program linked
// as the client is (same application object, libraries and static
// initialisers) whose start-up ends when the framework hands over to it (it
// then writes one byte to a pipe).
// Client and anchor starts alternate in one series, so load from other work
// hits both alike; the goal is the client's own start-up work on top.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Interleaved.h"
#include "support/ChildProcess.h"
#include "support/ClientEnvironment.h"
#include "support/PortProbeLock.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kMarker[] = "main window ready";
constexpr int kStarts = 20;

// The same data root for every start, so that all but the first are warm.
const fs::path& Root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "tavro-startup-bench-XXXXXX").string();
    return fs::path(mkdtemp(tmpl.data()));
  }();
  return root;
}

std::vector<std::string> Environment() {
  // Nothing leaves the machine: the service addresses point at a closed port.
  // The anchor starts no browser, so neither does the client here; the
  // browser's own start is browser_bench's page-loaded row.
  auto settings = tavro_test::ClientSettings(Root(), "http://127.0.0.1:9");
  settings.push_back("TAVRO_BROWSER=driver");
  return tavro_test::WithSettings(settings);
}

// Standard output goes to /dev/null, or to the write end of a pipe.
pid_t Spawn(const char* exe, int outFd = -1) {
  static std::vector<std::string> env = Environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = exe;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool LogHasMarker(const fs::path& logDir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logDir, ec)) {
    if (e.path().extension() != ".log" || e.path().filename().string().rfind("info_", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(kMarker) != std::string::npos) return true;
  }
  return false;
}

// Milliseconds of the log line's time stamp "[YYYY-MM-DD HH:MM:SS.mmm]" within its day.
bool StampMs(const std::string& line, long* ms) {
  int h = 0, m = 0, sec = 0, milli = 0;
  if (line.size() < 25 || std::sscanf(line.c_str() + 12, "%d:%d:%d.%d", &h, &m, &sec, &milli) != 4) return false;
  *ms = ((h * 60L + m) * 60L + sec) * 1000L + milli;
  return true;
}

// The time the start spent in settings writes: from each "set:" line of the
// store to its ", ok" line (each write syncs config.db to the disk).
long SettingsWriteMs(const fs::path& logDir) {
  long total = 0, begun = -1;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logDir, ec)) {
    if (e.path().extension() != ".log" || e.path().filename().string().rfind("info_", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      long ms = 0;
      if (line.find("Sql.cpp") == std::string::npos || line.find("] set:") == std::string::npos ||
          !StampMs(line, &ms))
        continue;
      if (line.find(", ok") == std::string::npos) {
        begun = ms;
      } else if (begun >= 0) {
        total += ms - begun;
        begun = -1;
      }
      if (line.find(kMarker) != std::string::npos) break;
    }
  }
  return total;
}

std::vector<long>& SettingsWrites() {
  static std::vector<long> writes;
  return writes;
}

void ClearLogs(const fs::path& logDir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logDir, ec)) {
    if (e.path().extension() == ".log") fs::remove(e.path(), ec);
  }
}

// One start of the client until its marker; seconds, or a negative value.
double ClientStart(const fs::path& logDir) {
  ClearLogs(logDir);
  const auto start = Clock::now();
  const pid_t pid = Spawn(TAVRO_EXE);
  if (pid <= 0) return -1;  // kill(-1) would signal every process
  bool seen = false;
  while (!seen && Clock::now() - start < std::chrono::seconds(20)) {
    seen = LogHasMarker(logDir);
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto end = Clock::now();
  tavro_test::SignalChild(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (seen) SettingsWrites().push_back(SettingsWriteMs(logDir));
  return seen ? std::chrono::duration<double>(end - start).count() : -1;
}

// The anchor writes one byte when the framework hands over to it; its exit
// (static destructors, threads of the libraries ending) is not timed.
double AnchorStart() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = Spawn(STARTUP_ANCHOR_EXE, fds[1]);
  close(fds[1]);
  char byte = 0;
  const bool ready = pid > 0 && read(fds[0], &byte, 1) == 1;
  const auto end = Clock::now();
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return ready ? std::chrono::duration<double>(end - start).count() : -1;
}

bench::Series Measure() {
  tavro_test::PortProbeLock lock;
  const fs::path logDir = Root() / "data" / "tavro" / "log";
  return bench::RunInterleaved(kStarts, {[&] { return ClientStart(logDir); }, AnchorStart},
                               {"the client did not reach its main window", "the anchor did not start"});
}

void Report(benchmark::State& state, bool client) {
  bench::Report(state, bench::PerRepetition(client ? 0 : 1, Measure), client ? 0 : 1);
  if (!client) return;
  state.counters["goal_over"] = 100;
  std::vector<double> writes(SettingsWrites().begin(), SettingsWrites().end());
  state.SetLabel("settings writes (each synced to disk): median " + std::to_string(std::lround(bench::Median(writes))) +
                 " ms of a start");
}

void BM_StartUp_Ours(benchmark::State& state) { Report(state, true); }
void BM_StartUp_Anchor(benchmark::State& state) { Report(state, false); }

}  // namespace

// One start per iteration; the median is the figure.
BENCHMARK(BM_StartUp_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStarts);
BENCHMARK(BM_StartUp_Anchor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStarts);
